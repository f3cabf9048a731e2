// Files for the decoding tests: WAV files built byte by byte, files made by
// the reference tools, and the file source's reader over a file.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/WaveFormat.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestra::codecs::test {

// A scratch folder of its own per test, removed with the object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RiffChunk {
    std::string id; // four characters
    std::vector<uint8_t> body;
};

// A RIFF WAVE file of `format` (its cbSize extra bytes included) and `data`,
// with `before` chunks between the format and the data and `after` chunks
// after the data.
std::vector<uint8_t> WaveFile(const WAVEFORMATEX* format, const std::vector<uint8_t>& data,
    const std::vector<RiffChunk>& before = {}, const std::vector<RiffChunk>& after = {});

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// Runs a shell command; true when it exits with status 0.
bool RunCommand(const std::string& command);

// The asynchronous file source loaded with `path`, and its reader.
struct FileReader {
    ComPtr<IBaseFilter> source;
    ComPtr<IAsyncReader> reader;
};
HRESULT OpenFileReader(const std::filesystem::path& path, FileReader* opened);

} // namespace kestra::codecs::test
