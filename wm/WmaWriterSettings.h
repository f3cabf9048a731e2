// Hands the user's stored WMA settings to an ASF writer, as a WMA recording
// configures its writer: the codec at codecIndex of ProfileEnumerator's codec
// list, formatValue and vbr go to a ProfileCreator, whose profile the writer
// takes through IConfigAsfWriter.
#pragma once

#include "settings/SettingsRecords.h"
#include "wm/CodecInfo.h"

namespace kestra {

// The writer's ConfigureFilterUsingProfile result, or the failure before it:
// E_INVALIDARG when codecIndex is not a position in the codec list (a codec
// removed since it was chosen), E_FAIL when no profile could be built.
HRESULT applyWmaSettings(IConfigAsfWriter* writer, const WmaSettings& settings,
    const ProfileManagerSource& source = WMCreateProfileManager);

} // namespace kestra
