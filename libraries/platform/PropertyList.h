#pragma once
// Property lists (XML or binary) through libplist, with ownership in RAII
// holders. Readers take any bytes: damaged input gives a null plist and an
// error text, never a crash.

#include <plist/plist.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
// Owns a plist node and everything under it.
using Plist = std::unique_ptr<void, PlistDeleter>;

// Files larger than this are refused rather than read into memory.
constexpr size_t kMaxPlistFileSize = 16 * 1024 * 1024;

// Parses XML or binary property-list bytes; null on failure, and for a
// document beyond PlistBounds (too deep, too many nodes, too costly).
Plist ParsePlist(const void* data, size_t size);
// Reads a property-list file; null with *error set when it is missing,
// unreadable, too large or damaged.
Plist ReadPlistFile(const std::string& path, std::string* error = nullptr);
// Serialises as XML.
std::string PlistToXml(plist_t node);
// Writes node as an XML property list to path atomically: a new file in the
// same folder, written, flushed and renamed over path. Never follows a link
// at path (the link itself is replaced). Returns false with *error set.
bool WritePlistFileAtomically(const std::string& path, plist_t node, mode_t mode,
                              std::string* error = nullptr);

// Lookups that return nothing when the node is missing or of another type.
plist_t DictItem(plist_t dict, const char* key);
std::optional<std::string> DictString(plist_t dict, const char* key);
std::optional<bool> DictBool(plist_t dict, const char* key);
std::optional<uint64_t> DictUInt(plist_t dict, const char* key);
std::optional<std::string> StringValue(plist_t node);
std::optional<std::vector<uint8_t>> DataValue(plist_t node);
bool IsDict(plist_t node);
bool IsArray(plist_t node);

// Builds nodes; the returned holder owns them until handed to a container.
Plist NewDict();
Plist NewArray();
Plist NewString(const std::string& value);
Plist NewBool(bool value);
Plist NewUInt(uint64_t value);
// Stores value under key, taking ownership (replaces any old value).
void DictSet(plist_t dict, const char* key, Plist value);
void ArrayAppend(plist_t array, Plist value);
// Deep copy.
Plist CopyPlist(plist_t node);
// Deep equality of two trees (both null: equal).
bool PlistEqual(plist_t a, plist_t b);

}  // namespace platform
