#include "platform/EmbeddedInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace platform {
namespace {

// The parts of an ELF file that are read (offsets in bytes; 32-bit / 64-bit):
//
//   ELF header   e_ident[0..3] "\x7f" "ELF"; e_ident[4] class (1 = 32, 2 = 64);
//                e_ident[5] data (1 = little, 2 = big endian)
//                e_shoff     32 / 40  (4 / 8 bytes)  section header table
//                e_shentsize 46 / 58  (2)            size of one entry
//                e_shnum     48 / 60  (2)            number of entries
//                e_shstrndx  50 / 62  (2)            entry of the name table
//   section      sh_name      0 /  0  (4)   offset of the name in the name table
//   header       sh_type      4 /  4  (4)   8 = SHT_NOBITS: no bytes in the file
//                sh_offset   16 / 24  (4 / 8)
//                sh_size     20 / 32  (4 / 8)
//
// Every offset and size is checked against the file's length before use.

using ReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

constexpr size_t kMaxSections = 65535;
constexpr uint32_t kNoBits = 8;

class Reader {
 public:
  Reader(uint64_t fileSize, ReadAt readAt) : size_(fileSize), readAt_(std::move(readAt)) {}

  bool Read(uint64_t offset, void* out, size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    return readAt_(offset, out, n);
  }

  uint64_t Uint(const uint8_t* p, size_t n) const {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      size_t at = big_ ? i : n - 1 - i;
      v = (v << 8) | p[at];
    }
    return v;
  }

  Plist Find() {
    uint8_t ident[64];
    if (!Read(0, ident, 52)) return nullptr;
    if (memcmp(ident, "\x7f" "ELF", 4) != 0) return nullptr;
    if (ident[4] != 1 && ident[4] != 2) return nullptr;
    if (ident[5] != 1 && ident[5] != 2) return nullptr;
    wide_ = ident[4] == 2;
    big_ = ident[5] == 2;
    if (wide_ && !Read(0, ident, 64)) return nullptr;
    uint64_t shoff = wide_ ? Uint(ident + 40, 8) : Uint(ident + 32, 4);
    size_t entsize = Uint(ident + (wide_ ? 58 : 46), 2);
    size_t count = Uint(ident + (wide_ ? 60 : 48), 2);
    size_t strndx = Uint(ident + (wide_ ? 62 : 50), 2);
    // Entries have exactly the standard size: a larger one would let a
    // planted file make the table up to 4 GB (65,535 entries of 65,535
    // bytes) instead of at most 4 MB.
    size_t standardEntry = wide_ ? 64 : 40;
    if (count == 0 || count > kMaxSections || entsize != standardEntry || strndx >= count) {
      return nullptr;
    }
    if (shoff > size_ || count * entsize > size_ - shoff) return nullptr;
    std::vector<uint8_t> table(count * entsize);
    if (!Read(shoff, table.data(), table.size())) return nullptr;

    Section names;
    if (!SectionAt(table.data() + strndx * entsize, &names)) return nullptr;
    const size_t wanted = strlen(kEmbeddedInfoSection) + 1;
    for (size_t i = 0; i < count; ++i) {
      Section s;
      if (!SectionAt(table.data() + i * entsize, &s) || s.type == kNoBits) continue;
      if (s.name >= names.size || wanted > names.size - s.name) continue;
      char name[32];
      if (!Read(names.offset + s.name, name, wanted)) continue;
      if (memcmp(name, kEmbeddedInfoSection, wanted) != 0) continue;
      if (s.size == 0 || s.size > kMaxEmbeddedInfoSize) return nullptr;
      std::vector<uint8_t> bytes(s.size);
      if (!Read(s.offset, bytes.data(), bytes.size())) return nullptr;
      // The section may be padded with NULs after the document.
      size_t len = bytes.size();
      while (len > 0 && bytes[len - 1] == 0) --len;
      Plist info = ParsePlist(bytes.data(), len);
      if (!IsDict(info.get())) return nullptr;
      return info;
    }
    return nullptr;
  }

 private:
  struct Section {
    uint64_t name = 0, type = 0, offset = 0, size = 0;
  };
  bool SectionAt(const uint8_t* h, Section* s) const {
    s->name = Uint(h, 4);
    s->type = Uint(h + 4, 4);
    s->offset = wide_ ? Uint(h + 24, 8) : Uint(h + 16, 4);
    s->size = wide_ ? Uint(h + 32, 8) : Uint(h + 20, 4);
    return s->type == kNoBits || (s->offset <= size_ && s->size <= size_ - s->offset);
  }

  uint64_t size_;
  ReadAt readAt_;
  bool wide_ = true;
  bool big_ = false;
};

}  // namespace

Plist EmbeddedInfoDictionaryInImage(const uint8_t* data, size_t size) {
  Reader reader(size, [data](uint64_t offset, void* out, size_t n) {
    memcpy(out, data + offset, n);
    return true;
  });
  return reader.Find();
}

Plist EmbeddedInfoDictionary(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  Reader reader(static_cast<uint64_t>(st.st_size), [fd](uint64_t offset, void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
      ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  });
  Plist info = reader.Find();
  close(fd);
  return info;
}

}  // namespace platform
