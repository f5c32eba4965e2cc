#pragma once
// A stand-in for the service's end of the agent connection: a listener on
// 127.0.0.1 at the agent port and frame helpers.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace bvtest {

constexpr uint16_t kAgentPort = 25681;

// A frame as bytes: magic, reference 0, the three words, length, payload.
std::string Frame(uint32_t kind, uint32_t w3, uint32_t w4, const std::string& payload,
                  const char* magic = "spp ");
// A typed-string payload: 'S', big-endian length, bytes.
std::string TypedString(const std::string& text);

struct ReceivedFrame {
  std::string raw;  // every byte of the frame
  uint32_t kind, code, argument;
  std::string payload;
};

// A listening socket on 127.0.0.1:kAgentPort (SO_REUSEADDR); -1 on failure.
int ListenOnAgentPort();
// Accepts one connection within seconds; -1 on timeout.
int AcceptWithin(int listener, double seconds);
// Reads one whole frame within seconds; nothing on end, error or timeout.
std::optional<ReceivedFrame> ReadFrame(int fd, double seconds);
// True when the peer closes within seconds without sending anything more.
bool WaitForEnd(int fd, double seconds);
bool WriteAll(int fd, const std::string& bytes);

}  // namespace bvtest
