// Reading the update server's reply and deciding which page, if any, the
// user is offered. Plain functions: the main frame calls them on the GUI
// thread and shows the offer itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The reply is "<resp>ADDRESS</resp>": white space around it is dropped and
// it is taken in lower case (tags and address alike). An empty ADDRESS means
// no update. Returns the address to offer, and to hand to the browser when
// the user agrees, only when it is an http or https address (IsWebAddress);
// a missing tag, an empty payload, or a payload that is anything else (a
// "file:" or "javascript:" address, a program path, stray text) offers
// nothing.
std::optional<std::string> updatePageFromReply(std::string_view reply);

// The page to open once the user has answered the offer: the offered address
// when the user said yes and it is still a web address; nothing otherwise.
std::optional<std::string> updatePageToOpen(const std::optional<std::string>& offered, bool userAgreed);
