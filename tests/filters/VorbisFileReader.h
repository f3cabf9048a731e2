// Reads an Ogg Vorbis file back with libvorbisfile, the reference decoder.
#pragma once

#include <cstdint>
#include <filesystem>

struct VorbisFileInfo {
    int channels = 0;
    long rate = 0;
    long bitrateUpper = 0, bitrateNominal = 0, bitrateLower = 0;
    int64_t pcmTotal = -1; // what the file's granule positions say
    int64_t framesRead = 0; // what decoding it gives
    int comments = -1;
};

// Fails the running test when the file cannot be opened or decoded.
VorbisFileInfo ReadWithVorbisFile(const std::filesystem::path& path);
