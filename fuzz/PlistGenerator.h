#pragma once
// Turns fuzz bytes into property lists of the shapes that hurt readers:
// deep nesting, wide containers, multi-megabyte flat dictionaries, entity-
// heavy text, comments, CDATA and document types, and binary lists with
// cycles, chains and shared objects referenced many times; and ELF files
// that carry such a list in their information section, with damaged
// headers. A few bytes of input can ask for a large shape; every output is
// at most kMaxGeneratedBytes, so each input's work stays bounded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzgen {

constexpr size_t kMaxGeneratedBytes = 4 * 1024 * 1024;

// Reads the fuzz input; past its end every read gives zeros.
class FuzzBytes {
 public:
  FuzzBytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
  uint64_t Uint(size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | Byte();
    return v;
  }
  std::string Text(size_t most) {
    size_t n = std::min<size_t>(Byte() % (most + 1), static_cast<size_t>(end_ - p_));
    std::string out(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return out;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Appends text count times, within the output bound; returns how often.
inline uint64_t Repeat(std::string* out, const std::string& text, uint64_t count) {
  if (text.empty()) return 0;
  uint64_t room = (kMaxGeneratedBytes - std::min(out->size(), kMaxGeneratedBytes)) / text.size();
  count = std::min(count, room);
  for (uint64_t i = 0; i < count; ++i) out->append(text);
  return count;
}

// A repetition count: 1 to 255 times 2^0 .. 2^16, so that most are small
// and a few bytes still reach millions.
inline uint64_t Scale(FuzzBytes& in) {
  uint64_t base = in.Byte();
  return (base << (in.Byte() % 17)) + 1;
}

// Levels open at any time; their closing tags must fit as well.
constexpr uint64_t kMaxOpenedAtOnce = 300000;

// ------------------------------------------------------------------ XML

inline std::string XmlPlist(FuzzBytes& in) {
  static const char* const kProlog[] = {
      "",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//A//DTD PLIST 1.0//EN\" \"p.dtd\">\n",
      "<!DOCTYPE plist [ <!ENTITY e \"<array>\"> ]>\n",
      "<!-- <dict> -->\n<?pi \"?>\"?>",
  };
  static const char* const kTricky[] = {
      "<![CDATA[", "]]>", "<!--", "-->", "<?", "?>", "\"", "&", "&amp;", "&#x41;", "&#0;",
      "</", "/>", ">", "<", "<!DOCTYPE", "[", "]>", "<plist>", "</plist>", "<key>", "</key>",
  };
  static const char* const kLeaves[] = {
      "<true/>", "<false/>", "<integer>42</integer>", "<real>1.5</real>",
      "<date>2020-01-01T00:00:00Z</date>", "<data>AAEC</data>", "<string/>", "<dict/>", "<array/>",
  };
  std::string out = kProlog[in.Byte() % 5];
  out += "<plist version=\"1.0\">";
  std::vector<char> open;  // 'a' array, 'd' dictionary
  uint64_t keys = 0;
  // Levels that may still be opened, so that all closing tags fit too.
  auto room = [&] { return kMaxOpenedAtOnce - std::min<uint64_t>(open.size(), kMaxOpenedAtOnce); };
  auto key = [&] {
    if (!open.empty() && open.back() == 'd') out += "<key>k" + std::to_string(keys++) + "</key>";
  };
  while (!in.Empty() && out.size() < kMaxGeneratedBytes) {
    switch (in.Byte() % 10) {
      case 0: key(); out += "<array>"; open.push_back('a'); break;
      case 1: key(); out += "<dict>"; open.push_back('d'); break;
      case 2:
        if (!open.empty()) {
          out += open.back() == 'a' ? "</array>" : "</dict>";
          open.pop_back();
        }
        break;
      case 3: key(); out += kLeaves[in.Byte() % 9]; break;
      case 4: {  // text with whatever bytes, entities, comments or CDATA
        key();
        out += "<string>" + in.Text(24);
        uint8_t extra = in.Byte();
        if (extra & 1) out += "<![CDATA[" + in.Text(16) + "]]>";
        if (extra & 2) out += "<!--" + in.Text(16) + "-->";
        if (extra & 4) out += "&lt;&#x263A;&#66;";
        out += "</string>";
        break;
      }
      case 5: {  // a shape at scale, bounded by the output size
        uint64_t count = Scale(in);
        switch (in.Byte() % 6) {
          case 0:
            key();
            open.resize(open.size() + Repeat(&out, "<array>", std::min(count, room())), 'a');
            break;
          case 1:
            key();
            open.resize(open.size() + Repeat(&out, "<dict><key>k</key>", std::min(count, room() / 4)), 'd');
            break;
          case 2: {
            key();
            out += "<dict>";
            for (uint64_t i = 0; i < count && out.size() < kMaxGeneratedBytes; ++i) {
              out += "<key>k" + std::to_string(i) + "</key><true/>";
            }
            out += "</dict>";
            break;
          }
          case 3: key(); out += "<string>"; Repeat(&out, "&amp;", count); out += "</string>"; break;
          case 4: key(); out += "<array>"; Repeat(&out, "<true/>", count); out += "</array>"; break;
          case 5: Repeat(&out, "<!-- <array> -->", count); break;
        }
        break;
      }
      case 6: out += kTricky[in.Byte() % (sizeof kTricky / sizeof *kTricky)]; break;
      case 7: out += in.Text(8); break;
      case 8: out += " \t\r\n"[in.Byte() % 4]; break;
      case 9: key(); out += "<string><![CDATA[" + std::string(in.Byte() % 8, '<') + "</array>]]></string>"; break;
    }
  }
  bool close = in.Byte() % 8 != 7;  // past the input: closed
  for (size_t i = open.size(); close && i > 0; --i) out += open[i - 1] == 'a' ? "</array>" : "</dict>";
  if (close) out += "</plist>\n";
  return out;
}

// --------------------------------------------------------------- binary

inline void BigEndian(std::string* out, uint64_t value, size_t bytes) {
  for (size_t i = bytes; i > 0; --i) out->push_back(static_cast<char>(value >> (8 * (i - 1))));
}

// A marker with its size: in the low nibble, or an integer after it.
inline void Sized(std::string* out, uint8_t type, uint64_t size) {
  if (size < 15) {
    out->push_back(static_cast<char>((type << 4) | size));
  } else {
    out->push_back(static_cast<char>((type << 4) | 0x0F));
    out->push_back('\x13');
    BigEndian(out, size, 8);
  }
}

class BinaryBuilder {
 public:
  // An object: its bytes before the references, and the references.
  size_t Add(const std::string& head, const std::vector<uint64_t>& refs = {}) {
    objects_.push_back({heads_.size(), head.size(), refs_.size(), refs.size()});
    heads_ += head;
    refs_.insert(refs_.end(), refs.begin(), refs.end());
    return objects_.size() - 1;
  }
  size_t Count() const { return objects_.size(); }
  size_t Estimate() const { return heads_.size() + refs_.size() * 4 + objects_.size() * 4; }

  std::string Build(uint64_t root, uint8_t damage, uint64_t damageValue) const {
    uint64_t n = std::max<uint64_t>(objects_.size(), 1);
    size_t refSize = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : 4;
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const Object& o : objects_) {
      offsets.push_back(out.size());
      out.append(heads_, o.head, o.headSize);
      for (size_t i = 0; i < o.refCount; ++i) BigEndian(&out, refs_[o.ref + i] % n, refSize);
    }
    uint64_t table = out.size();
    for (uint64_t offset : offsets) BigEndian(&out, offset, 4);
    std::string trailer(6, '\0');
    trailer += '\x04';
    trailer += static_cast<char>(refSize);
    BigEndian(&trailer, objects_.size(), 8);
    BigEndian(&trailer, root % n, 8);
    BigEndian(&trailer, table, 8);
    // Now and then one trailer byte is damaged.
    if (damage < 32) trailer[damage] = static_cast<char>(damageValue);
    return out + trailer;
  }

 private:
  struct Object {
    size_t head, headSize, ref, refCount;
  };
  std::vector<Object> objects_;
  std::string heads_;
  std::vector<uint64_t> refs_;
};

inline std::string BinaryPlist(FuzzBytes& in) {
  BinaryBuilder b;
  while (!in.Empty() && b.Estimate() < kMaxGeneratedBytes) {
    std::string head;
    switch (in.Byte() % 10) {
      case 0: head = "\x11"; BigEndian(&head, in.Uint(2), 2); b.Add(head); break;
      case 1: {
        std::string text = in.Text(40);
        Sized(&head, 0x5, text.size());
        b.Add(head + text);
        break;
      }
      case 2: {  // UTF-16, NULs and surrogates included
        size_t units = in.Byte() % 8;
        Sized(&head, 0x6, units);
        for (size_t i = 0; i < units; ++i) BigEndian(&head, in.Uint(2), 2);
        b.Add(head);
        break;
      }
      case 3: case 4: {  // array or dictionary of references anywhere, itself included
        bool dict = in.Byte() & 1;
        size_t count = in.Byte() % 8;
        std::vector<uint64_t> refs;
        for (size_t i = 0; i < count * (dict ? 2 : 1); ++i) refs.push_back(in.Uint(2));
        Sized(&head, dict ? 0xD : 0xA, count);
        b.Add(head, refs);
        break;
      }
      case 5: {  // a chain: each array holds the next
        uint64_t length = std::min<uint64_t>(Scale(in), kMaxGeneratedBytes / 16);
        for (uint64_t i = 0; i < length; ++i) b.Add("\xA1", {b.Count() + 1});
        b.Add("\xA0");
        break;
      }
      case 6: {  // each level refers to the next twice
        uint64_t levels = in.Byte() % 64 + 1;
        for (uint64_t i = 0; i < levels; ++i) b.Add("\xA2", {b.Count() + 1, b.Count() + 1});
        b.Add("\x51x");
        break;
      }
      case 7: {  // one string of up to 1 MB referenced many times
        uint64_t size = Scale(in) % (1 << 20);
        uint64_t refs = std::min<uint64_t>(in.Uint(2) + 1, 60000);
        Sized(&head, 0xA, refs);
        b.Add(head, std::vector<uint64_t>(refs, b.Count() + 1));
        std::string text;
        Sized(&text, 0x5, size);
        text.append(size, 's');
        b.Add(text);
        break;
      }
      case 8: {
        static const char* const kScalars[] = {"\x08", "\x09", "\x00", "\x0F", "\x33", "\x23", "\x80", "\x14"};
        uint8_t pick = in.Byte() % 8;
        head.assign(kScalars[pick], 1);
        if (pick >= 4) head += std::string(pick == 7 ? 16 : 8, '\x01');
        b.Add(head);
        break;
      }
      case 9: {
        std::string data = in.Text(32);
        Sized(&head, 0x4, data.size());
        b.Add(head + data);
        break;
      }
    }
  }
  uint64_t root = in.Uint(2);
  uint8_t damage = in.Byte();
  return b.Build(root, damage, in.Byte());
}

// A list in either format, chosen by one byte.
inline std::string AnyPlist(FuzzBytes& in) {
  return in.Byte() & 1 ? BinaryPlist(in) : XmlPlist(in);
}

// ------------------------------------------------------------------ ELF

// A little-endian 64-bit ELF file with the sections
//   0 null, 1 ".shstrtab", 2 "__info_plist" (the generated list),
// and now and then one header or section-header field overwritten.
inline std::string ElfWithPlist(FuzzBytes& in) {
  uint8_t damage = in.Byte();
  uint64_t damageValue = in.Uint(8);
  std::string plist = AnyPlist(in);
  const std::string names("\0.shstrtab\0__info_plist\0", 24);
  std::string out(64, '\0');
  auto put = [&out](size_t at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
  };
  out.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
  size_t namesAt = out.size();
  out += names;
  size_t plistAt = out.size();
  out += plist;
  while (out.size() % 8) out += '\0';
  size_t table = out.size();
  out.append(3 * 64, '\0');
  put(40, table, 8);  // e_shoff
  put(58, 64, 2);     // e_shentsize
  put(60, 3, 2);      // e_shnum
  put(62, 1, 2);      // e_shstrndx
  put(table + 64 + 0, 1, 4);
  put(table + 64 + 4, 3, 4);
  put(table + 64 + 24, namesAt, 8);
  put(table + 64 + 32, names.size(), 8);
  put(table + 128 + 0, 11, 4);
  put(table + 128 + 4, 1, 4);
  put(table + 128 + 24, plistAt, 8);
  put(table + 128 + 32, plist.size(), 8);
  static const struct {
    size_t at, bytes;
  } kFields[] = {{40, 8}, {58, 2}, {60, 2}, {62, 2}, {4, 1}, {5, 1}};
  if (damage < 6) put(kFields[damage].at, damageValue, kFields[damage].bytes);
  if (damage >= 6 && damage < 12) put(table + 64 * (damage % 3) + (damage & 1 ? 24 : 32), damageValue, 8);
  return out;
}

}  // namespace fuzzgen
