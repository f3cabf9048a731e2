/*
 * Builds the codec name list and the format table for audio codecs from the codec information.
 * Both public getters run enumerate lazily and hand out copies. enumerate walks every codec,
 * storing its name and listing its formats in each bitrate mode. The codec information interface
 * is kept after the first lookup.
 */
#include "wm/ProfileEnumerator.h"

namespace kestra {

ProfileEnumerator::ProfileEnumerator(ProfileManagerSource source)
    : source_(std::move(source))
{ }

HRESULT ProfileEnumerator::getCodecNames(std::vector<std::string>& list)
{
    // getCodecNames only re-enumerates when no names are held. Even then, enumerate returns early
    // if the table already has entries.
    if (codecNames_.empty())
        RETURN_IF_FAILED(enumerate());
    list = codecNames_;
    return S_OK;
}

HRESULT ProfileEnumerator::getFormats(CodecFormatTable& table)
{
    if (formats_.empty())
        RETURN_IF_FAILED(enumerate());
    table = formats_;
    return S_OK;
}

HRESULT ProfileEnumerator::enumerate()
{
    // A table with entries means an earlier walk is complete, so the walk is not repeated.
    if (!formats_.empty())
        return S_OK;
    if (!codecInfo_)
        RETURN_IF_FAILED(getCodecInfo(source_, &codecInfo_));
    // A new walk starts the codec list afresh, so that enumerating again
    // (no codec offered a format) does not list the codecs twice.
    codecNames_.clear();
    DWORD count = 0;
    RETURN_IF_FAILED(codecInfo_->GetCodecInfoCount(WMMEDIATYPE_Audio, &count));
    for (DWORD codec = 0; codec < count; ++codec) {
        std::string name;
        RETURN_IF_FAILED(getCodecName(codecInfo_.Get(), codec, &name));
        codecNames_.push_back(name);
        // Constant-bitrate formats are listed first, then variable-bitrate ones; this order fixes
        // each codec's order in the table.
        RETURN_IF_FAILED(listFormats(codec, name, false));
        RETURN_IF_FAILED(listFormats(codec, name, true));
    }
    return S_OK;
}

HRESULT ProfileEnumerator::listFormats(DWORD codec, const std::string& name, bool vbr)
{
    // When the codec refuses a mode, that mode is skipped rather than ending the whole walk.
    if (FAILED(setEnumerationMode(codecInfo_.Get(), codec, vbr, vbr ? 1 : 0)))
        return S_OK;
    DWORD count = 0;
    RETURN_IF_FAILED(codecInfo_->GetCodecFormatCount(WMMEDIATYPE_Audio, codec, &count));
    for (DWORD format = 0; format < count; ++format) {
        std::string description;
        RETURN_IF_FAILED(getFormatDescription(codecInfo_.Get(), codec, format, &description));
        if (description.empty() || description.find("(A/V)") != std::string::npos)
            continue;
        // A multimap puts entries with an equal key after the ones already there, which keeps each
        // codec's entries in insertion order.
        formats_.emplace(name, CodecFormatEntry { name, description, static_cast<int32_t>(format), vbr });
    }
    return S_OK;
}

} // namespace kestra
