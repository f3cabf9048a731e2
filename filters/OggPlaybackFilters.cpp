/*
 * Registers class factories and filter entries for the Ogg splitter and the Vorbis decoder.
 * std::call_once does the work once per process however often, and from however many threads, the
 * function is called.
 */
#include "filters/OggPlaybackFilters.h"

#include "filters/OggSplitter.h"
#include "filters/OggVorbisGuids.h"
#include "filters/VorbisDec.h"
#include "platform/dshow/ClassRegistry.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/MediaGuids.h"

#include <mutex>

namespace {

HRESULT CreateVorbisDec(IUnknown* outer, REFIID riid, void** object)
{
    return CreateComObject<CVorbisDec>(outer, riid, object);
}

} // namespace

void RegisterOggPlaybackFilters()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterClassFactory(CLSID_OggSplitter, &CreateOggSplitter);
        RegisterClassFactory(CLSID_VorbisDec, &CreateVorbisDec);
        // The splitter's output type is the decoder's input type, which lets intelligent connect
        // chain the splitter's Vorbis output to the decoder and the decoder's PCM output to a
        // renderer.
        RegisteredFilter splitter;
        splitter.clsid = CLSID_OggSplitter;
        splitter.name = L"Ogg Splitter";
        splitter.merit = MERIT_NORMAL;
        // The file source does not tell Ogg files apart (GUID_NULL): the
        // splitter refuses a file in which it finds no stream.
        splitter.inputTypes = { { MEDIATYPE_Stream, MEDIASUBTYPE_Ogg } };
        splitter.outputTypes = { { MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis } };
        RegisterFilter(splitter);
        RegisteredFilter decoder;
        decoder.clsid = CLSID_VorbisDec;
        decoder.name = L"Vorbis Decoder";
        decoder.merit = MERIT_NORMAL;
        decoder.inputTypes = { { MEDIATYPE_Audio, MEDIASUBTYPE_Vorbis } };
        decoder.outputTypes = { { MEDIATYPE_Audio, MEDIASUBTYPE_PCM } };
        RegisterFilter(decoder);
    });
}
