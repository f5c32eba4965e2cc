/*
 * Builds a bvl list file in two passes over the same domains, so that only one domain's paths are
 * held at a time. Builder turns one domain's calls into a record, or in the first pass into that
 * record's size alone; Writer picks the bucket from the key's hash. buckets_ changes meaning on
 * the way: bytes measured in pass 1, start offsets after FinalizeIndex, write positions in pass 2.
 * bucketLimits_ keeps the measured ends, against which EndDomain refuses an overrun and Finalize a
 * shortfall. FinalizeIndex must come between the passes, since it switches the builder's mode and
 * maps the file.
 */
#include "bvl/Writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bvl/Dictionary.h"

CXX_DEFINE_CLASS(bvl, Writer, CXX::Object);

namespace bvl {

namespace {

constexpr size_t kPathSize = 14;
// A path count is stored in the low 10 bits of a word, so 1,023 is the largest that fits and this
// is the first one refused.
constexpr uint32_t kPathLimit = Writer::kMaxPaths + 1;

// Gives the sized file its blocks before it is written through a mapping:
// a store into a page that the file system cannot back (a full disk) would
// kill the process with SIGBUS instead of failing the write.
void ReserveBlocks(int fd, uint64_t length) {
  int err = posix_fallocate(fd, 0, off_t(length));
  // posix_fallocate returns its error number and does not set errno, so the result itself is
  // reported.
  if (err != 0) CXX::throw_errno("posix_fallocate", err);
}

// One path as it lies in the file, a 10-byte key and a 32-bit flag word, made a type so that
// std::sort moves whole paths. Being bytes alone, it needs no alignment and can be laid over
// pathList.
struct PathRecord {
  uint8_t bytes[kPathSize];
};
static_assert(sizeof(PathRecord) == kPathSize);

// The low byte goes first whatever the host's byte order: 0x8005 is stored as 05 80.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Looks at the category alone: www flags with just the subdomain bit set count as none and bring
// no www part.
bool IsNone(const BvlFlags& f) { return (f.category & kCategoryMask) == kCategoryNone; }
// Category in the low bits, 0x4000 for subdomains, 0x8000 when more words follow: category 5 with
// both bits gives 0xC005.
uint16_t FirstWord(const BvlFlags& f, bool extended) {
  return uint16_t((f.category & kCategoryMask) | ((f.subdomain & 1) ? 0x4000 : 0) | (extended ? 0x8000 : 0));
}

// When realloc fails, the old block stays valid and the caller's pointer is not yet overwritten,
// so the destructor still frees it.
uint8_t* Reallocate(uint8_t* p, size_t size) {
  void* q = realloc(p, size);
  if (!q) throw std::bad_alloc();
  return static_cast<uint8_t*>(q);
}

}  // namespace

// ---- Builder ---------------------------------------------------------------

Writer::Builder::Builder() {}

Writer::Builder::~Builder() {
  free(pathList);
  free(recordBuffer);
  free(pathBuffer);
}

// Keeps capacity above needed by doubling: from 32, Grow(31) changes nothing and Grow(32) goes to
// 64.
void Writer::Builder::Grow(uint32_t needed) {
  uint32_t grown = capacity;
  while (grown <= needed) grown *= 2;
  // At the first call capacity is already 32 but nothing is allocated, hence the test of pathList.
  if (grown == capacity && pathList) return;
  pathList = Reallocate(pathList, size_t(grown) * kPathSize);
  // The 32 extra bytes cover what a record holds besides paths: the 10-byte key and at most 6
  // bytes of words for each of the two parts, 22 in all.
  recordBuffer = Reallocate(recordBuffer, size_t(grown) * kPathSize + 32);
  pathBuffer = Reallocate(pathBuffer, size_t(grown) * kPathSize);
  capacity = grown;
}

void Writer::Builder::StartDomain(BvlDigest key) {
  domainHints = wwwHints = 0;
  pathCount = 0;
  wwwPathCount = 0;
  // Flags the caller does not set for this domain must read as none, not as the previous domain's.
  domainFirst = wwwFirst = domainSecond = wwwSecond = BvlFlags::None();
  if (mode == kWriting) {
    if (!recordBuffer) Grow(0);
    memcpy(recordBuffer, key.Bytes(), kKeySize);
  }
}

void Writer::Builder::AddPath(BvlDigest key, BvlPath::Flags flags) {
  const uint32_t held = pathCount;
  // Counted in both modes, since EndDomain works out the size from the counts and both passes must
  // arrive at the same one.
  ++pathCount;
  if (flags.IsWWW()) ++wwwPathCount;
  if (mode != kWriting) return;
  // A domain beyond the limit is refused in EndDomain; do not let it grow
  // the buffers without bound meanwhile.
  if (held >= 2 * kPathLimit) return;
  Grow(held + 1);
  uint8_t* record = pathList + size_t(held) * kPathSize;
  memcpy(record, key.Bytes(), kKeySize);
  Put32(record + kKeySize, flags.Word());
  uint8_t hint;
  if (flags.IsSubPaths())
    hint = flags.IsQuery() ? BvlEntry::kSubPathQuery : flags.IsFragment() ? BvlEntry::kSubPathFragment : BvlEntry::kSubPathPlain;
  else
    hint = flags.IsQuery() ? BvlEntry::kExactQuery : flags.IsFragment() ? BvlEntry::kExactFragment : BvlEntry::kExactPlain;
  if (flags.IsWWW())
    wwwHints |= hint;
  else
    domainHints |= hint;
}

size_t Writer::Builder::EndDomain(const uint8_t** record) {
  const bool hasWWW = !IsNone(wwwFirst) || !IsNone(wwwSecond);
  uint32_t domainPaths = pathCount;
  uint32_t wwwPaths = 0;
  uint8_t hints = domainHints;
  if (hasWWW) {
    domainPaths = pathCount - wwwPathCount;
    wwwPaths = wwwPathCount;
  } else {
    // Without a www part the www paths are written among the domain's own, so their hints belong
    // in the domain's word.
    hints |= wwwHints;
  }
  // Two parts of at most 1,023 paths make 2,046, below the 2,048 that AddPath stores, so a record
  // that gets past these checks has lost no path.
  if (domainPaths >= kPathLimit) CXX::throw_error<CXX::RuntimeError>("path count too large: %u > %u", domainPaths, kPathLimit);
  if (wwwPathCount >= kPathLimit)
    CXX::throw_error<CXX::RuntimeError>("www path count too large: %u > %u", unsigned(wwwPathCount), kPathLimit);

  const bool extended = domainPaths > 0 || hasWWW || !IsNone(domainSecond);
  const bool wwwExtended = hasWWW && (wwwPaths > 0 || !IsNone(wwwSecond));
  // The key, three words or one for each part, and 14 bytes a path. One path in each part gives 10
  // + 6 + 6 + 28 = 50.
  const size_t size = kKeySize + (extended ? 6 : 2) + (hasWWW ? (wwwExtended ? 6 : 2) : 0) + kPathSize * size_t(pathCount);
  if (mode != kWriting) return size;

  uint8_t* out = recordBuffer + kKeySize;
  Put16(out, FirstWord(domainFirst, extended));
  out += 2;
  if (extended) {
    // In this word 0x8000 says that a www part follows the domain's paths.
    Put16(out, uint16_t((domainSecond.category & kCategoryMask) | ((domainSecond.subdomain & 1) ? 0x4000 : 0) |
                        (hasWWW ? 0x8000 : 0)));
    // The hints sit above the 10-bit count: hint 0x10 with one path gives 0x4001.
    Put16(out + 2, uint16_t(hints << 10 | domainPaths));
    out += 4;
  }
  PathRecord* paths = reinterpret_cast<PathRecord*>(pathList);
  // Compares keys alone, so paths with equal keys are both kept, in no particular order.
  std::sort(paths, paths + pathCount,
            [](const PathRecord& a, const PathRecord& b) { return memcmp(a.bytes, b.bytes, kKeySize) < 0; });
  // One walk over the sorted paths splits them and leaves each part sorted. The www paths wait in
  // pathBuffer because the www words must be written between the two groups.
  uint8_t* www = pathBuffer;
  for (uint32_t i = 0; i < pathCount; ++i) {
    // The www mark is 0x8000 of the flag word, which lies in its second byte.
    const bool isWWW = hasWWW && (paths[i].bytes[kKeySize + 1] & 0x80);
    uint8_t*& to = isWWW ? www : out;
    memcpy(to, paths[i].bytes, kPathSize);
    to += kPathSize;
  }
  if (hasWWW) {
    Put16(out, FirstWord(wwwFirst, wwwExtended));
    out += 2;
    if (wwwExtended) {
      Put16(out, uint16_t((wwwSecond.category & kCategoryMask) | ((wwwSecond.subdomain & 1) ? 0x4000 : 0)));
      Put16(out + 2, uint16_t(wwwHints << 10 | wwwPaths));
      out += 4;
    }
    memcpy(out, pathBuffer, size_t(www - pathBuffer));
    out += www - pathBuffer;
  }
  *record = recordBuffer;
  return size;
}

// ---- Writer ----------------------------------------------------------------

Writer* Writer::WithFile(int fd, BVBaseType type, uint32_t domainCount) {
  return CXX::Create<Writer>([&](Writer* self) {
    self->descriptor_ = fd;
    self->InitWithType(type, domainCount);
  });
}

Writer* Writer::WithPath(const char* path, BVBaseType type, uint32_t domainCount) {
  return CXX::Create<Writer>([&](Writer* self) {
    // 0 stands for no descriptor: FinalizeIndex then creates the file at path_.
    self->descriptor_ = 0;
    self->path_ = path;
    self->InitWithType(type, domainCount);
  });
}

void Writer::InitWithType(BVBaseType type, uint32_t domainCount) {
  type_ = type;
  domainCount_ = domainCount;
  const float buckets = float(domainCount) / 0.95f;
  // The index and every offset are 32-bit.
  if (buckets >= 1.0e9f) CXX::throw_error<CXX::RuntimeError>("domain count too large: %u", domainCount);
  // The limit above keeps headerSize_ within 32 bits. 100 domains give 105.26, cut to 105.
  bucketCount_ = uint32_t(buckets);
  headerSize_ = Dictionary::kHeaderSize + 4 * bucketCount_;
  buckets_ = new uint32_t[bucketCount_ ? bucketCount_ : 1]();
  bucketLimits_ = new uint32_t[bucketCount_ ? bucketCount_ : 1]();
  builder_ = new Builder();
}

// Also cleans up after an error, when output_ may still be mapped. A descriptor passed to WithFile
// stays open for its owner.
void Writer::Dealloc() {
  if (output_) output_->Release();
  output_ = nullptr;
  delete builder_;
  builder_ = nullptr;
  delete[] buckets_;
  buckets_ = nullptr;
  delete[] bucketLimits_;
  bucketLimits_ = nullptr;
  CXX::Object::Dealloc();
}

void Writer::StartDomain(BvlDigest key) {
  currentBucketSource_ = key.Hash();
  builder_->StartDomain(key);
}

void Writer::SetDomainFlags(const BvlFlags& first, const BvlFlags& second) {
  builder_->domainFirst = first;
  builder_->domainSecond = second;
}

void Writer::SetWWWFlags(const BvlFlags& first, const BvlFlags& second) {
  builder_->wwwFirst = first;
  builder_->wwwSecond = second;
}

void Writer::AddPath(BvlDigest key, BvlPath::Flags flags) { builder_->AddPath(key, flags); }

void Writer::EndDomain() {
  // A list declared for no domain has no bucket to hold one.
  if (bucketCount_ == 0) CXX::throw_error<CXX::RuntimeError>("no bucket for a domain: the list was declared for 0 domains");
  const uint32_t b = currentBucketSource_ % bucketCount_;
  const uint8_t* record = nullptr;
  const size_t size = builder_->EndDomain(&record);
  if (builder_->mode == Builder::kWriting) {
    // The second pass may only fill what the first one measured.
    if (!output_ || uint64_t(buckets_[b]) + size > bucketLimits_[b])
      CXX::throw_error<CXX::RuntimeError>("record of %zu bytes does not fit bucket %u: the second pass differs from the first",
                                          size, b);
    memcpy(output_->Bytes() + headerSize_ + buckets_[b], record, size);
    buckets_[b] += uint32_t(size);
    return;
  }
  // Added in 64 bits, as a 32-bit sum could wrap and pass for a small bucket.
  if (uint64_t(buckets_[b]) + size >= Dictionary::kEmptyBucket)
    CXX::throw_error<CXX::RuntimeError>("bucket %u too large", b);
  buckets_[b] += uint32_t(size);
}

void Writer::FinalizeIndex(double date) {
  builder_->mode = Builder::kWriting;
  uint64_t total = 0;
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    const uint32_t count = buckets_[b];
    if (count == 0) {
      buckets_[b] = Dictionary::kEmptyBucket;
      // A limit of 0 makes EndDomain refuse a record that pass 2 brings to a bucket left empty by
      // pass 1.
      bucketLimits_[b] = 0;
      continue;
    }
    // Sizes become start offsets: 12, 0, 16 turn into 0, kEmptyBucket, 12, with limits 12, 0, 28.
    buckets_[b] = uint32_t(total);
    total += count;
    if (total >= Dictionary::kEmptyBucket) CXX::throw_error<CXX::RuntimeError>("list too large: %llu bytes", (unsigned long long)total);
    bucketLimits_[b] = uint32_t(total);
  }
  dataSize_ = total;
  const uint64_t length = headerSize_ + total;

  CXX::MappedBuffer* output;
  if (descriptor_ != 0) {
    if (lseek(descriptor_, 0, SEEK_SET) < 0 || ftruncate(descriptor_, off_t(length)) != 0)
      CXX::throw_errno("lseek or ftruncate", errno);
    ReserveBlocks(descriptor_, length);
    output = CXX::MappedBuffer::WithFile(descriptor_, 0, length);
  } else {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) CXX::throw_errno("open", errno);
    try {
      if (ftruncate(fd, off_t(length)) != 0) CXX::throw_errno("ftruncate", errno);
      ReserveBlocks(fd, length);
      output = CXX::MappedBuffer::WithFile(fd, 0, length);
    } catch (...) {
      close(fd);
      unlink(path_.c_str());
      throw;
    }
    // A mapping stays valid after its descriptor is closed.
    close(fd);
  }
  if (output_) output_->Release();
  output_ = output;

  uint8_t* file = output_->Bytes();
  memcpy(file, "bvlf", 4);
  Put16(file + 4, 1);
  file[6] = uint8_t(type_);
  file[7] = 0;
  Put64(file + 8, uint64_t(MicrosFromSeconds(date)));
  Put32(file + 16, domainCount_);
  Put32(file + 20, bucketCount_);
  // The index has to be written now, while buckets_ holds start offsets; pass 2 moves them on.
  for (uint32_t b = 0; b < bucketCount_; ++b) Put32(file + Dictionary::kHeaderSize + 4 * size_t(b), buckets_[b]);
}

void Writer::Finalize() {
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    // Every used bucket must have been filled exactly to its limit; going past it was already
    // refused in EndDomain.
    if (buckets_[b] != Dictionary::kEmptyBucket && buckets_[b] != bucketLimits_[b]) {
      if (output_) output_->Release();
      output_ = nullptr;
      CXX::throw_error<CXX::RuntimeError>("bucket %u is short: the second pass differs from the first", b);
    }
  }
  if (output_) output_->Release();
  output_ = nullptr;
}

}  // namespace bvl
