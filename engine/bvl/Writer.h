#pragma once
// Writes a list file (layout in Dictionary.h) from a stream of domains
// without holding the list in memory. The caller runs two passes over the
// same domains with the same calls in the same order:
//
//   Writer* w = Writer::WithFile(fd, type, domainCount);
//   pass 1:  for each domain: StartDomain, [SetDomainFlags], [SetWWWFlags],
//            AddPath..., EndDomain           (measures each bucket)
//   w->FinalizeIndex(date);                  (sizes and maps the file,
//                                             writes header and index)
//   pass 2:  the same calls                  (writes records in place)
//   w->Finalize();  w->Release();
//
// A writer belongs to one thread at a time. After any error it can only be
// released; the caller deletes the file. A second pass that differs from the
// first is refused with RuntimeError before it can write outside its
// bucket; a writer declared for 0 domains has no bucket and refuses every
// domain with RuntimeError.

#include <cstddef>
#include <cstdint>
#include <string>

#include "CXXRuntime/CXXBase"
#include "bvl/BvlDigest.h"
#include "bvl/BvlEntry.h"
#include "bvl/BvlTypes.h"

namespace bvl {

class Writer : public CXX::Object {
  CXX_DECLARE_CLASS(Writer, CXX::Object);

 public:
  static constexpr uint32_t kMaxPaths = 1023;

  // Assembles one domain record: counts its paths, sorts them, splits them
  // between the domain part and the www part and computes words A, B, C.
  class Builder {
   public:
    enum Mode { kMeasuring, kWriting };

    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    void StartDomain(BvlDigest key);
    void AddPath(BvlDigest key, BvlPath::Flags flags);
    // Returns the record's size; in writing mode *record points at its
    // bytes (valid until the next StartDomain). Throws RuntimeError "path
    // count too large: %u > %u" / "www path count too large: %u > %u".
    size_t EndDomain(const uint8_t** record);

    Mode mode = kMeasuring;
    uint32_t pathCount = 0;
    uint32_t capacity = 32;
    uint8_t* pathList = nullptr;    // arrival order, capacity x 14 bytes
    uint8_t* recordBuffer = nullptr;  // capacity x 14 + 16 bytes
    uint8_t* pathBuffer = nullptr;  // sorted paths, capacity x 14 bytes
    uint16_t wwwPathCount = 0;
    BvlFlags domainFirst, wwwFirst, domainSecond, wwwSecond;
    uint8_t domainHints = 0;
    uint8_t wwwHints = 0;

   private:
    void Grow(uint32_t needed);
  };

  // Fills the open, writable descriptor fd (owned by the caller).
  static Writer* WithFile(int fd, BVBaseType type, uint32_t domainCount);
  // Creates the file at path in FinalizeIndex (mode 0644, truncated).
  static Writer* WithPath(const char* path, BVBaseType type, uint32_t domainCount);
  // Bucket count = (domainCount / 0.95) in single precision, truncated.
  void InitWithType(BVBaseType type, uint32_t domainCount);
  void Dealloc() override;

  // REQUIRES: the previous domain was ended.
  void StartDomain(BvlDigest key);
  // Categories for http (first, word A) and https (second, word B).
  void SetDomainFlags(const BvlFlags& first, const BvlFlags& second);
  // The www part's categories; a www part is written only when one of the
  // two has a category.
  void SetWWWFlags(const BvlFlags& first, const BvlFlags& second);
  void AddPath(BvlDigest key, BvlPath::Flags flags);
  // Throws the builder's RuntimeErrors; RuntimeError when there is no
  // bucket (0 domains declared) or, in pass 2, when the record does not fit
  // where pass 1 measured it.
  void EndDomain();

  // Ends pass 1: sizes and maps the file, writes header and index. date is
  // seconds since 1970-01-01 UTC. Throws throw_errno "lseek or ftruncate"
  // ("open" / "ftruncate" when creating at a path) or the mapping's error.
  void FinalizeIndex(double date);
  // Ends pass 2 and releases the mapping. Throws RuntimeError when pass 2
  // wrote less than pass 1 measured.
  void Finalize();

  uint32_t BucketCount() const { return bucketCount_; }
  uint32_t HeaderSize() const { return headerSize_; }

 private:
  int descriptor_;
  std::string path_;
  uint32_t currentBucketSource_;
  uint32_t type_;
  uint32_t headerSize_;
  uint32_t bucketCount_;
  uint32_t domainCount_;
  Builder* builder_;
  uint32_t* buckets_;
  CXX::MappedBuffer* output_;
  // End offset of each bucket as measured by pass 1; pass 2 may not pass it.
  uint32_t* bucketLimits_;
  uint64_t dataSize_;
};

}  // namespace bvl
