// Feeds arbitrary files to extractMp3Payload. Besides memory errors it checks
// the contract: a refused file leaves the destination empty, and an accepted
// one yields exactly the end of the source.
#include "filters/Mp3Payload.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path scratch(const char* name)
{
    return std::filesystem::temp_directory_path() / ("kestra-fuzz-" + std::to_string(::getpid()) + name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The two scratch files, removed when the fuzzer exits.
    static const struct Scratch {
        std::filesystem::path source = scratch(".wav");
        std::filesystem::path destination = scratch(".mp3");
        ~Scratch()
        {
            std::error_code ignored;
            std::filesystem::remove(source, ignored);
            std::filesystem::remove(destination, ignored);
        }
    } files;
    const std::filesystem::path& source = files.source;
    const std::filesystem::path& destination = files.destination;
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const bool copied = kestra::extractMp3Payload(source, destination);

    std::ifstream in(destination, std::ios::binary);
    const std::vector<char> payload(std::istreambuf_iterator<char>(in), {});
    if (!copied && !payload.empty())
        std::abort();
    if (copied && payload.size() > size)
        std::abort();
    if (copied && !payload.empty()
        && std::memcmp(payload.data(), data + size - payload.size(), payload.size()) != 0)
        std::abort();
    return 0;
}
