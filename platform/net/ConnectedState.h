// The machine's connection state, the equivalent of asking the system whether
// it is connected to a network: connected when some network interface other
// than the loopback is up, running and has an IPv4 or IPv6 address. It says
// nothing about whether a given server can be reached.
#pragma once

#include <vector>

// One address of a network interface, as the system lists it.
struct InterfaceAddress {
    unsigned flags = 0; // IFF_UP, IFF_RUNNING, IFF_LOOPBACK, ...
    int family = 0;     // AF_INET, AF_INET6, AF_PACKET, ...
};

// Whether any of the addresses shows a usable connection.
bool IsConnected(const std::vector<InterfaceAddress>& addresses);

// Whether the machine is connected now (its interfaces through getifaddrs);
// false when they cannot be listed.
bool InternetGetConnectedState();
