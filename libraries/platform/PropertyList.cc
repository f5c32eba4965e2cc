/*
 * Wraps libplist's C calls so that nodes and buffers are freed by their owners. Bytes from memory
 * or from a file go through one gate, ParseWithinBounds, which checks size and structure before
 * libplist sees them. Writing goes the other way: the tree becomes XML text, then a temporary
 * file, then a rename over the target. Lookups return borrowed nodes or copied values, while the
 * builders return holders whose ownership passes to a container in DictSet or ArrayAppend.
 */
#include "platform/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/PlistBounds.h"
#include "platform/RegularFile.h"

namespace platform {
namespace {

// Callers may pass a null error when they don't want the text.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Reads errno, so it must run before another call can change it.
std::string Errno(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

// write may take fewer bytes than asked: of 100 bytes it may take 60, and the next round sends 40
// from data + 60. An interrupted call is simply repeated.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// libplist recurses per level and copies shared objects per reference: a
// document beyond the bounds is never handed to it (*verdict says why).
Plist ParseWithinBounds(const void* data, size_t size, PlistBounds::Verdict* verdict) {
  *verdict = PlistBounds::Verdict::kDamaged;
  // The size limit also keeps the casts to uint32_t below from cutting the length.
  if (data == nullptr || size == 0 || size > kMaxPlistFileSize) return nullptr;
  *verdict = PlistBounds::Check(data, size).verdict;
  if (*verdict != PlistBounds::Verdict::kWithin) return nullptr;
  plist_t root = nullptr;
  const char* bytes = static_cast<const char*>(data);
  if (plist_is_binary(bytes, static_cast<uint32_t>(size))) {
    plist_from_bin(bytes, static_cast<uint32_t>(size), &root);
  } else {
    // The XML reader wants text without embedded NULs.
    if (memchr(bytes, '\0', size) != nullptr) {
      *verdict = PlistBounds::Verdict::kDamaged;
      return nullptr;
    }
    plist_from_xml(bytes, static_cast<uint32_t>(size), &root);
  }
  // Bytes within the bounds can still be refused by libplist, which leaves root null.
  if (root == nullptr) *verdict = PlistBounds::Verdict::kDamaged;
  return Plist(root);
}

}  // namespace

Plist ParsePlist(const void* data, size_t size) {
  PlistBounds::Verdict verdict;
  return ParseWithinBounds(data, size, &verdict);
}

// An empty file reads well but fails in the parser, so it is reported as damaged. On success
// *error is left as it was.
Plist ReadPlistFile(const std::string& path, std::string* error) {
  std::string bytes;
  switch (ReadRegularFile(path, kMaxPlistFileSize, &bytes)) {
    case ReadFileStatus::kCannotOpen:
      SetError(error, Errno("cannot open", path));
      return nullptr;
    case ReadFileStatus::kNotRegular:
      SetError(error, "not a regular file: " + path);
      return nullptr;
    case ReadFileStatus::kTooLarge:
      SetError(error, "property list too large: " + path);
      return nullptr;
    case ReadFileStatus::kOK:
      break;
  }
  PlistBounds::Verdict verdict;
  Plist plist = ParseWithinBounds(bytes.data(), bytes.size(), &verdict);
  if (!plist) {
    // A damaged document has its own wording; another verdict supplies the middle of the sentence,
    // as in "property list nested too deep: <path>".
    SetError(error, verdict == PlistBounds::Verdict::kDamaged
                        ? "damaged property list: " + path
                        : std::string("property list ") + PlistBounds::VerdictText(verdict) + ": " + path);
  }
  return plist;
}

// Gives an empty string for a null node or a failed conversion, which WritePlistFileAtomically
// takes as failure. The buffer belongs to libplist and is copied before it is released.
std::string PlistToXml(plist_t node) {
  if (node == nullptr) return {};
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  std::string text;
  if (xml) {
    text.assign(xml, length);
    plist_to_xml_free(xml);
  }
  return text;
}

bool WritePlistFileAtomically(const std::string& path, plist_t node, mode_t mode,
                              std::string* error) {
  std::string xml = PlistToXml(node);
  if (xml.empty()) {
    SetError(error, "cannot serialise property list for " + path);
    return false;
  }
  // mkstemp creates the file with O_EXCL: a link planted at the temporary
  // name is never followed, and rename() replaces a link at path itself
  // instead of writing through it.
  std::string temp = path + ".XXXXXX";
  // mkostemp writes the chosen name into temp, which the later steps use. The file lies beside
  // path because rename cannot cross file systems.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetError(error, Errno("cannot create", temp));
    return false;
  }
  // fchmod sets the exact mode, which the umask does not narrow. fsync comes before the rename so
  // that path does not come to name a file whose data has not reached the disk.
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, xml.data(), xml.size()) && fsync(fd) == 0;
  if (!ok) SetError(error, Errno("cannot write", temp));
  // close runs in either case, but its error is reported only if nothing failed before, so the
  // first reason is kept.
  if (close(fd) != 0 && ok) {
    ok = false;
    SetError(error, Errno("cannot write", temp));
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    SetError(error, Errno("cannot replace", path));
  }
  // After any failure the temporary file goes and path still names what it named before.
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool IsDict(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }
bool IsArray(plist_t node) { return node && plist_get_node_type(node) == PLIST_ARRAY; }

// The node returned still belongs to dict: don't free it, and don't use it after dict is gone.
plist_t DictItem(plist_t dict, const char* key) {
  if (!IsDict(dict) || key == nullptr) return nullptr;
  return plist_dict_get_item(dict, key);
}

// libplist hands out its own allocated copy of the text, which is freed here once it is in the
// string.
std::optional<std::string> StringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string text(value);
  free(value);
  return text;
}

// An empty data node gives an empty vector, which differs from nullopt for a missing node or
// another type.
std::optional<std::vector<uint8_t>> DataValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
  char* value = nullptr;
  uint64_t length = 0;
  plist_get_data_val(node, &value, &length);
  std::vector<uint8_t> bytes;
  if (value) {
    bytes.assign(value, value + length);
    free(value);
  }
  return bytes;
}

std::optional<std::string> DictString(plist_t dict, const char* key) {
  return StringValue(DictItem(dict, key));
}

// Nullopt keeps a missing key apart from a stored false. An integer 1 is not taken as true.
std::optional<bool> DictBool(plist_t dict, const char* key) {
  plist_t node = DictItem(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
  uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

std::optional<uint64_t> DictUInt(plist_t dict, const char* key) {
  plist_t node = DictItem(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  return value;
}

Plist NewDict() { return Plist(plist_new_dict()); }
Plist NewArray() { return Plist(plist_new_array()); }
Plist NewString(const std::string& value) { return Plist(plist_new_string(value.c_str())); }
Plist NewBool(bool value) { return Plist(plist_new_bool(value ? 1 : 0)); }
Plist NewUInt(uint64_t value) { return Plist(plist_new_uint(value)); }

// release() hands the node to the dictionary, which frees it from then on. When dict is no
// dictionary, value is still held and is freed on return.
void DictSet(plist_t dict, const char* key, Plist value) {
  if (!IsDict(dict) || !value) return;
  plist_dict_set_item(dict, key, value.release());
}

void ArrayAppend(plist_t array, Plist value) {
  if (!IsArray(array) || !value) return;
  plist_array_append_item(array, value.release());
}

Plist CopyPlist(plist_t node) { return Plist(node ? plist_copy(node) : nullptr); }

// Compares types first, then contents, calling itself for children. Order counts in arrays but not
// in dictionaries: [1, 2] differs from [2, 1].
bool PlistEqual(plist_t a, plist_t b) {
  if (a == nullptr || b == nullptr) return a == b;
  plist_type type = plist_get_node_type(a);
  if (type != plist_get_node_type(b)) return false;
  switch (type) {
    case PLIST_DICT: {
      // With equal sizes and unique keys, finding each key of a in b with an equal value is
      // enough; b cannot hold an extra one.
      if (plist_dict_get_size(a) != plist_dict_get_size(b)) return false;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(a, &iter);
      bool equal = true;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(a, iter, &key, &value);
        if (!key) break;
        // A key that b lacks gives null, which is unequal to the value from a. After a mismatch
        // the loop goes on only to free the remaining keys.
        if (equal && !PlistEqual(value, plist_dict_get_item(b, key))) equal = false;
        free(key);
      }
      free(iter);
      return equal;
    }
    case PLIST_ARRAY: {
      uint32_t n = plist_array_get_size(a);
      if (n != plist_array_get_size(b)) return false;
      for (uint32_t i = 0; i < n; i++) {
        if (!PlistEqual(plist_array_get_item(a, i), plist_array_get_item(b, i))) return false;
      }
      return true;
    }
    default:
      // libplist returns nonzero here for equal values, unlike strcmp.
      return plist_compare_node_value(a, b) != 0;
  }
}

}  // namespace platform
