// The language name service (IMultiLanguage): RFC 1766 names of locales, for
// the language of Windows Media streams. The user's default locale comes
// from the environment (LC_ALL, then LC_MESSAGES, then LANG; "de_DE.UTF-8"
// is "de-de"); without one, or with "C" or "POSIX", it is "en-us".
#pragma once

#include "platform/codecs/WindowsMedia.h"

#include <string>

namespace kestra::codecs {

// The RFC 1766 name of the environment's locale, lower case.
std::wstring environmentLanguage();

// The class registry's factory (CLSID_CMultiLanguage).
HRESULT CreateMultiLanguage(IUnknown* outer, REFIID riid, void** object);

} // namespace kestra::codecs
