#pragma once
// A list file, mapped read-only as a whole and read in place.
//
// List file layout (all integers little-endian):
//
//   offset          size        field
//   0               4           signature "bvlf"
//   4               2           version, 1
//   6               1           list type (BVBaseType)
//   7               1           reserved, 0
//   8               8           date, signed microseconds since 1970-01-01 UTC
//   16              4           domain count (as declared; not checked)
//   20              4           bucket count, not 0
//   24              8           reserved, 0
//   32              4 x buckets index: offset of each bucket's first record
//                               from the data start, 0xFFFFFFFF when empty
//   32 + 4 x b      to the end  data area: records grouped by bucket
//
// A record is the 10-byte domain key, the domain part and, when the domain
// part's words A and B both have bit 15 set, the www part (see BvlEntry.h).
// A record belongs to the bucket of its key; each bucket's records are
// contiguous.
//
// A Dictionary is immutable once opened; any number of threads may use it.
// Damage inside the data area is found only when a lookup reaches it and is
// raised as CXX::SystemError; ListVerifier checks a whole file before it is
// installed or rewritten.

#include <sys/types.h>
#include <uriparser/Uri.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CXXRuntime/CXXBase"
#include "bvl/FileIdentity.h"
#include "bvl/BvlDigest.h"
#include "bvl/BvlEntry.h"
#include "bvl/BvlTypes.h"
#include "bvl/UriArena.h"

namespace bvl {

namespace update {
class Patch;
}
class Writer;

class Dictionary : public CXX::Object {
  CXX_DECLARE_CLASS(Dictionary, CXX::Object);

 public:
  static constexpr uint32_t kHeaderSize = 32;
  static constexpr uint32_t kEmptyBucket = 0xFFFFFFFF;

  // One parsed URL. The text ranges point into the caller's URL bytes or,
  // after normalisation, into copies owned by uriparser, taken from the
  // Uri's own arena (or malloc when they do not fit): Free() (that is
  // uriFreeUriMembersMmA) must run on every path out, also after a failed
  // parse. A Uri stays where it was made (it is neither copied nor moved).
  struct Uri {
    UriUriA uri;
    bool https = false;
    // Set by the check for a URL longer than it reads: only its scheme and
    // host were parsed.
    bool pathUnknown = false;
    UriArena arena;

    Uri() { memset(&uri, 0, sizeof uri); }
    Uri(const Uri&) = delete;
    Uri& operator=(const Uri&) = delete;

    // Parses exactly length bytes (no terminator needed). Sets https when
    // the scheme as written starts with the five bytes "https". Logs the
    // reason and returns false on failure.
    static bool Parse(const char* url, size_t length, Uri& uri);
    // Syntax-based normalisation when needed; false on failure.
    bool Normalize();
    void Free() { uriFreeUriMembersMmA(&uri, arena.Manager()); }
    bool IsIPLiteral() const {
      return uri.hostData.ip4 || uri.hostData.ip6 || uri.hostData.ipFuture.first;
    }
  };

  // The two parts of one domain record; both absent when there is none.
  struct Parts {
    BvlEntry domain;
    BvlEntry www;
  };

  // One record read in place, for walks over the whole file.
  struct Record {
    const uint8_t* key;  // 10 bytes
    BvlEntry domain;
    BvlEntry www;
    size_t size;  // bytes of the whole record
    BvlDigest Key() const { return BvlDigest(key); }
  };

  // Opens and validates the file. Errors propagate: throw_errno "open" or
  // "fstat", the mapping's SystemError, SystemError "invalid bvl file",
  // "invalid bvl file signature", "Unsupported bvl file version".
  static Dictionary* WithPath(const char* path);
  void InitWithPath(const char* path);
  void Dealloc() override;

  uint32_t Type() const { return type_; }
  // Seconds since 1970-01-01 UTC.
  double Date() const { return date_; }
  uint32_t DomainCount() const { return domainCount_; }
  uint32_t BucketCount() const { return bucketCount_; }
  // The index slot of bucket b (REQUIRES b < BucketCount()).
  uint32_t BucketOffset(uint32_t b) const;
  const uint8_t* DataStart() const { return dataStart_; }
  const uint8_t* DataEnd() const { return dataEnd_; }
  // The whole mapping (header included).
  const uint8_t* FileStart() const;
  uint64_t FileSize() const;
  // Whether the file opened is the one with this device and inode number.
  bool IsFile(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }
  FileIdentity File() const { return FileIdentity{true, device_, inode_}; }

  // The record at p, inside the data area. Throws SystemError "Unexpected
  // end of file" when it runs past the data end.
  Record ReadRecord(const uint8_t* p) const;

  // Calls f(const Record&) for each record in file order (the order the
  // writer produces: bucket after bucket), starting at the data start, until
  // the data end. Damage raises SystemError "Unexpected end of file".
  template <class F>
  void ForEachRecord(F&& f) const {
    for (const uint8_t* p = dataStart_; p < dataEnd_;) {
      Record r = ReadRecord(p);
      f(r);
      p += r.size;
    }
  }

  // The record with that key. Throws SystemError "unexpected end of file"
  // for a bucket offset past the data, "Unexpected end of file" for a part
  // that runs past it. Never allocates.
  Parts LookupDomain(BvlDigest key) const;
  Parts LookupDomain(const char* text, size_t length) const;
  // Starts loading the index slots of the keys' buckets and then their
  // first records, so that the lookups that follow overlap their cache
  // misses. Only a hint: reads nothing outside the mapping, never throws.
  void PrefetchDomains(const Sha1* keys, size_t count) const;

  // The check of one URL: a check result (BvlTypes.h). The URL is checked
  // in the form a browser requests (UrlForm.h), for the canonical form of
  // its host (HostName.h); a URL longer than a check reads answers for its
  // host alone, and invalid where the host's path records might decide.
  // Damaged records raise SystemError after the parsed URL is released.
  uint16_t CategoriesForURL(const char* url, size_t length) const;
  // The part's category for the URL's own host (bit 14 not consulted).
  uint16_t CategoriesForSite(const Uri& uri, const BvlEntry& part) const;
  // The part's category for a subdomain of it; forceHTTP takes word A
  // whatever the scheme.
  uint16_t CategoriesForDomain(const Uri& uri, const BvlEntry& part, bool forceHTTP) const;
  // The category of the URL's path within the part.
  uint16_t CategoriesForPath(const Uri& uri, const BvlEntry& part) const;

  // The rewrite with a merged patch (DictionaryUpdate.cc): writes the
  // patched list into the open, empty file fd, with this list's type and
  // the patch's date. Throws SystemError "corrupted dictionary ?" when the
  // list fails ListVerifier or its records do not end exactly at the end of
  // the file, the reader's and the writer's errors, and UserCancelError
  // within kCancelCheckInterval records once *cancelled is true.
  void Update(const update::Patch& patch, int fd, const std::atomic<bool>* cancelled = nullptr) const;
  // One pass of the rewrite through the writer; both passes make the same
  // calls.
  void Update(const update::Patch& patch, Writer& writer, const std::atomic<bool>* cancelled = nullptr) const;
  // Records written between two looks at the cancel flag.
  static constexpr uint32_t kCancelCheckInterval = 4096;

 private:
  uint32_t type_;
  double date_;
  uint32_t domainCount_;
  uint32_t bucketCount_;
  const uint8_t* index_;
  const uint8_t* dataStart_;
  const uint8_t* dataEnd_;
  CXX::MappedBuffer* buffer_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace bvl
