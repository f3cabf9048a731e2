// libvorbisenc 1.3.7 loses one allocation in vorbis_encode_setup_init when it
// sets up more than two channels, however the encoder is cleared afterwards.
// LeakSanitizer reads this hook; the rest of the test binary is still checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_encode_setup_init\n";
}
