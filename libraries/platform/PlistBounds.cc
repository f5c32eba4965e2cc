#include "platform/PlistBounds.h"

#include <cstring>
#include <string_view>

namespace platform {
namespace {

using Verdict = PlistBounds::Verdict;
using Measure = PlistBounds::Measure;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---------------------------------------------------------------- XML
//
// The document is a sequence of markup at the level of containers:
//   <?...?>                    processing instruction, skipped
//   <!--...-->                 comment, skipped
//   <!DOCTYPE ... [ ... ]>     document type, skipped
//   <dict> <array> <plist>     open a level (<dict/>: an empty level)
//   </...>                     closes a level
//   <key> <string> ...         a leaf: text, comments and CDATA up to </same>
// Where the reader's treatment of double quotes could make a terminator
// ambiguous (a quoted "?>" or ">"), the document is refused: both readings
// must agree for the count to be the count libplist makes.

class XmlScan {
 public:
  XmlScan(const char* data, size_t size) : p_(data), end_(data + size) {}

  Measure Run() {
    while (true) {
      while (p_ < end_ && IsSpace(*p_)) ++p_;
      if (p_ == end_) break;
      if (*p_ != '<') return Fail(Verdict::kDamaged);
      ++p_;
      if (p_ == end_) return Fail(Verdict::kDamaged);
      Verdict v = Verdict::kWithin;
      if (*p_ == '?') {
        v = SkipTo("?>", true);
      } else if (*p_ == '!') {
        v = Special();
      } else {
        v = Element();
      }
      if (v != Verdict::kWithin) return Fail(v);
    }
    measure_.verdict = Verdict::kWithin;
    return measure_;
  }

 private:
  Measure Fail(Verdict v) {
    measure_.verdict = v;
    return measure_;
  }

  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  bool StartsWith(std::string_view text) const {
    return Left() >= text.size() && memcmp(p_, text.data(), text.size()) == 0;
  }

  // Moves past the next terminator. With quotes, double-quoted runs are
  // skipped as libplist does; the plain reading must find the same end.
  Verdict SkipTo(std::string_view terminator, bool quotes) {
    const char* plain = Find(p_, terminator, false);
    if (quotes && Find(p_, terminator, true) != plain) return Verdict::kDamaged;
    if (plain == nullptr) return Verdict::kDamaged;
    p_ = plain + terminator.size();
    return Verdict::kWithin;
  }

  const char* Find(const char* from, std::string_view terminator, bool quotes) const {
    std::string_view rest(from, static_cast<size_t>(end_ - from));
    if (!quotes) {
      size_t at = rest.find(terminator);
      return at == std::string_view::npos ? nullptr : from + at;
    }
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') {
        size_t close = rest.find('"', i + 1);
        if (close == std::string_view::npos) return nullptr;
        i = close;
        continue;
      }
      if (rest.compare(i, terminator.size(), terminator) == 0) return from + i;
    }
    return nullptr;
  }

  // The first of any of chars from p_, both with and without skipping
  // double-quoted runs; nullptr when they differ or none is found.
  const char* FindAny(std::string_view chars) const {
    std::string_view rest(p_, Left());
    size_t plain = rest.find_first_of(chars);
    size_t quoted = std::string_view::npos;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') {
        size_t close = rest.find('"', i + 1);
        if (close == std::string_view::npos) break;
        i = close;
        continue;
      }
      if (chars.find(rest[i]) != std::string_view::npos) {
        quoted = i;
        break;
      }
    }
    if (plain == std::string_view::npos || plain != quoted) return nullptr;
    return p_ + plain;
  }

  Verdict Special() {
    if (StartsWith("!--")) {
      p_ += 3;
      return SkipTo("-->", false);
    }
    if (!StartsWith("!DOCTYPE")) return Verdict::kDamaged;
    p_ += 8;
    const char* stop = FindAny("[>");
    if (stop == nullptr) return Verdict::kDamaged;
    p_ = stop + 1;
    if (*stop == '>') return Verdict::kWithin;
    // An internal subset ends at "]>".
    --p_;
    return SkipTo("]>", true);
  }

  Verdict Element() {
    const char* name = p_;
    while (p_ < end_ && !IsSpace(*p_) && *p_ != '<' && *p_ != '>') ++p_;
    const char* nameEnd = p_;
    if (p_ == end_) return Verdict::kDamaged;
    if (*p_ != '>') {
      const char* gt = FindAny("<>");
      if (gt == nullptr || *gt != '>') return Verdict::kDamaged;
      p_ = gt;
    }
    bool empty = p_ > name && p_[-1] == '/';
    if (empty && nameEnd == p_) --nameEnd;
    ++p_;  // past '>'
    std::string_view tag(name, static_cast<size_t>(nameEnd - name));
    if (!tag.empty() && tag[0] == '/') {
      if (levels_ == 0) return Verdict::kDamaged;
      if (--levels_ == 0) wrapper_ = false;
      return Verdict::kWithin;
    }
    // A <plist> element wraps the document and builds no node.
    if (tag != "plist" && ++measure_.nodes > PlistBounds::kMaxNodes) return Verdict::kTooManyNodes;
    // A document holds one value: libplist would put what follows an
    // empty root inside it, one level deeper than counted.
    if (tag != "plist" && levels_ == (wrapper_ ? 1 : 0) && roots_++ > 0) return Verdict::kDamaged;
    bool container = tag == "dict" || tag == "array" || tag == "plist";
    if (container) {
      if (tag == "plist" && levels_ == 0 && !empty) wrapper_ = true;
      // An empty container is a level too, as in a binary list.
      size_t depth = levels_ + 1 - (wrapper_ ? 1 : 0);
      if (!empty) ++levels_;
      if (depth > measure_.depth) measure_.depth = depth;
      return depth > PlistBounds::kMaxDepth ? Verdict::kTooDeep : Verdict::kWithin;
    }
    static constexpr std::string_view kLeaves[] = {"key",  "string", "integer", "real",
                                                   "date", "data",   "true",    "false"};
    bool known = false;
    for (std::string_view leaf : kLeaves) known = known || tag == leaf;
    if (!known) return Verdict::kDamaged;
    return empty ? Verdict::kWithin : Text(tag);
  }

  // The content of a leaf element up to its closing tag: text, comments
  // and CDATA sections; any other markup inside is damage.
  Verdict Text(std::string_view tag) {
    const char* start = p_;
    uint64_t entities = 0;
    while (true) {
      const char* lt = static_cast<const char*>(memchr(p_, '<', Left()));
      if (lt == nullptr) return Verdict::kDamaged;
      entities += Count(p_, lt, '&');
      p_ = lt + 1;
      if (StartsWith("!--")) {
        p_ += 3;
        if (SkipTo("-->", false) != Verdict::kWithin) return Verdict::kDamaged;
      } else if (StartsWith("![CDATA[")) {
        p_ += 8;
        if (SkipTo("]]>", false) != Verdict::kWithin) return Verdict::kDamaged;
      } else if (StartsWith("/")) {
        break;
      } else {
        return Verdict::kDamaged;
      }
    }
    uint64_t length = static_cast<uint64_t>(p_ - start);
    content_ += length;
    if (content_ > PlistBounds::kMaxContentBytes) return Verdict::kTooLarge;
    entityWork_ += entities * length;
    if (entityWork_ > PlistBounds::kMaxEntityWork) return Verdict::kTooCostly;
    ++p_;  // past '/'
    if (!StartsWith(tag)) return Verdict::kDamaged;
    p_ += tag.size();
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ == end_ || *p_ != '>') return Verdict::kDamaged;
    ++p_;
    return Verdict::kWithin;
  }

  static uint64_t Count(const char* from, const char* to, char c) {
    uint64_t n = 0;
    for (; from < to; ++from) n += *from == c;
    return n;
  }

  const char* p_;
  const char* end_;
  Measure measure_;
  size_t levels_ = 0;     // open containers, a top-level <plist> included
  bool wrapper_ = false;  // the outermost level is a <plist>
  size_t roots_ = 0;      // values at the top level
  uint64_t content_ = 0;
  uint64_t entityWork_ = 0;
};

// ------------------------------------------------------------- binary
//
//   "bplist00" objects... offset table, trailer (last 32 bytes):
//     [6] offset size  [7] reference size  [8..15] object count
//     [16..23] root object  [24..31] offset of the offset table
//   object marker: high nibble the type, low nibble a size or, when 0xF,
//   followed by an integer object holding the size.

class BinaryScan {
 public:
  BinaryScan(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  Measure Run() {
    if (size_ < 8 + 32) return Fail(Verdict::kDamaged);
    const uint8_t* trailer = data_ + size_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objects_ = Uint(trailer + 8, 8);
    uint64_t root = Uint(trailer + 16, 8);
    offsetTable_ = Uint(trailer + 24, 8);
    if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8) {
      return Fail(Verdict::kDamaged);
    }
    uint64_t tableEnd = size_ - 32;
    if (objects_ == 0 || root >= objects_ || offsetTable_ < 8 || offsetTable_ > tableEnd ||
        objects_ > (tableEnd - offsetTable_) / offsetSize_) {
      return Fail(Verdict::kDamaged);
    }
    Verdict v = Visit(root, false);
    while (v == Verdict::kWithin && depth_ > 0) {
      Frame& top = frames_[depth_ - 1];
      if (top.next == top.children) {
        --depth_;
        continue;
      }
      uint64_t ref = Uint(data_ + top.refs + top.next * refSize_, refSize_);
      bool isKey = top.keys > top.next;
      ++top.next;
      v = Visit(ref, isKey);
    }
    return Fail(v);
  }

 private:
  struct Frame {
    uint64_t index = 0;
    uint64_t refs = 0;      // offset of the first reference
    uint64_t children = 0;  // references to follow
    uint64_t keys = 0;      // the first this many are dictionary keys
    uint64_t next = 0;
  };

  Measure Fail(Verdict v) {
    measure_.verdict = v;
    return measure_;
  }

  static uint64_t Uint(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }

  // Whether n bytes from at lie among the objects (before the offset table).
  bool Fits(uint64_t at, uint64_t n) const { return at <= offsetTable_ && n <= offsetTable_ - at; }

  // The size of a sized object whose marker is at at; *body is where its
  // contents start.
  bool Length(uint64_t at, uint64_t* length, uint64_t* body) const {
    uint8_t low = data_[at] & 0x0F;
    if (low != 0x0F) {
      *length = low;
      *body = at + 1;
      return true;
    }
    if (!Fits(at + 1, 1)) return false;
    uint8_t marker = data_[at + 1];
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return false;
    size_t bytes = size_t{1} << (marker & 0x0F);
    if (!Fits(at + 2, bytes)) return false;
    *length = Uint(data_ + at + 2, bytes);
    *body = at + 2 + bytes;
    return true;
  }

  Verdict Content(uint64_t bytes) {
    content_ += bytes;
    return content_ > PlistBounds::kMaxContentBytes ? Verdict::kTooLarge : Verdict::kWithin;
  }

  // libplist asserts (and so aborts the process) on a UTF-16 string that
  // holds a NUL unit; a lone surrogate has no UTF-8 form.
  bool ValidUtf16(uint64_t at, uint64_t units) const {
    for (uint64_t i = 0; i < units; ++i) {
      uint16_t unit = static_cast<uint16_t>(Uint(data_ + at + 2 * i, 2));
      if (unit == 0) return false;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 1 == units) return false;
        uint16_t low = static_cast<uint16_t>(Uint(data_ + at + 2 * (i + 1), 2));
        if (low < 0xDC00 || low > 0xDFFF) return false;
        ++i;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
      }
    }
    return true;
  }

  Verdict Visit(uint64_t index, bool isKey) {
    if (++measure_.nodes > PlistBounds::kMaxNodes) return Verdict::kTooManyNodes;
    if (index >= objects_) return Verdict::kDamaged;
    uint64_t at = Uint(data_ + offsetTable_ + index * offsetSize_, offsetSize_);
    if (at < 8 || !Fits(at, 1)) return Verdict::kDamaged;
    uint8_t type = data_[at] >> 4;
    uint8_t low = data_[at] & 0x0F;
    if (isKey && type != 0x5 && type != 0x6) return Verdict::kDamaged;
    uint64_t length = 0, body = 0;
    switch (type) {
      case 0x0:  // null, false, true
        return low == 0x0 || low == 0x8 || low == 0x9 ? Verdict::kWithin : Verdict::kDamaged;
      case 0x1:  // integer of 2^low bytes
        return low <= 4 && Fits(at + 1, uint64_t{1} << low) ? Verdict::kWithin : Verdict::kDamaged;
      case 0x2:  // real of 4 or 8 bytes
        return (low == 2 || low == 3) && Fits(at + 1, uint64_t{1} << low) ? Verdict::kWithin
                                                                           : Verdict::kDamaged;
      case 0x3:  // date
        return low == 3 && Fits(at + 1, 8) ? Verdict::kWithin : Verdict::kDamaged;
      case 0x8:  // UID of low + 1 bytes
        return low <= 7 && Fits(at + 1, low + 1) ? Verdict::kWithin : Verdict::kDamaged;
      case 0x4:  // data
      case 0x5:  // ASCII string
        if (!Length(at, &length, &body) || !Fits(body, length)) return Verdict::kDamaged;
        return Content(length);
      case 0x6:  // UTF-16 string: length in units; up to 3 bytes each as UTF-8
        if (!Length(at, &length, &body) || length > offsetTable_ / 2 || !Fits(body, length * 2) ||
            !ValidUtf16(body, length)) {
          return Verdict::kDamaged;
        }
        return Content(length * 3);
      case 0xA:  // array
      case 0xD: {  // dictionary: keys, then values
        if (!Length(at, &length, &body)) return Verdict::kDamaged;
        uint64_t children = type == 0xD ? length * 2 : length;
        if (length > offsetTable_ || children > offsetTable_ / refSize_ ||
            !Fits(body, children * refSize_)) {
          return Verdict::kDamaged;
        }
        if (depth_ + 1 > measure_.depth) measure_.depth = depth_ + 1;
        if (depth_ + 1 > PlistBounds::kMaxDepth) return Verdict::kTooDeep;
        for (size_t i = 0; i < depth_; ++i) {
          if (frames_[i].index == index) return Verdict::kCycle;
        }
        frames_[depth_++] = Frame{index, body, children, type == 0xD ? length : 0, 0};
        return Verdict::kWithin;
      }
      default:
        return Verdict::kDamaged;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t offsetSize_ = 0;
  size_t refSize_ = 0;
  uint64_t objects_ = 0;
  uint64_t offsetTable_ = 0;
  Measure measure_;
  uint64_t content_ = 0;
  Frame frames_[PlistBounds::kMaxDepth];
  size_t depth_ = 0;
};

}  // namespace

PlistBounds::Measure PlistBounds::Check(const void* data, size_t size) {
  Measure refused;
  if (data == nullptr || size == 0) return refused;
  if (size > kMaxBytes) {
    refused.verdict = Verdict::kTooLarge;
    return refused;
  }
  const char* bytes = static_cast<const char*>(data);
  if (size >= 8 && memcmp(bytes, "bplist00", 8) == 0) {
    return BinaryScan(reinterpret_cast<const uint8_t*>(bytes), size).Run();
  }
  return XmlScan(bytes, size).Run();
}

const char* PlistBounds::VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kWithin: return "within bounds";
    case Verdict::kTooLarge: return "too large";
    case Verdict::kTooDeep: return "nested too deep";
    case Verdict::kTooManyNodes: return "too many elements";
    case Verdict::kTooCostly: return "too many entities";
    case Verdict::kCycle: return "contains itself";
    case Verdict::kDamaged: return "damaged";
  }
  return "damaged";
}

}  // namespace platform
