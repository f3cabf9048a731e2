// ProfileCreator: builds the custom profile of a WMA recording, one audio
// stream in the codec format the user picked, for the ASF writer.
//
// The caller sets codecName (a name from ProfileEnumerator's codec list),
// formatIndex and vbr (the stored WMA settings), then calls createProfile. A
// format index outside the codec's formats in that mode (a stored value from
// another machine, or none) falls back to the middle format.
#pragma once

#include "wm/CodecInfo.h"
#include "wm/ProfileObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestra {

class ProfileCreator {
public:
    static constexpr const wchar_t* kProfileName = L"Dravik Kestra Custom Profile";
    static constexpr const wchar_t* kProfileDescription = L"Custom screen video profile created by Dravik Kestra!";

    explicit ProfileCreator(ProfileManagerSource source = WMCreateProfileManager);

    std::string codecName;
    int32_t formatIndex = -1;
    bool vbr = false;

    // A new profile in *profile (the caller releases it); true on success.
    bool createProfile(IWMProfile** profile);

    // The stream descriptions of the last createProfile.
    const std::vector<std::shared_ptr<CProfileObject>>& objects() const { return objects_; }

private:
    HRESULT describeAudioStream();
    HRESULT build(IWMProfile** profile);

    const ProfileManagerSource source_;
    ComPtr<IWMCodecInfo3> codecInfo_;
    std::vector<std::shared_ptr<CProfileObject>> objects_;
};

} // namespace kestra
