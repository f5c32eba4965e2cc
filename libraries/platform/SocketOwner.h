#pragma once
// Who owns the TCP sockets of this network namespace, read from the
// kernel's tables /proc/net/tcp and /proc/net/tcp6. An IPv4 client meets
// IPv6 listeners too (a dual-stack socket, or one bound to ::ffff:a.b.c.d),
// so both tables are read and every address is compared in its IPv6 form.
//
// Each call reads the tables afresh; nothing is cached. Nothing here blocks
// beyond reading the two files.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The owner of the listener that the kernel hands a connection to
// address:port (IPv4 or IPv6 text): one bound to exactly that address wins
// over one bound to the wildcard (0.0.0.0 for an IPv4 address, :: for any),
// and for an IPv4 address the IPv4 wildcard wins over ::. Nothing when no
// listener matches, when the best-matching listeners have different owners,
// or when the tables cannot be read.
std::optional<uid_t> ListeningSocketOwner(const std::string& address, uint16_t port);

// The owner of the far end of a connected socket whose own end is local and
// whose peer is peer: the socket bound to peer and connected to local, still
// established or about to be (SYN_RECV). Nothing when there is none, when
// several with different owners match, or when the tables cannot be read.
std::optional<uid_t> ConnectionPeerOwner(const sockaddr_storage& local, const sockaddr_storage& peer);

}  // namespace platform
