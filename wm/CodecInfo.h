// What ProfileEnumerator and ProfileCreator share: the codec information of
// the platform's profile manager, a codec's enumeration mode, and its texts.
#pragma once

#include "platform/codecs/WindowsMedia.h"

#include <functional>
#include <string>

namespace kestra {

// Where the profile manager comes from: the platform's (WMCreateProfileManager)
// unless a test gives one over its own codec table.
using ProfileManagerSource = std::function<HRESULT(IWMProfileManager** manager)>;

// The codec information interface of a new profile manager; the manager
// itself is released at once.
HRESULT getCodecInfo(const ProfileManagerSource& source, ComPtr<IWMCodecInfo3>* info);

// Sets the enumeration mode of an audio codec: "_VBRENABLED" to vbr (a codec
// that has no such setting is taken to be constant bitrate, so that refusal
// is ignored in constant-bitrate mode), then, in variable-bitrate mode,
// "_PASSESUSED" to passes.
HRESULT setEnumerationMode(IWMCodecInfo3* info, DWORD codec, bool vbr, DWORD passes);

// The name of an audio codec and the description of one of its formats in
// the current mode, as UTF-8 text.
HRESULT getCodecName(IWMCodecInfo3* info, DWORD codec, std::string* name);
HRESULT getFormatDescription(IWMCodecInfo3* info, DWORD codec, DWORD format, std::string* description);

} // namespace kestra
