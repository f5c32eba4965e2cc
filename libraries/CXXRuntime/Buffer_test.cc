// Buffers and allocators.

#include "CXXRuntime/Buffer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CXXRuntime/CXXBase"
#include "CXXRuntime/RuntimeTestSupport.h"

namespace {

using CXX::Ref;

// What an operation raised, or "" when it did not.
template <class F>
std::string ErrorOf(F&& f) {
  // Only exceptions derived from std::exception are turned into text; anything else leaves this
  // function and fails the test.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A zone that counts what it hands out and gets back.
struct CountingZone {
  // Must stay the first member: Of() turns the address of the zone back into the address of the
  // whole CountingZone.
  CXXMemoryZone zone{&Allocate, &Free, "counting"};
  std::atomic<int> allocations{0};
  std::atomic<int> frees{0};
  bool exhausted = false;

  static CountingZone* Of(CXXMemoryZone* z) { return reinterpret_cast<CountingZone*>(z); }
  static void* Allocate(CXXMemoryZone* z, size_t size) {
    // A refused request is not counted, so allocations holds only the requests that got past this
    // check.
    if (Of(z)->exhausted) return nullptr;
    Of(z)->allocations++;
    // Never asks malloc for 0 bytes, which may answer null and would look like an exhausted zone.
    return std::malloc(size ? size : 1);
  }
  static void Free(CXXMemoryZone* z, void* block) {
    Of(z)->frees++;
    std::free(block);
  }
};

// A file under /tmp that exists as long as the object. The descriptor can be closed earlier with
// Close(), while Read() and the destructor work by path and do not need it.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    char name[] = "/tmp/cxxbufXXXXXX";
    // mkstemp writes the real name over the XXXXXX in place, so path_ may be copied only after
    // this call.
    fd_ = mkstemp(name);
    path_ = name;
    if (!contents.empty()) {
      EXPECT_EQ(write(fd_, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    }
  }
  ~TempFile() {
    // Close() leaves -1 here, so a descriptor that is already closed is not closed again.
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  void Close() {
    close(fd_);
    fd_ = -1;
  }
  std::string Read() const {
    // Opens the file anew, so reading starts at byte 0 and works after Close().
    int fd = open(path_.c_str(), O_RDONLY);
    // Room for 65536 bytes; a longer file would be cut off there, and a failed read gives an empty
    // string.
    std::string s(1 << 16, '\0');
    ssize_t n = read(fd, s.data(), s.size());
    close(fd);
    s.resize(n < 0 ? 0 : n);
    return s;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

TEST(BufferTest, ClassesAreRegistered) {
  struct Case {
    const CXX::MetaClass* meta;
    const char* name;
    const CXX::MetaClass* super;
  } cases[] = {
      {CXX::Buffer::metaClass, "CXX::Buffer", CXX::Object::metaClass},
      {CXX::SubBuffer::metaClass, "CXX::SubBuffer", CXX::Buffer::metaClass},
      {CXX::SimpleBuffer::metaClass, "CXX::SimpleBuffer", CXX::Buffer::metaClass},
      {CXX::MallocBuffer::metaClass, "CXX::MallocBuffer", CXX::SimpleBuffer::metaClass},
      {CXX::MappedBuffer::metaClass, "CXX::MappedBuffer", CXX::SimpleBuffer::metaClass},
      {CXX::MallocSubBuffer::metaClass, "CXX::MallocSubBuffer", CXX::MallocBuffer::metaClass},
      {CXX::Allocator::metaClass, "CXX::Allocator", CXX::Object::metaClass},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.meta->GetName(), c.name);
    EXPECT_EQ(c.meta->GetSuperClass(), c.super) << c.name;
    // The lookup by name must return the very same metaclass object, not just one with an equal
    // name.
    EXPECT_EQ(CXX::MetaClass::GetMetaClassWithName(c.name), c.meta);
  }
}

TEST(BufferTest, SimpleBufferShowsCallerMemory) {
  char bytes[] = "hello";
  auto buffer = Ref<CXX::SimpleBuffer>::Adopt(CXX::SimpleBuffer::WithBuffer(bytes, 5));
  EXPECT_EQ(buffer->Size(), 5u);
  // The same address, not a copy: the array has to outlive the buffer.
  EXPECT_EQ(buffer->Bytes(), reinterpret_cast<uint8_t*>(bytes));
  EXPECT_EQ(ErrorOf([] { CXX::SimpleBuffer::WithBuffer(nullptr, 1); }),
            "Invalid parameter not satisfying: buffer != NULL");
  // Only the first buffer counts; the one refused for its null pointer has left no instance
  // behind.
  EXPECT_EQ(CXX::SimpleBuffer::metaClass->GetInstanceCount(), 1);
}

TEST(SubBufferTest, WindowMustLieInsideTheBuffer) {
  uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto base = Ref<CXX::SimpleBuffer>::Adopt(CXX::SimpleBuffer::WithBuffer(bytes, sizeof bytes));
  // The buffer has 10 bytes. An empty window at offset 10 is allowed, but 6 + 5 = 11 and offset 11
  // are outside. UINT64_MAX + 2 wraps round to 1 in 64 bits, so a check that simply added offset
  // and length would let the last two cases through.
  struct Case {
    uint64_t offset, length;
    bool ok;
  } cases[] = {
      {10, 0, true}, {0, 10, true}, {3, 4, true}, {6, 5, false}, {0, 11, false}, {11, 0, false},
      {UINT64_MAX, 2, false}, {2, UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    std::string error = ErrorOf([&] {
      // A good window is released at the end of the lambda, so after the loop neither good nor
      // failed windows may hold a reference to base.
      auto sub = Ref<CXX::SubBuffer>::Adopt(CXX::SubBuffer::WithBuffer(base.get(), c.offset, c.length));
      EXPECT_EQ(sub->Size(), c.length);
      EXPECT_EQ(sub->Bytes(), bytes + c.offset);
    });
    EXPECT_EQ(error, c.ok ? "" : "offset + length > buffer size") << c.offset << "," << c.length;
  }
  EXPECT_EQ(base->GetRetainCount(), 1u);  // failed windows let go of it
  EXPECT_EQ(CXX::SubBuffer::metaClass->GetInstanceCount(), 0);
}

TEST(SubBufferTest, KeepsTheUnderlyingBufferAlive) {
  // Plain pointers instead of Ref, because the test releases each reference itself at a chosen
  // moment.
  CXX::MallocBuffer* base = CXX::MallocBuffer::WithBytes("0123456789", 10);
  CXX::SubBuffer* sub = CXX::SubBuffer::WithBuffer(base, 2, 3);
  // One reference from the creation and one held by the window.
  EXPECT_EQ(base->GetRetainCount(), 2u);
  base->Release();  // the window's reference keeps it
  EXPECT_EQ(CXX::MallocBuffer::metaClass->GetInstanceCount(), 1);
  // Three bytes from offset 2 of "0123456789" are "234"; reading them after the release shows that
  // the memory is still there.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub->Bytes()), sub->Size()), "234");
  EXPECT_EQ(sub->UnderlyingBuffer(), base);

  // Re-initialising with another buffer swaps the reference.
  auto other = Ref<CXX::MallocBuffer>::Adopt(CXX::MallocBuffer::WithBytes("abc", 3));
  sub->InitWithBuffer(other.get(), 1, 2);
  EXPECT_EQ(CXX::MallocBuffer::metaClass->GetInstanceCount(), 1);  // the first one is gone
  EXPECT_EQ(other->GetRetainCount(), 2u);
  // Only the window's range changes, to all three bytes. A retain without a matching release would
  // make the count 3.
  sub->InitWithBuffer(other.get(), 0, 3);  // the same buffer: no extra reference
  EXPECT_EQ(other->GetRetainCount(), 2u);

  // Destroying the window drops its reference, which leaves the one that other holds.
  sub->Release();
  EXPECT_EQ(other->GetRetainCount(), 1u);
  EXPECT_EQ(CXX::SubBuffer::metaClass->GetInstanceCount(), 0);
}

TEST(MallocBufferTest, CopiesAndFreesInItsZone) {
  // Declared before the allocator so that it is destroyed after it; the allocator keeps only a
  // pointer to this zone.
  CountingZone counting;
  auto allocator = Ref<CXX::Allocator>::Adopt(CXX::Allocator::WithZone(&counting.zone));
  char source[] = "original";
  {
    auto copy = Ref<CXX::MallocBuffer>::Adopt(CXX::MallocBuffer::WithBytes(source, 8, allocator.get()));
    // Changing the source afterwards shows that the buffer has its own copy.
    source[0] = 'X';
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->Bytes()), copy->Size()), "original");
    EXPECT_EQ(copy->GetAllocator(), allocator.get());
    // Only the bytes come from the zone; the buffer object itself is not allocated there, or the
    // count would be 2.
    EXPECT_EQ(counting.allocations, 1);
    EXPECT_EQ(counting.frees, 0);
  }
  EXPECT_EQ(counting.frees, 1);

  auto fresh = Ref<CXX::MallocBuffer>::Adopt(CXX::MallocBuffer::WithLength(64));
  EXPECT_EQ(fresh->Size(), 64u);
  EXPECT_EQ(fresh->GetAllocator(), CXX::Allocator::MallocZone);
  // Writes to every byte of the block, up to the last of the 64.
  std::memset(fresh->Bytes(), 0xAB, 64);

  // A length of 0 is no failure: the default zone asks malloc for 1 byte then, so it does not get
  // the null that malloc(0) may give.
  auto empty = Ref<CXX::MallocBuffer>::Adopt(CXX::MallocBuffer::WithLength(0));
  EXPECT_EQ(empty->Size(), 0u);
}

TEST(MallocBufferTest, AllocationFailures) {
  // The Null allocator has no zone, so its Allocate() returns null and the buffer turns that into
  // an error.
  EXPECT_EQ(ErrorOf([] { CXX::MallocBuffer::WithLength(16, CXX::Allocator::Null); }), "memory allocation failed");
  EXPECT_EQ(ErrorOf([] { CXX::MallocBuffer::WithBytes("x", 1, CXX::Allocator::Null); }), "memory allocation failed");
  CountingZone counting;
  // The other way to fail: the zone exists but has nothing to give.
  counting.exhausted = true;
  auto allocator = Ref<CXX::Allocator>::Adopt(CXX::Allocator::WithZone(&counting.zone));
  EXPECT_THROW(CXX::MallocBuffer::WithLength(16, allocator.get()), CXX::SystemError);
  EXPECT_EQ(CXX::MallocBuffer::metaClass->GetInstanceCount(), 0);
  EXPECT_EQ(CXX::Allocator::Null->Allocate(16), nullptr);
  // Free() does nothing when the zone or the block is null; here both are.
  CXX::Allocator::Null->Free(nullptr);
}

TEST(MallocSubBufferTest, OwnsTheWholeBlockShowsTheWindow) {
  CountingZone counting;
  auto allocator = Ref<CXX::Allocator>::Adopt(CXX::Allocator::WithZone(&counting.zone));
  // Taken straight from the allocator; the buffer made below becomes its owner and returns it to
  // the same zone.
  auto* block = static_cast<uint8_t*>(allocator->Allocate(32));
  // Each byte holds its own index, so the first byte of a window at offset 8 must read 8.
  for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(i);
  {
    // Offset 8 and length 16 show bytes 8 to 23 of the 32.
    auto sub = Ref<CXX::MallocSubBuffer>::Adopt(CXX::MallocSubBuffer::WithBytesNoCopy(block, 8, 16, allocator.get()));
    EXPECT_EQ(sub->Size(), 16u);
    EXPECT_EQ(sub->Bytes(), block + 8);
    EXPECT_EQ(sub->Bytes()[0], 8);
    EXPECT_TRUE(sub->IsKindOfClass(CXX::MallocBuffer::metaClass));
  }
  EXPECT_EQ(counting.frees, 1);  // the block itself, not block + offset

  void* defaultBlock = CXX::Allocator::MallocZone->Allocate(4);
  // Without an allocator argument the block goes back to the default zone. Free must get the
  // block's own address, since the window's address, one byte further on, is not one that malloc
  // returned.
  CXX::MallocSubBuffer::WithBytesNoCopy(defaultBlock, 1, 2)->Release();
}

TEST(MappedBufferTest, ReadOnlyMappingOutlivesTheDescriptor) {
  TempFile file("list file contents");
  auto mapped = Ref<CXX::MappedBuffer>::Adopt(CXX::MappedBuffer::WithReadOnlyFile(file.fd(), 0, 18));
  // A mapping stays valid after its descriptor is closed, so the bytes can still be read below.
  file.Close();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->Bytes()), mapped->Size()), "list file contents");
  EXPECT_TRUE(mapped->IsKindOfClass(CXX::SimpleBuffer::metaClass));
}

TEST(MappedBufferTest, WritableMappingReachesTheFile) {
  // mmap needs an offset that is a multiple of the page size. With 4096-byte pages the file is one
  // page plus 10 bytes, and the mapping covers just those last 10.
  TempFile file(std::string(4096 + 10, '.'));
  {
    auto mapped = Ref<CXX::MappedBuffer>::Adopt(CXX::MappedBuffer::WithFile(file.fd(), 4096, 10));
    std::memcpy(mapped->Bytes(), "written!!!", 10);
  }
  // Read through the file once the mapping is gone: the bytes were written to the file and not to
  // a private copy.
  EXPECT_EQ(file.Read().substr(4096), "written!!!");
  EXPECT_EQ(CXX::MappedBuffer::metaClass->GetInstanceCount(), 0);
}

TEST(MappedBufferTest, FailedMappingsSayWhy) {
  TempFile empty("");
  // mmap refuses a length of 0 with EINVAL, so an empty file cannot be mapped.
  EXPECT_EQ(ErrorOf([&] { CXX::MappedBuffer::WithReadOnlyFile(empty.fd(), 0, 0); }),
            "mmap(length: 0, offset: 0): Invalid argument");
  TempFile file("abcdef");
  EXPECT_EQ(ErrorOf([&] { CXX::MappedBuffer::WithReadOnlyFile(file.fd(), 3, 2); }),
            "mmap(length: 2, offset: 3): Invalid argument");  // not page-aligned
  EXPECT_EQ(ErrorOf([&] { CXX::MappedBuffer::WithFile(-1, 0, 6); }),
            "mmap(length: 6, offset: 0): Bad file descriptor");
  int readOnly = open(file.path().c_str(), O_RDONLY);
  // A writable mapping that reaches the file needs a descriptor open for writing, so this one is
  // refused. Only the error type is checked here, not the text.
  EXPECT_THROW(CXX::MappedBuffer::WithFile(readOnly, 0, 6), CXX::SystemError);
  close(readOnly);
  EXPECT_EQ(CXX::MappedBuffer::metaClass->GetInstanceCount(), 0);
}

TEST(BufferDeathTest, BufferIsAbstract) {
  // In this style the child runs the test program again from the start instead of going on from a
  // fork, which is more reliable when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Death tests match standard error, but a failed assertion prints on standard output, so the
  // statement redirects it first. The pattern accepts whatever line number the assertion reports.
  EXPECT_DEATH(
      {
        cxxtest::StdoutToStderr();
        CXX::Create<CXX::Buffer>();
      },
      "(^|\n)CXXRuntime/CXXBase:[0-9]+: failed assertion `Trying to allocate abstract class CXX:: Buffer'\n");
}

}  // namespace
