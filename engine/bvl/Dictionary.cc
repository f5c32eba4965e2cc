/*
 * Maps a list file, checks its header and answers domain lookups straight from the mapped bytes.
 * Opening sets the index and data pointers that the other methods read through, so it must succeed
 * before a lookup. A lookup goes from key to bucket, from the bucket's index slot to its first
 * record, then onward through ReadRecord, which holds records to the data end.
 */
#include "bvl/Dictionary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bvl/CheckTrace.h"

CXX_DEFINE_CLASS(bvl, Dictionary, CXX::Object);

namespace bvl {

namespace {

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int64_t Read64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return int64_t(v);
}

}  // namespace

Dictionary* Dictionary::WithPath(const char* path) {
  return CXX::Create<Dictionary>([&](Dictionary* self) { self->InitWithPath(path); });
}

void Dictionary::InitWithPath(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd <= 0) {
    // Descriptor 0 counts as a failure too; open set no errno for it, so EBADF is reported.
    int err = fd == 0 ? EBADF : errno;
    if (fd == 0) close(fd);
    CXX::throw_errno("open", err);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    CXX::throw_errno("fstat", err);
  }
  CXX::MappedBuffer* buffer;
  try {
    buffer = CXX::MappedBuffer::WithReadOnlyFile(fd, 0, uint64_t(st.st_size));
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  // Reached only with a new mapping in hand, so a failed open, fstat or mapping leaves an earlier
  // buffer in place.
  if (buffer_) buffer_->Release();
  buffer_ = buffer;
  device_ = st.st_dev;
  inode_ = st.st_ino;

  const uint8_t* file = FileStart();
  uint64_t size = FileSize();
  if (size < kHeaderSize) throw CXX::SystemError("invalid bvl file");
  if (memcmp(file, "bvlf", 4) != 0) throw CXX::SystemError("invalid bvl file signature");
  if (Read16(file + 4) != 1) throw CXX::SystemError("Unsupported bvl file version");
  type_ = file[6];
  date_ = double(Read64(file + 8)) / 1000000.0;
  domainCount_ = Read32(file + 16);
  bucketCount_ = Read32(file + 20);
  // Computed in 64 bits so that a huge bucket count cannot wrap past the test. Three buckets need
  // 32 + 12 = 44 bytes; a file of just 44 has an empty data area.
  if (bucketCount_ == 0 || size < kHeaderSize + 4 * uint64_t(bucketCount_)) throw CXX::SystemError("invalid bvl file");
  index_ = file + kHeaderSize;
  dataStart_ = index_ + 4 * size_t(bucketCount_);
  dataEnd_ = file + size;
}

void Dictionary::Dealloc() {
  if (buffer_) buffer_->Release();
  buffer_ = nullptr;
  CXX::Object::Dealloc();
}

const uint8_t* Dictionary::FileStart() const { return static_cast<const CXX::Buffer*>(buffer_)->Bytes(); }
uint64_t Dictionary::FileSize() const { return buffer_->Size(); }

uint32_t Dictionary::BucketOffset(uint32_t b) const { return Read32(index_ + 4 * size_t(b)); }

Dictionary::Record Dictionary::ReadRecord(const uint8_t* p) const {
  size_t remaining = size_t(dataEnd_ - p);
  // A record needs its key and at least a word A.
  if (p >= dataEnd_ || remaining < kKeySize + 2) throw CXX::SystemError("Unexpected end of file");
  Record r{p, BvlEntry(p + kKeySize, remaining - kKeySize), BvlEntry(), 0};
  size_t used = kKeySize + r.domain.Size();
  if (r.domain.HasWWWPart()) {
    // The www part validates itself against what is left (0 bytes left is
    // a truncation, not an absent part).
    if (used >= remaining) throw CXX::SystemError("Unexpected end of file");
    r.www = BvlEntry(p + used, remaining - used);
    used += r.www.Size();
  }
  r.size = used;
  return r;
}

Dictionary::Parts Dictionary::LookupDomain(BvlDigest key) const {
  uint32_t b = key.Bucket(bucketCount_);
  uint32_t off = BucketOffset(b);
  // Tested before the range check, which would otherwise report an empty bucket as damage.
  if (off == kEmptyBucket) return Parts{};
  if (off >= size_t(dataEnd_ - dataStart_)) throw CXX::SystemError("unexpected end of file");
  const uint8_t* p = dataStart_ + off;
  for (;;) {
    Record r = ReadRecord(p);
    if (memcmp(p, key.Bytes(), kKeySize) == 0) return Parts{r.domain, r.www};
    p += r.size;
    // A tail too short for a key and one more byte ends the search as not found, without an error.
    if (size_t(dataEnd_ - p) < kKeySize + 1) return Parts{};
    // No record count is stored: the bucket ends where a key of another bucket begins.
    if (BvlDigest(p).Bucket(bucketCount_) != b) return Parts{};
  }
}

void Dictionary::PrefetchDomains(const Sha1* keys, size_t count) const {
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(index_ + 4 * size_t(keys[i].Digest().Bucket(bucketCount_)));
  // A second loop, because reading a slot may wait for memory; by then the loads of all slots have
  // been requested.
  for (size_t i = 0; i < count; ++i) {
    const uint32_t off = BucketOffset(keys[i].Digest().Bucket(bucketCount_));
    if (off < size_t(dataEnd_ - dataStart_)) __builtin_prefetch(dataStart_ + off);
  }
}

Dictionary::Parts Dictionary::LookupDomain(const char* text, size_t length) const {
  Sha1 digest = Sha1::Of(text, length);
  // The overload taking a digest does not trace, so a caller with a ready key reports the lookup
  // itself.
  Parts parts = LookupDomain(digest.Digest());
  if (CheckTrace* trace = CheckTrace::current) trace->Domain(text, length, parts);
  return parts;
}

}  // namespace bvl
