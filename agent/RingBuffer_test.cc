/*
 * Checks the queue at the points where its indexes wrap, meet or move to new storage. Sizes are
 * chosen around a 4096-byte capacity so that each case reaches a known head and tail, and contents
 * are compared with vectors built separately from the same patterns.
 */
#include "agent/RingBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Brevak::RingBuffer;

namespace {

// Adopt takes over the reference that creation returned, so the Ref releases the queue at scope
// end.
CXX::Ref<RingBuffer> Make(size_t capacity) { return CXX::Ref<RingBuffer>::Adopt(RingBuffer::WithCapacity(capacity)); }

// Steps of 7 modulo 256 repeat only after 256 bytes, so bytes that are shifted or swapped show up
// in a comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t start) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7);
  return v;
}

std::vector<uint8_t> Drain(RingBuffer* q) {
  std::vector<uint8_t> out(q->Size());
  EXPECT_TRUE(q->Peek(out.data(), out.size()));
  q->Consume(out.size());
  return out;
}

}  // namespace

TEST(RingBufferTest, GrowthKeepsWrappedBytesInOrder) {
  auto q = Make(4096);
  // 3000 bytes that wrap: fill 3500, drop 3000, add 2500 -> head 3000, tail 1904.
  q->Append(Pattern(3500, 0).data(), 3500);
  q->Consume(3000);
  auto first = Pattern(2500, 1);
  // Splits at the end of the storage: 596 bytes go in from index 3500 and 1904 from index 0.
  q->Append(first.data(), 2500);
  ASSERT_EQ(q->Size(), 3000u);
  std::vector<uint8_t> expected = Pattern(3500, 0);
  expected.erase(expected.begin(), expected.begin() + 3000);
  expected.insert(expected.end(), first.begin(), first.end());

  auto more = Pattern(2000, 2);
  // 3000 + 2000 does not fit in 4096, so the storage rounds up to 8192 while the queue is wrapped.
  q->Append(more.data(), more.size());
  EXPECT_EQ(q->Capacity(), 8192u);
  EXPECT_EQ(q->Size(), 5000u);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(Drain(q.get()), expected);

  // Growth of a full, wrapped queue to a size that is not a multiple.
  auto r = Make(4096);
  r->Append(Pattern(4096, 3).data(), 4096);
  r->Consume(100);
  // The tail goes from 0 to 100 and meets the head there, which sets the full flag away from index
  // 0.
  r->Append(Pattern(100, 4).data(), 100);
  ASSERT_TRUE(r->IsFull());
  // 4096 + 5000 = 9096 rounds up to three units, 12288.
  r->Append(Pattern(5000, 5).data(), 5000);
  EXPECT_EQ(r->Capacity(), 12288u);
  std::vector<uint8_t> want = Pattern(4096, 3);
  want.erase(want.begin(), want.begin() + 100);
  auto p4 = Pattern(100, 4), p5 = Pattern(5000, 5);
  want.insert(want.end(), p4.begin(), p4.end());
  want.insert(want.end(), p5.begin(), p5.end());
  EXPECT_EQ(Drain(r.get()), want);
}

TEST(RingBufferTest, FullFlagPeekConsumeAndChunks) {
  auto q = Make(4096);
  size_t length = 99;
  EXPECT_EQ(q->ReadableChunk(&length), nullptr);
  EXPECT_EQ(length, 0u);
  q->Append("", 0);  // nothing changes
  EXPECT_EQ(q->Size(), 0u);

  q->Append(Pattern(4096, 0).data(), 4096);
  EXPECT_TRUE(q->IsFull());
  EXPECT_EQ(q->Size(), 4096u);
  EXPECT_EQ(q->Capacity(), 4096u);
  q->Consume(1);
  EXPECT_FALSE(q->IsFull());
  EXPECT_EQ(q->Size(), 4095u);

  uint8_t byte;
  EXPECT_TRUE(q->Peek(&byte, 1));
  // Byte 0 was consumed, so the head is at the pattern's second value, 0 + 7.
  EXPECT_EQ(byte, 7);
  std::vector<uint8_t> too_many(4096, 0xAA);
  EXPECT_FALSE(q->Peek(too_many.data(), 4096));
  EXPECT_EQ(too_many[0], 0xAA);  // nothing copied

  try {
    // One more than the 4095 queued. The check throws before the head moves, so the steps below
    // still start from head 1.
    q->Consume(4096);
    FAIL() << "no error";
  } catch (const CXX::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: count <= Size()");
  }

  // Wrapped: the chunk runs to the end of the storage, then from index 0.
  q->Consume(4000);
  // The head is now 4001 and the tail 0, which leaves 4096 - 4001 = 95 old bytes before the wrap.
  q->Append("abcdefgh", 8);
  const uint8_t* chunk = q->ReadableChunk(&length);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(length, 95u);
  q->Consume(length);
  chunk = q->ReadableChunk(&length);
  ASSERT_EQ(length, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk), length), "abcdefgh");

  q->Clear();
  EXPECT_EQ(q->Size(), 0u);
  EXPECT_EQ(q->Capacity(), 4096u);  // never shrinks
}

TEST(RingBufferTest, ZeroCapacityGrowsOnFirstAppend) {
  auto q = Make(0);
  // Starts with null storage, which realloc treats as a fresh allocation.
  q->Append("xyz", 3);
  EXPECT_EQ(q->Capacity(), 4096u);
  char out[3];
  ASSERT_TRUE(q->Peek(out, 3));
  EXPECT_EQ(std::string(out, 3), "xyz");
}
