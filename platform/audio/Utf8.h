// Text between the sound server (UTF-8) and the platform's wide strings.
// The system's "ANSI" code page is UTF-8 here. Invalid bytes become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kestra::audio {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

} // namespace kestra::audio
