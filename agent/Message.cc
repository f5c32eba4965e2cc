/*
 * Converts between queued bytes and Message objects. Read checks a frame while it is still in the
 * queue, consumes it once it is whole, and then rewrites the words of kinds 256 and 257. WriteTo
 * does the reverse with the fields as they stand, so a parsed request would be written with its
 * rewritten words.
 */
#include "agent/Message.h"

#include <cstring>

#include "agent/RingBuffer.h"

CXX_DEFINE_CLASS(Brevak, Message, CXX::Object);

namespace Brevak {

namespace {

constexpr uint8_t kMagic[4] = {'s', 'p', 'p', ' '};

uint32_t GetWord(const uint8_t* p) {
  // Each byte is widened before the shift, so a first byte of 0x80 or more cannot overflow a
  // signed int. Bytes 0, 0, 1, 2 give 258.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void PutWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

Message* Message::WithKind(uint32_t kind, uint32_t code, uint32_t argument, CXX::Buffer* payload) {
  return CXX::Create<Message>([&](Message* self) { self->InitWithKind(kind, code, argument, payload); });
}

void Message::InitWithKind(uint32_t kind, uint32_t code, uint32_t argument, CXX::Buffer* payload) {
  InitWithFrame(0, kind, code, argument, payload);
}

void Message::InitWithFrame(uint32_t reference, uint32_t kind, uint32_t code, uint32_t argument,
                            CXX::Buffer* payload) {
  request_ = false;
  reference_ = reference;
  kind_ = kind;
  code_ = code;
  argument_ = argument;
  // Retaining the new payload before releasing the old one keeps the buffer alive when both are
  // the same object.
  if (payload) payload->Retain();
  if (payload_) payload_->Release();
  payload_ = payload;
}

void Message::Dealloc() {
  if (payload_) payload_->Release();
  payload_ = nullptr;
  CXX::Object::Dealloc();
}

Message* Message::Read(RingBuffer* input) {
  uint8_t header[kHeaderSize];
  if (!input->Peek(header, 4)) return nullptr;
  if (memcmp(header, kMagic, 4) != 0) throw CXX::RuntimeError("invalid message");
  if (!input->Peek(header, kHeaderSize)) return nullptr;
  uint32_t length = GetWord(header + 20);
  // Checked before waiting for the payload, so an oversized length fails as soon as the header is
  // in instead of stalling the queue.
  if (length > kMaxPayload) throw CXX::RuntimeError("message too big");
  if (input->Size() < kHeaderSize + length) return nullptr;

  input->Consume(kHeaderSize);
  auto payload = CXX::Ref<CXX::MallocBuffer>::Adopt(CXX::MallocBuffer::WithLength(length));
  if (length != 0) {
    input->Peek(payload->Bytes(), length);
    input->Consume(length);
  }
  uint32_t reference = GetWord(header + 4);
  uint32_t kind = GetWord(header + 8);
  uint32_t code = GetWord(header + 12);
  uint32_t argument = GetWord(header + 16);
  Message* message = CXX::Create<Message>(
      [&](Message* self) { self->InitWithFrame(reference, kind, code, argument, payload.get()); });
  // The tests use the raw kind word, so a frame is rewritten at most once: a 256 frame with code
  // word 257 becomes a request of kind 257 and stays so. Words 256, 7, 0x00010005 become kind 7,
  // code 1, argument 5.
  if (kind == kKindRequest) {
    message->request_ = true;
    message->kind_ = code;
    message->code_ = argument >> 16;
    message->argument_ = argument & 0xFFFF;
  } else if (kind == kKind257) {
    message->kind_ = code;
    message->code_ = argument;
    message->argument_ = 0;
  }
  return message;
}

void Message::WriteTo(RingBuffer* output) const {
  uint8_t header[kHeaderSize];
  memcpy(header, kMagic, 4);
  PutWord(header + 4, reference_);
  PutWord(header + 8, kind_);
  PutWord(header + 12, code_);
  PutWord(header + 16, argument_);
  uint64_t size = payload_ ? payload_->Size() : 0;
  PutWord(header + 20, static_cast<uint32_t>(size));
  output->Append(header, kHeaderSize);
  if (size != 0) output->Append(payload_->Bytes(), size);
}

}  // namespace Brevak
