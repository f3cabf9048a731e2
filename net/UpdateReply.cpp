/*
 * Turns the update server's reply into an address to offer, and gates what the browser may open.
 * Both steps accept only addresses IsWebAddress approves, so an offered address is checked again
 * after the user answers.
 */
#include "net/UpdateReply.h"

#include "platform/net/WebAddress.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kOpenTag = "<resp>";
constexpr std::string_view kCloseTag = "</resp>";

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::optional<std::string> updatePageFromReply(std::string_view reply)
{
    while (!reply.empty() && isSpace(reply.back()))
        reply.remove_suffix(1);
    while (!reply.empty() && isSpace(reply.front()))
        reply.remove_prefix(1);
    std::string text(reply);
    std::transform(text.begin(), text.end(), text.begin(),
        [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    // The size test keeps the two tags from overlapping, which makes the substr below safe. For
    // example, "<resp></resp>" has 13 characters and yields an empty address, which is then left
    // to IsWebAddress.
    if (text.size() < kOpenTag.size() + kCloseTag.size() || !text.starts_with(kOpenTag)
        || !text.ends_with(kCloseTag)) {
        return std::nullopt;
    }
    std::string address = text.substr(kOpenTag.size(), text.size() - kOpenTag.size() - kCloseTag.size());
    if (!IsWebAddress(address))
        return std::nullopt;
    return address;
}

std::optional<std::string> updatePageToOpen(const std::optional<std::string>& offered, bool userAgreed)
{
    if (!userAgreed || !offered || !IsWebAddress(*offered))
        return std::nullopt;
    return offered;
}
