#include "platform/SocketOwner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace platform {

namespace {

// /proc/net/tcp and /proc/net/tcp6, one socket a line after a header:
//   sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
//    0: 0100007F:6451 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 ...
// An address is printed as 32-bit words (one in tcp, four in tcp6), each the
// word as the kernel holds it (network order) printed as a native
// hexadecimal number; the port is in host order.
constexpr unsigned kEstablished = 0x01;
constexpr unsigned kSynReceived = 0x03;
constexpr unsigned kListen = 0x0A;

struct TcpEntry {
  in6_addr local;
  uint16_t local_port;
  in6_addr remote;
  uint16_t remote_port;
  unsigned state;
  uid_t uid;
};

in6_addr Mapped(in_addr v4) {
  in6_addr v6{};
  v6.s6_addr[10] = 0xff;
  v6.s6_addr[11] = 0xff;
  memcpy(&v6.s6_addr[12], &v4.s_addr, 4);
  return v6;
}

bool ParseWords(const char* hex, size_t words, in6_addr* out) {
  if (strlen(hex) != words * 8) return false;
  uint32_t value[4] = {};
  for (size_t i = 0; i < words; ++i) {
    char word[9];
    memcpy(word, hex + i * 8, 8);
    word[8] = '\0';
    char* end = nullptr;
    value[i] = static_cast<uint32_t>(strtoul(word, &end, 16));
    if (end != word + 8) return false;
  }
  if (words == 1) {
    in_addr v4{};
    memcpy(&v4.s_addr, &value[0], 4);
    *out = Mapped(v4);
  } else {
    memcpy(out->s6_addr, value, 16);
  }
  return true;
}

bool ParseLine(const char* line, size_t words, TcpEntry* entry) {
  char local[33], remote[33];
  unsigned local_port, remote_port, state;
  unsigned long uid;
  if (sscanf(line, " %*u: %32[0-9A-Fa-f]:%4X %32[0-9A-Fa-f]:%4X %2X %*x:%*x %*x:%*x %*x %lu", local,
             &local_port, remote, &remote_port, &state, &uid) != 6) {
    return false;
  }
  if (!ParseWords(local, words, &entry->local) || !ParseWords(remote, words, &entry->remote)) return false;
  entry->local_port = static_cast<uint16_t>(local_port);
  entry->remote_port = static_cast<uint16_t>(remote_port);
  entry->state = state;
  entry->uid = static_cast<uid_t>(uid);
  return true;
}

// Calls visit for every socket of both tables. False when a table that
// exists cannot be read; a kernel without IPv6 has no tcp6 table.
bool ForEachTcpSocket(const std::function<void(const TcpEntry&)>& visit) {
  struct Table {
    const char* path;
    size_t words;
  };
  for (Table table : {Table{"/proc/net/tcp", 1}, Table{"/proc/net/tcp6", 4}}) {
    FILE* file = fopen(table.path, "re");
    if (file == nullptr) {
      if (errno == ENOENT && table.words == 4) continue;
      return false;
    }
    char line[512];
    bool header = true;
    while (fgets(line, sizeof line, file) != nullptr) {
      if (header) {
        header = false;
        continue;
      }
      TcpEntry entry;
      if (ParseLine(line, table.words, &entry)) visit(entry);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) return false;
  }
  return true;
}

bool ToIPv6(const sockaddr_storage& address, in6_addr* out, uint16_t* port) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    *out = Mapped(v4.sin_addr);
    *port = ntohs(v4.sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    *out = v6.sin6_addr;
    *port = ntohs(v6.sin6_port);
    return true;
  }
  return false;
}

bool Same(const in6_addr& a, const in6_addr& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Keeps the owner of the best-ranked matches; two owners at the best rank
// make the answer unknown rather than a guess.
class OwnerChoice {
 public:
  void Offer(int rank, uid_t uid) {
    if (rank < rank_) return;
    if (rank > rank_) {
      rank_ = rank;
      owner_ = uid;
      tie_ = false;
    } else if (uid != owner_) {
      tie_ = true;
    }
  }
  std::optional<uid_t> Owner() const {
    if (rank_ < 0 || tie_) return std::nullopt;
    return owner_;
  }

 private:
  int rank_ = -1;
  uid_t owner_ = 0;
  bool tie_ = false;
};

}  // namespace

std::optional<uid_t> ListeningSocketOwner(const std::string& address, uint16_t port) {
  in6_addr wanted{};
  in_addr v4{};
  bool is_v4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
  if (is_v4) {
    wanted = Mapped(v4);
  } else if (inet_pton(AF_INET6, address.c_str(), &wanted) != 1) {
    return std::nullopt;
  }
  const in6_addr any6 = IN6ADDR_ANY_INIT;
  const in6_addr any4 = Mapped(in_addr{htonl(INADDR_ANY)});
  OwnerChoice choice;
  bool read = ForEachTcpSocket([&](const TcpEntry& entry) {
    if (entry.state != kListen || entry.local_port != port) return;
    // A socket on the IPv4 wildcard (0.0.0.0 or ::ffff:0.0.0.0) wins over
    // one on ::. Both can be there with different owners only when the one
    // on :: takes IPv6 alone, so it would never see an IPv4 connection.
    if (Same(entry.local, wanted)) {
      choice.Offer(2, entry.uid);
    } else if (is_v4 && Same(entry.local, any4)) {
      choice.Offer(1, entry.uid);
    } else if (Same(entry.local, any6)) {
      choice.Offer(0, entry.uid);
    }
  });
  if (!read) return std::nullopt;
  return choice.Owner();
}

std::optional<uid_t> ConnectionPeerOwner(const sockaddr_storage& local, const sockaddr_storage& peer) {
  in6_addr local_address, peer_address;
  uint16_t local_port, peer_port;
  if (!ToIPv6(local, &local_address, &local_port) || !ToIPv6(peer, &peer_address, &peer_port)) {
    return std::nullopt;
  }
  OwnerChoice choice;
  bool read = ForEachTcpSocket([&](const TcpEntry& entry) {
    if (entry.state != kEstablished && entry.state != kSynReceived) return;
    if (entry.local_port == peer_port && entry.remote_port == local_port && Same(entry.local, peer_address) &&
        Same(entry.remote, local_address)) {
      choice.Offer(0, entry.uid);
    }
  });
  if (!read) return std::nullopt;
  return choice.Owner();
}

}  // namespace platform
