#pragma once
// One frame of the agent's connection to the service.
//
// Frame layout (all words unsigned 32-bit, big-endian):
//
//   OFFSET  SIZE    FIELD      MEANING
//   0       4       magic      "spp "
//   4       4       reference  carried along; 0 in frames the agent makes
//   8       4       kind       1, 2; 256, 257, 258 are special (below)
//   12      4       code       operation within the kind
//   16      4       argument   0 in frames the agent makes
//   20      4       length     payload bytes that follow; at most 32768 received
//   24      length  payload    opaque bytes
//
// A received frame keeps its words as they came, then:
//   kind 256: a request; kind := code word, code := high 16 bits of the
//             argument word, argument := its low 16 bits
//   kind 257: kind := code word, code := argument word, argument := 0
// Messages the agent makes itself are never rewritten that way.

#include <cstddef>
#include <cstdint>

#include "CXXRuntime/CXXBase"

namespace Brevak {

class RingBuffer;

class Message : public CXX::Object {
  CXX_DECLARE_CLASS(Message, CXX::Object);

 public:
  static constexpr size_t kHeaderSize = 24;
  static constexpr uint32_t kMaxPayload = 32768;
  static constexpr uint32_t kKindRequest = 256;
  static constexpr uint32_t kKind257 = 257;
  static constexpr uint32_t kKind258 = 258;

  // A message with reference 0, not a request; payload (may be null) is
  // retained.
  static Message* WithKind(uint32_t kind, uint32_t code, uint32_t argument, CXX::Buffer* payload);
  void InitWithKind(uint32_t kind, uint32_t code, uint32_t argument, CXX::Buffer* payload);
  void Dealloc() override;

  // Parses one frame from the front of input and consumes exactly its
  // bytes; null (nothing consumed) while the frame is incomplete. Throws
  // RuntimeError "invalid message" (bad magic) or "message too big"
  // (length over 32768), consuming nothing; SystemError when the payload
  // buffer cannot be allocated. A parsed message always has a payload.
  static Message* Read(RingBuffer* input);
  // Appends the message's frame to output. No size limit is applied here.
  void WriteTo(RingBuffer* output) const;

  uint32_t Kind() const { return kind_; }
  uint32_t Code() const { return code_; }
  uint32_t Argument() const { return argument_; }
  uint32_t Reference() const { return reference_; }
  bool IsRequest() const { return request_; }
  bool IsKind257() const { return kind_ == kKind257; }
  bool IsKind258() const { return kind_ == kKind258; }
  CXX::Buffer* Payload() const { return payload_; }

 private:
  void InitWithFrame(uint32_t reference, uint32_t kind, uint32_t code, uint32_t argument,
                     CXX::Buffer* payload);

  bool request_;
  uint32_t kind_;
  uint32_t reference_;
  uint32_t argument_;
  uint32_t code_;
  CXX::Buffer* payload_;
};

}  // namespace Brevak
