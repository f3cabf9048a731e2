#include "platform/codecs/DecoderServices.h"

#include "platform/codecs/FFmpegDecoder.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaGuids.h"

#include <mutex>

namespace kestra::codecs {

void RegisterDecoderServices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterClassFactory(CLSID_FFmpegDecoder, &CreateComObject<CFFmpegDecoder>);
        RegisteredFilter decoder;
        decoder.clsid = CLSID_FFmpegDecoder;
        decoder.name = L"FFmpeg Audio Decoder";
        // Below a parser made for one container (the Ogg splitter), which is
        // tried first where both would take a stream.
        decoder.merit = MERIT_NORMAL - 1;
        decoder.inputTypes = { { MEDIATYPE_Stream, GUID_NULL } };
        decoder.outputTypes = { { MEDIATYPE_Audio, MEDIASUBTYPE_PCM } };
        RegisterFilter(decoder);
    });
}

} // namespace kestra::codecs
