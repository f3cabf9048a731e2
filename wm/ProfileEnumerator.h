// ProfileEnumerator: the installed Windows Media audio codecs and, for each,
// its usable formats in constant-bitrate and variable-bitrate mode. The WMA
// settings page fills its lists from it; the recorder turns the stored codec
// index into a codec name with it.
//
// A format is usable when its description is not empty and does not contain
// "(A/V)" (formats meant for audio beside video). In the table a codec's
// constant-bitrate formats come first, in format order, then its
// variable-bitrate formats; formatIndex counts within its own mode. A codec
// that refuses variable-bitrate enumeration has only constant-bitrate entries.
//
// Enumeration runs once per enumerator, when first needed, and again only
// while no codec offered a usable format. Used on one thread.
#pragma once

#include "wm/CodecInfo.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestra {

struct CodecFormatEntry {
    std::string codecName;
    std::string description;
    int32_t formatIndex = 0;
    bool vbr = false;
};

// Keyed by codec name in byte order; one codec's entries keep their order.
using CodecFormatTable = std::multimap<std::string, CodecFormatEntry>;

class ProfileEnumerator {
public:
    explicit ProfileEnumerator(ProfileManagerSource source = WMCreateProfileManager);

    // The codec names in codec order (index 0 first).
    HRESULT getCodecNames(std::vector<std::string>& list);
    // A copy of the table.
    HRESULT getFormats(CodecFormatTable& table);

private:
    HRESULT enumerate();
    // Adds the usable formats of codec in one mode; a mode the codec refuses adds nothing.
    HRESULT listFormats(DWORD codec, const std::string& name, bool vbr);

    const ProfileManagerSource source_;
    std::vector<std::string> codecNames_;
    CodecFormatTable formats_;
    ComPtr<IWMCodecInfo3> codecInfo_;
};

} // namespace kestra
