// Helpers for the Vorbis and Ogg tests: Vorbis packets timed as the encoder
// filter times them, and reading Ogg bytes back page by page and sample by sample.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TimedPacket {
    std::vector<unsigned char> bytes;
    int64_t start = 0; // 100 ns units: the packet's granule position in time
};

// A test tone: `frames` interleaved frames of distinct sines per channel.
std::vector<float> TestTone(int channels, int rate, int frames);

// The three headers (times 0) and every audio packet of `pcm` encoded in quality mode.
std::vector<TimedPacket> EncodeVorbis(
    int channels, int rate, const std::vector<float>& pcm, float quality = 0.3f);

struct OggPageInfo {
    int serial;
    int64_t pageNo;
    int64_t granule;
    bool bos, eos;
    int packets;
    size_t offset, length;
    size_t bodyOffset;
};

// Every page of an Ogg byte stream, in order; fails the test on bytes that are no page.
std::vector<OggPageInfo> ParseOggPages(const std::vector<unsigned char>& bytes);

struct DecodedVorbis {
    int channels = 0;
    long rate = 0;
    std::vector<std::vector<float>> pcm; // per channel
    std::vector<std::string> comments;
    std::string vendor;
};

// Decodes every Vorbis logical stream of the bytes, by serial.
std::map<int, DecodedVorbis> DecodeVorbisStreams(const std::vector<unsigned char>& bytes);
