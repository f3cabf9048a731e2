// Reads the audio of a 16-bit PCM WAV file, the input of the encode command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace kestra::cli {

class PcmWavReader {
public:
    // Opens `path` and finds its format and data chunks. Returns false with a
    // message naming the file when it cannot be read or is not a RIFF/WAVE
    // file of 16-bit PCM (plain or extensible) with at least one channel.
    bool open(const std::filesystem::path& path, std::string* error);

    uint16_t channels() const { return m_channels; }
    uint32_t sampleRate() const { return m_sampleRate; }
    uint16_t blockAlign() const { return static_cast<uint16_t>(m_channels * 2); }
    uint64_t dataBytes() const { return m_dataBytes; }

    // Reads up to out.size() bytes of audio, whole sample frames only. Returns
    // the bytes read: 0 at the end of the data. A read error also ends the
    // data and sets failed().
    size_t read(std::span<uint8_t> out);
    bool failed() const { return m_failed; }

private:
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, FileCloser> m_file;
    uint16_t m_channels = 0;
    uint32_t m_sampleRate = 0;
    uint64_t m_dataBytes = 0;
    uint64_t m_remaining = 0;
    bool m_failed = false;
};

} // namespace kestra::cli
