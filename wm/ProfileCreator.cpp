/*
 * Builds a profile with one audio stream for the stored codec name, format and bitrate mode. build
 * looks up the codec information once and keeps it for later calls. describeAudioStream finds the
 * codec by name and records a CStream for it. A fresh empty profile then receives each recorded
 * stream, numbered from 1.
 */
#include "wm/ProfileCreator.h"

namespace kestra {

ProfileCreator::ProfileCreator(ProfileManagerSource source)
    : source_(std::move(source))
{ }

bool ProfileCreator::createProfile(IWMProfile** profile)
{
    if (!profile)
        return false;
    *profile = nullptr;
    // The HRESULT is reduced to a bool. On failure *profile stays null, because it was cleared
    // above.
    return SUCCEEDED(build(profile));
}

HRESULT ProfileCreator::build(IWMProfile** profile)
{
    if (!codecInfo_)
        RETURN_IF_FAILED(getCodecInfo(source_, &codecInfo_));
    // Clearing first stops repeated calls from piling up stream descriptions from earlier builds.
    objects_.clear();
    RETURN_IF_FAILED(describeAudioStream());

    ComPtr<IWMProfileManager> manager;
    // A second manager from the same source is used to create the empty profile.
    RETURN_IF_FAILED(source_(manager.GetAddressOf()));
    ComPtr<IWMProfile> created;
    RETURN_IF_FAILED(manager->CreateEmptyProfile(WMT_VER_9_0, created.GetAddressOf()));
    ComPtr<IWMProfile3> profile3;
    RETURN_IF_FAILED(created.As(&profile3));
    WORD number = 1;
    for (const auto& object : objects_)
        RETURN_IF_FAILED(object->addTo(profile3.Get(), codecInfo_.Get(), number++));
    RETURN_IF_FAILED(profile3->SetName(kProfileName));
    RETURN_IF_FAILED(profile3->SetDescription(kProfileDescription));
    *profile = created.Detach();
    return S_OK;
}

HRESULT ProfileCreator::describeAudioStream()
{
    DWORD codecs = 0;
    RETURN_IF_FAILED(codecInfo_->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs));
    // Codecs are matched by exact name, and the first codec with that name is used.
    for (DWORD codec = 0; codec < codecs; ++codec) {
        std::string name;
        RETURN_IF_FAILED(getCodecName(codecInfo_.Get(), codec, &name));
        if (name != codecName)
            continue;
        RETURN_IF_FAILED(setEnumerationMode(codecInfo_.Get(), codec, vbr, vbr ? 1 : 0));
        DWORD formats = 0;
        RETURN_IF_FAILED(codecInfo_->GetCodecFormatCount(WMMEDIATYPE_Audio, codec, &formats));
        if (formats == 0)
            return NS_E_INVALID_REQUEST; // nothing to record with in this mode
        // A stored index beyond the list, or none (negative), takes the middle format.
        if (formatIndex < 0 || static_cast<DWORD>(formatIndex) >= formats)
            formatIndex = static_cast<int32_t>(formats / 2);
        objects_.push_back(std::make_shared<CStream>(codec, formatIndex, vbr));
        return S_OK;
    }
    return E_INVALIDARG; // the codec is not installed
}

} // namespace kestra
