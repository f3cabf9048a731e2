/*
 * Provides file helpers for decoding tests: a per-test temporary folder, RIFF WAVE images
 * assembled in memory, whole-file reads and writes, shell commands run quietly, and an
 * asynchronous file source opened on a path. WaveFile builds its chunks with putChunk, which
 * writes little-endian sizes through put32 and pads odd bodies, then patches the RIFF size once
 * everything is appended.
 */
#include "tests/platform/codecs/CodecTestFiles.h"

#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/MediaGuids.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestra::codecs::test {

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kestra-codecs-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so pattern holds
    // the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("no scratch folder");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // Removes the folder and everything in it, ignoring errors so destruction never throws.
    std::filesystem::remove_all(path_, ignored);
}

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    // Little-endian: 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putChunk(std::vector<uint8_t>& out, const std::string& id, const uint8_t* body, size_t size)
{
    out.insert(out.end(), id.begin(), id.end());
    // The size field is the unpadded body length.
    put32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), body, body + size);
    // Odd bodies get one pad byte: a 3-byte body takes 4 + 4 + 3 + 1 = 12 bytes in all.
    if (size % 2)
        out.push_back(0);
}

} // namespace

std::vector<uint8_t> WaveFile(const WAVEFORMATEX* format, const std::vector<uint8_t>& data,
    const std::vector<RiffChunk>& before, const std::vector<RiffChunk>& after)
{
    // The four zero bytes are the RIFF size, filled in at the end.
    std::vector<uint8_t> out { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    // Plain PCM with no extra bytes is written as the 16-byte layout without cbSize; anything else
    // writes sizeof(WAVEFORMATEX) plus cbSize bytes.
    const size_t formatSize = format->wFormatTag == WAVE_FORMAT_PCM && format->cbSize == 0
        ? 16
        : sizeof(WAVEFORMATEX) + format->cbSize;
    putChunk(out, "fmt ", reinterpret_cast<const uint8_t*>(format), formatSize);
    for (const RiffChunk& c : before)
        putChunk(out, c.id, c.body.data(), c.body.size());
    putChunk(out, "data", data.data(), data.size());
    for (const RiffChunk& c : after)
        putChunk(out, c.id, c.body.data(), c.body.size());
    // Counts everything after the RIFF id and the size field itself.
    const uint32_t riffSize = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riffSize, 4);
    return out;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

bool RunCommand(const std::string& command)
{
    // Output and errors are discarded; only an exit status of 0 counts as success.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

HRESULT OpenFileReader(const std::filesystem::path& path, FileReader* opened)
{
    ComPtr<IBaseFilter> source;
    RETURN_IF_FAILED(CoCreateInstance(
        CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(source.GetAddressOf())));
    ComPtr<IFileSourceFilter> file;
    RETURN_IF_FAILED(source->QueryInterface(IID_PPV_ARGS(file.GetAddressOf())));
    const std::string narrow = path.string();
    // Each byte of the narrow path becomes one wide character.
    RETURN_IF_FAILED(file->Load(std::wstring(narrow.begin(), narrow.end()).c_str(), nullptr));
    ComPtr<IEnumPins> pins;
    RETURN_IF_FAILED(source->EnumPins(pins.GetAddressOf()));
    ComPtr<IPin> output;
    // The first pin of the file source is taken as its output.
    if (pins->Next(1, output.GetAddressOf(), nullptr) != S_OK)
        return E_UNEXPECTED;
    // opened->source is set only once the reader has been obtained.
    RETURN_IF_FAILED(output->QueryInterface(IID_PPV_ARGS(opened->reader.ReleaseAndGetAddressOf())));
    opened->source = source;
    return S_OK;
}

} // namespace kestra::codecs::test
