/*
 * Applies stored WMA settings to an ASF writer. A fresh ProfileEnumerator turns the stored codec
 * index into a codec name. A ProfileCreator builds a profile from that name, the stored format
 * value and the bitrate mode. The writer is then configured with that profile.
 */
#include "wm/WmaWriterSettings.h"

#include "wm/ProfileCreator.h"
#include "wm/ProfileEnumerator.h"

namespace kestra {

HRESULT applyWmaSettings(IConfigAsfWriter* writer, const WmaSettings& settings, const ProfileManagerSource& source)
{
    if (!writer)
        return E_POINTER;
    // A new enumerator on each call lists the codecs that are installed now.
    ProfileEnumerator enumerator(source);
    std::vector<std::string> names;
    RETURN_IF_FAILED(enumerator.getCodecNames(names));
    if (settings.codecIndex < 0 || static_cast<size_t>(settings.codecIndex) >= names.size())
        return E_INVALIDARG;
    ProfileCreator creator(source);
    creator.codecName = names[static_cast<size_t>(settings.codecIndex)];
    // A stored value outside the codec's formats is replaced by the creator's fallback.
    creator.formatIndex = settings.formatValue;
    creator.vbr = settings.vbr != 0;
    ComPtr<IWMProfile> profile;
    // The profile's reference is released when the profile goes out of scope, after the writer has
    // been configured.
    if (!creator.createProfile(profile.GetAddressOf()))
        return E_FAIL;
    return writer->ConfigureFilterUsingProfile(profile.Get());
}

} // namespace kestra
