/*
 * Checks the text cheaply first (length, characters, scheme, something after "://"). Only then
 * does it ask libcurl's URL parser, and it accepts the text when the parser yields a non-empty
 * host.
 */
#include "platform/net/WebAddress.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kMaxAddressLength = 2048;

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

} // namespace

bool IsWebAddress(std::string_view text)
{
    if (text.empty() || text.size() > kMaxAddressLength)
        return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; }))
        return false;
    if (!startsWithNoCase(text, "http://") && !startsWithNoCase(text, "https://"))
        return false;
    // The scheme check above guarantees that this find succeeds.
    const std::string_view rest = text.substr(text.find("://") + 3);
    if (rest.empty() || rest.find_first_of("/?#") == 0)
        return false; // no host
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return false;
    const bool hasHost = host && *host;
    curl_free(host);
    return hasHost;
}
