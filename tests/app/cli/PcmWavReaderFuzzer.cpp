// libFuzzer target: the encode command's WAV reader over arbitrary bytes.
// Any input must be read or refused with a message: no crash, no undefined
// behaviour, no allocation driven by a header field.
#include "app/cli/PcmWavReader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    FILE* file = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
    if (!file)
        return 0;
    kestra::cli::PcmWavReader reader;
    std::string error;
    if (!reader.open(file, "fuzz.wav", &error)) {
        if (error.empty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    std::vector<uint8_t> buffer(4096);
    uint64_t total = 0;
    while (const size_t got = reader.read(buffer)) {
        if (got % reader.blockAlign() != 0)
            __builtin_trap();
        total += got;
    }
    if (total > reader.dataBytes() || reader.dataBytes() > size)
        __builtin_trap();
    return 0;
}
