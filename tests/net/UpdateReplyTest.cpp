/*
 * Tests how the update check handles the server's reply. updatePageFromReply takes the raw reply
 * text and offers the address between <resp> and </resp> only when it is an http or https web
 * address. updatePageToOpen passes an offered address on only when the user agreed. The tags match
 * in any case, white space around the reply is dropped, and the offered address comes back
 * lowercased.
 */
#include "net/UpdateReply.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateReply, OnlyWebAddressesAreOffered)
{
    // The expected result for every reply from which no page may be offered.
    const std::optional<std::string> none;
    struct Case {
        const char* reply;
        std::optional<std::string> offered;
    } cases[] = {
        { "<resp>http://www.example.com/kestra</resp>", "http://www.example.com/kestra" },
        { "  \r\n<RESP>HTTPS://Example.COM/Get?v=2</RESP>\n\t ", "https://example.com/get?v=2" },
        { "<resp>http://127.0.0.1:8080/</resp>", "http://127.0.0.1:8080/" },
        // No update: the two tags with nothing between them, in any case, with white space around.
        { "<resp></resp>", none },
        { " \n<ReSp></rEsP>\r\n", none },
        // Not the server's reply: a tag missing, an error page, nothing at all.
        { "", none },
        { "<resp>http://example.com/", none },
        { "http://example.com/</resp>", none },
        { "<html><body>404 Not Found</body></html>", none },
        { "<resp>", none },
        // Anything but a web address is never offered.
        { "<resp>file:///etc/passwd</resp>", none },
        { "<resp>FILE:///home/user/.bashrc</resp>", none },
        { "<resp>javascript:alert(1)</resp>", none },
        { "<resp>/usr/bin/xterm</resp>", none },
        { "<resp>c:\\windows\\system32\\calc.exe</resp>", none },
        { "<resp>ftp://example.com/kestra.tar</resp>", none },
        { "<resp>http://</resp>", none },
        { "<resp>http:example.com</resp>", none },
        { "<resp>http://exa mple.com/</resp>", none },
        { "<resp>http://example.com/\x01</resp>", none },
        { "<resp>update available</resp>", none },
        { "<resp> http://example.com/</resp>", none },
    };
    // SCOPED_TRACE attaches the reply text to any failure below, so a failing row of the table
    // names itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(updatePageFromReply(c.reply), c.offered);
    }
}

TEST(UpdateReply, TooLongAnAddressIsNotOffered)
{
    // The prefix is 19 characters long, so this address is exactly 2048 characters, the longest
    // still offered; one more 'a' below makes it too long.
    const std::string longest = "http://example.com/" + std::string(2048 - 19, 'a');
    EXPECT_EQ(updatePageFromReply("<resp>" + longest + "</resp>"), longest);
    EXPECT_EQ(updatePageFromReply("<resp>" + longest + "a</resp>"), std::nullopt);
}

TEST(UpdateReply, ThePageIsOpenedOnlyWhenTheUserAgrees)
{
    const std::optional<std::string> page = "https://example.com/kestra";
    EXPECT_EQ(updatePageToOpen(page, true), page);
    EXPECT_EQ(updatePageToOpen(page, false), std::nullopt);
    EXPECT_EQ(updatePageToOpen(std::nullopt, true), std::nullopt);
    // Agreement alone is not enough: an address that is not a web address is refused here too,
    // even when it is handed in directly.
    EXPECT_EQ(updatePageToOpen(std::string("file:///etc/passwd"), true), std::nullopt);
}

} // namespace
