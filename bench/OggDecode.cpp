// kestra-ogg-decode FILE: plays an Ogg Vorbis file through the playback
// graph the recorder builds (file source -> Ogg splitter -> Vorbis decoder,
// 16-bit output) into a renderer that only counts the frames, without a
// clock, as fast as the filters go; prints the frames decoded. The
// benchmark runs it against oggdec writing to /dev/null.
#include "tests/filters/OggPlaybackGraph.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestra-ogg-decode FILE.ogg\n");
        return 2;
    }
    OggPlaybackGraph playback;
    if (FAILED(playback.Build(argv[1], { .floatOutput = false, .keepSamples = false }))) {
        std::fprintf(stderr, "kestra-ogg-decode: '%s' is not an Ogg Vorbis file the splitter can read\n", argv[1]);
        return 1;
    }
    if (FAILED(playback.Run()) || playback.WaitForCompletion(3600 * 1000) != EC_COMPLETE) {
        std::fprintf(stderr, "kestra-ogg-decode: decoding '%s' failed\n", argv[1]);
        return 1;
    }
    playback.Stop();
    std::printf("%lld frames\n", static_cast<long long>(playback.sinks.at(0)->Frames()));
    return 0;
}
