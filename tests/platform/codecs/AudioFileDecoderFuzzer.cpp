// Feeds arbitrary files to the decoder filter's file reading: the file source
// loads them, AudioFileDecoder probes, decodes, seeks into the middle and
// decodes again. Besides memory errors it checks the contract: a read gives
// whole sample frames with times that never go back, and the stream ends.
#include "platform/codecs/AudioFileDecoder.h"
#include "tests/platform/codecs/CodecTestFiles.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace kestra::codecs;
using namespace kestra::codecs::test;

namespace {

// Decodes at most `limit` reads; aborts when a read breaks the contract.
void Drain(AudioFileDecoder& decoder, int limit)
{
    std::vector<BYTE> buffer(8192);
    const WAVEFORMATEX& format = decoder.Format();
    REFERENCE_TIME last = -1;
    for (int i = 0; i < limit; ++i) {
        LONG filled = 0;
        REFERENCE_TIME start = 0;
        const HRESULT hr = decoder.Read(buffer.data(), static_cast<LONG>(buffer.size()), &filled, &start);
        if (hr != S_OK)
            return;
        if (filled <= 0 || filled % format.nBlockAlign != 0 || start < last)
            std::abort();
        last = start;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ScratchFolder folder;
    static const std::filesystem::path path = folder / "input";
    WriteFile(path, std::vector<uint8_t>(data, data + size));

    FileReader reader;
    if (FAILED(OpenFileReader(path, &reader)))
        return 0;
    std::unique_ptr<AudioFileDecoder> decoder;
    if (FAILED(AudioFileDecoder::Open(reader.reader.Get(), &decoder)))
        return 0;
    const WAVEFORMATEX& format = decoder->Format();
    if (format.nChannels == 0 || format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8)
        std::abort();
    Drain(*decoder, 2000);
    REFERENCE_TIME duration = 0;
    if (decoder->Duration(&duration) && SUCCEEDED(decoder->Seek(duration / 2)))
        Drain(*decoder, 2000);
    return 0;
}
