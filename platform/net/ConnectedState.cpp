/*
 * Decides connectivity from the interface list: InternetGetConnectedState copies each listed
 * address into a plain flags and family pair, and IsConnected scans those pairs, so the rule also
 * works on any list it is given.
 */
#include "platform/net/ConnectedState.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <memory>

bool IsConnected(const std::vector<InterfaceAddress>& addresses)
{
    for (const InterfaceAddress& a : addresses) {
        // An interface that is configured up but has no running link does not count.
        const bool up = (a.flags & IFF_UP) && (a.flags & IFF_RUNNING);
        const bool ip = a.family == AF_INET || a.family == AF_INET6;
        if (up && ip && !(a.flags & IFF_LOOPBACK))
            return true;
    }
    return false;
}

bool InternetGetConnectedState()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_addr)
            addresses.push_back({ i->ifa_flags, i->ifa_addr->sa_family });
    }
    return IsConnected(addresses);
}
