/*
 * Table tests for two predicates. IsConnected takes a list of interface flag and address-family
 * pairs and says whether any of them gives a network connection. IsWebAddress takes a text and
 * says whether it is an http or https address with a host. Each row runs under SCOPED_TRACE, so a
 * failing row reports its own name or text.
 */
#include "platform/net/ConnectedState.h"
#include "platform/net/WebAddress.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

namespace {

TEST(ConnectedState, OnlyAnInterfaceBeyondTheLoopbackThatIsUpWithAnAddressCounts)
{
    // An interface counts as up only with both flags set: the cable-out and switched-off rows each
    // drop one of the two and expect false. The loopback rows have both flags and still do not
    // count.
    const unsigned up = IFF_UP | IFF_RUNNING;
    struct Case {
        const char* name;
        // Each entry is given as flags first, then address family. A link-level family with no IP
        // address, as in the AF_PACKET row, does not count even when the interface is up.
        std::vector<InterfaceAddress> addresses;
        bool connected;
    } cases[] = {
        { "no interfaces", {}, false },
        { "loopback only", { { up | IFF_LOOPBACK, AF_INET }, { up | IFF_LOOPBACK, AF_INET6 } }, false },
        { "ethernet with IPv4", { { up | IFF_LOOPBACK, AF_INET }, { up, AF_INET } }, true },
        { "IPv6 only", { { up, AF_INET6 } }, true },
        { "link without address", { { up, AF_PACKET } }, false },
        { "cable out", { { IFF_UP, AF_INET } }, false },
        { "switched off", { { IFF_RUNNING, AF_INET } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsConnected(c.addresses), c.connected);
    }
}

TEST(WebAddress, OnlyHttpAndHttpsWithAHostAreWebAddresses)
{
    struct Case {
        const char* text;
        bool web;
    } cases[] = {
        { "http://example.com", true },
        { "https://example.com/path?q=1#top", true },
        { "HTTP://EXAMPLE.COM/", true },
        { "http://127.0.0.1:8080/x", true },
        { "http://[::1]/", true },
        { "", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "data:text/html,<script>alert(1)</script>", false },
        { "ftp://example.com/", false },
        { "/usr/bin/xterm", false },
        { "example.com", false },
        { "http:/example.com", false },
        { "http://", false },
        { "http:///path", false },
        { "http://exa mple.com", false },
        { "http://example.com/\n", false },
        { "http://example.com/\xc3\xa9", false },
        { "http://exa\x01mple.com", false },
    };
    // Accepted rows vary the letter case of scheme and host and include a port, an IPv4 host and a
    // bracketed IPv6 host. Rejected rows cover other schemes, a missing scheme, a single slash, no
    // host or an empty host before the path. They also cover a space, a control byte or a byte
    // above ASCII anywhere in the text, including after a valid host and path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsWebAddress(c.text), c.web);
    }
}

} // namespace
