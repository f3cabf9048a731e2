// Which texts may be handed to a web browser as a page address.
#pragma once

#include <string_view>

// True only for an absolute "http://" or "https://" address (scheme in any
// letter case) with a host, at most 2048 characters of printable ASCII
// without spaces, that libcurl's URL parser accepts. Anything else, such as
// "file:" or "javascript:" addresses, program paths or stray text, is false.
bool IsWebAddress(std::string_view text);
