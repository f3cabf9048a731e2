// Reads the audio of a 16-bit PCM WAV file, the input of the encode command.
//
// Headers are read as the established tools read them: a data chunk size of
// 0, or one that runs past the end of the file (a writer that never finished
// its header), means "to the end of the file". Nothing is allocated or
// trusted by the size of a header field: the format chunk is read up to the
// fields that matter and the rest skipped, and a header that cannot be true
// (a format chunk past the end of the file, no channels, more channels than
// any of the recorder's formats carries, no sample rate or an absurd one) is
// refused with a message that says so.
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
    // The most channels a file may have: Ogg Vorbis, the widest of the
    // recorder's formats, carries 255.
    static constexpr uint16_t kMaxChannels = 255;
    // The highest sample rate accepted.
    static constexpr uint32_t kMaxSampleRate = 768000;

    // Opens `path` and finds its format and data chunks. Returns false with a
    // message naming the file when it cannot be read or is not a RIFF/WAVE
    // file of 16-bit PCM (plain or extensible) the recorder can take.
    bool open(const std::filesystem::path& path, std::string* error);
    // The same for a file already open (read from its current position to
    // its end, which must be seekable); `name` is used in messages.
    bool open(FILE* file, const std::string& name, std::string* error);

    uint16_t channels() const { return m_channels; }
    uint32_t sampleRate() const { return m_sampleRate; }
    uint32_t blockAlign() const { return uint32_t { m_channels } * 2; }
    uint64_t dataBytes() const { return m_dataBytes; }
    uint64_t frames() const { return m_dataBytes / blockAlign(); }

    // Reads up to out.size() bytes of audio, whole sample frames only. Returns
    // the bytes read: 0 at the end of the data. A read error also ends the
    // data and sets failed().
    size_t read(std::span<uint8_t> out);
    bool failed() const { return m_failed; }

private:
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    bool readHeader(const std::string& name, std::string* error);

    std::unique_ptr<FILE, FileCloser> m_file;
    uint16_t m_channels = 0;
    uint32_t m_sampleRate = 0;
    uint64_t m_dataBytes = 0;
    uint64_t m_remaining = 0;
    bool m_failed = false;
};

} // namespace kestra::cli
