/*
 * Checks Message parsing and writing against frames assembled by hand. Frame builds the expected
 * bytes with its own PutWord, so a mistake in the byte order of Message.cc cannot cancel itself
 * out. Queue puts such bytes into a RingBuffer, Read takes one message off it, and the tests
 * compare the fields and what is left in the queue.
 */
#include "agent/Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/RingBuffer.h"

using Brevak::Message;
using Brevak::RingBuffer;

namespace {

void PutWord(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

std::string Frame(uint32_t kind, uint32_t w3, uint32_t w4, const std::string& payload,
                  uint32_t reference = 0, const char* magic = "spp ") {
  // Takes exactly four bytes, not a C string, so a magic with a zero byte such as "spp\0" goes in
  // whole. The parameters w3 and w4 are the raw code and argument words.
  std::string f(magic, 4);
  PutWord(f, reference);
  PutWord(f, kind);
  PutWord(f, w3);
  PutWord(f, w4);
  PutWord(f, static_cast<uint32_t>(payload.size()));
  return f + payload;
}

CXX::Ref<RingBuffer> Queue(const std::string& bytes = "") {
  auto q = CXX::Ref<RingBuffer>::Adopt(RingBuffer::WithCapacity(4096));
  q->Append(bytes.data(), bytes.size());
  return q;
}

CXX::Ref<Message> Read(RingBuffer* q) { return CXX::Ref<Message>::Adopt(Message::Read(q)); }

std::string PayloadText(Message* m) {
  return std::string(reinterpret_cast<const char*>(m->Payload()->Bytes()), m->Payload()->Size());
}

// Returns the text of the RuntimeError that Read raises, or an empty string when none is thrown. A
// message that does parse is dropped.
std::string ErrorOf(RingBuffer* q) {
  try {
    Read(q);
  } catch (const CXX::RuntimeError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// The frames are 24 + 11 = 35 and 24 bytes long, so messages are due after bytes 35 and 59. One
// Read per byte is enough, because a single byte can complete at most one frame.
TEST(MessageTest, FrameByteByByteYieldsOneMessageAtItsLastByte) {
  std::string frame = Frame(2, 1, 9, "Hello*World", 77) + Frame(1, 2, 0, "");
  auto q = Queue();
  std::vector<CXX::Ref<Message>> got;
  for (char c : frame) {
    q->Append(&c, 1);
    if (auto m = Read(q.get())) got.push_back(std::move(m));
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->Kind(), 2u);
  EXPECT_EQ(got[0]->Code(), 1u);
  EXPECT_EQ(got[0]->Argument(), 9u);
  EXPECT_EQ(got[0]->Reference(), 77u);
  EXPECT_FALSE(got[0]->IsRequest());
  EXPECT_EQ(PayloadText(got[0].get()), "Hello*World");
  // Length 0 still gives a payload buffer.
  ASSERT_NE(got[1]->Payload(), nullptr);
  EXPECT_EQ(got[1]->Payload()->Size(), 0u);
  EXPECT_EQ(q->Size(), 0u);
}

TEST(MessageTest, IncompleteFramesConsumeNothingAndSeveralFramesComeInOrder) {
  std::string frame = Frame(2, 1, 0, "abc");
  // All but the last of the 27 bytes are queued. The refused Read must leave all 26 in place, or
  // the byte appended next could not complete the frame.
  auto q = Queue(frame.substr(0, frame.size() - 1));
  EXPECT_FALSE(Read(q.get()));
  EXPECT_EQ(q->Size(), frame.size() - 1);
  q->Append(&frame.back(), 1);
  std::string second = Frame(1, 2, 0, "x");
  q->Append(second.data(), second.size());
  auto a = Read(q.get());
  auto b = Read(q.get());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(PayloadText(a.get()), "abc");
  EXPECT_EQ(b->Kind(), 1u);
  EXPECT_EQ(b->Code(), 2u);
  EXPECT_FALSE(Read(q.get()));
}

TEST(MessageTest, BadMagicAndOversizeRaiseAndConsumeNothing) {
  // The variants differ in letter case, in the last byte, in the third letter and in the first, so
  // a comparison that skipped one of these would show up.
  for (const char* magic : {"SPP ", "spp\0", "spq ", "xpp "}) {
    std::string f = Frame(1, 1, 0, "", 0, magic);
    auto q = Queue(f);
    EXPECT_EQ(ErrorOf(q.get()), "invalid message") << magic;
    EXPECT_EQ(q->Size(), f.size());
  }
  // Four bytes are enough to judge the magic.
  auto early = Queue("spx");
  EXPECT_FALSE(Read(early.get()));
  early->Append("!", 1);
  EXPECT_EQ(ErrorOf(early.get()), "invalid message");

  std::string big = Frame(2, 1, 0, std::string(32769, 'x'));
  // The length word says 32769, one over the limit, and no payload is queued. A parser that waited
  // for the payload first would return null here instead of throwing.
  auto q = Queue(big.substr(0, 24));  // the header alone decides
  EXPECT_EQ(ErrorOf(q.get()), "message too big");
  EXPECT_EQ(q->Size(), 24u);

  // Exactly 32768 bytes must still pass, which pins the limit as inclusive.
  std::string max = Frame(2, 1, 0, std::string(32768, 'y'));
  auto ok = Queue(max);
  auto m = Read(ok.get());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Payload()->Size(), 32768u);
  EXPECT_EQ(ok->Size(), 0u);
}

// Each row gives the raw kind, code and argument words, then the fields expected after parsing. In
// the second row the argument 0x00010000 splits into code 1 and argument 0, and the message is
// both a request and of kind 258, the overlap that Connection::Dispatch settles by its test order.
// The last two rows must come through unchanged.
TEST(MessageTest, KindNormalisation) {
  struct Case {
    uint32_t kind, w3, w4;
    uint32_t want_kind, want_code, want_argument;
    bool request;
  } cases[] = {
      {256, 7, 0x00010005, 7, 1, 5, true},
      {256, 258, 0x00010000, 258, 1, 0, true},
      {257, 2, 1, 2, 1, 0, false},
      {258, 3, 4, 258, 3, 4, false},
      {1, 2, 0xFFFFFFFF, 1, 2, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    auto q = Queue(Frame(c.kind, c.w3, c.w4, "T*M"));
    auto m = Read(q.get());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Kind(), c.want_kind) << c.kind;
    EXPECT_EQ(m->Code(), c.want_code) << c.kind;
    EXPECT_EQ(m->Argument(), c.want_argument) << c.kind;
    EXPECT_EQ(m->IsRequest(), c.request) << c.kind;
    EXPECT_EQ(m->IsKind258(), c.want_kind == 258);
  }
}

TEST(MessageTest, WrittenHelloIsTheExactFrame) {
  const uint8_t payload_bytes[] = {'S', 0, 0, 0, 3, 'a', 'n', 'n'};
  auto payload = CXX::Ref<CXX::Buffer>::Adopt(CXX::MallocBuffer::WithBytes(payload_bytes, 8));
  auto hello = CXX::Ref<Message>::Adopt(Message::WithKind(1, 1, 0, payload.get()));
  auto q = Queue();
  hello->WriteTo(q.get());
  std::string want = Frame(1, 1, 0, std::string(reinterpret_cast<const char*>(payload_bytes), 8));
  // A header of 24 bytes plus the 8-byte typed string makes 32.
  ASSERT_EQ(want.size(), 32u);
  std::string got(q->Size(), '\0');
  ASSERT_TRUE(q->Peek(got.data(), got.size()));
  EXPECT_EQ(got, want);

  // Own messages are not normalised; no payload writes length 0.
  auto own = CXX::Ref<Message>::Adopt(Message::WithKind(256, 1, 2, nullptr));
  EXPECT_EQ(own->Kind(), 256u);
  EXPECT_FALSE(own->IsRequest());
  auto q2 = Queue();
  own->WriteTo(q2.get());
  EXPECT_EQ(q2->Size(), 24u);
}
