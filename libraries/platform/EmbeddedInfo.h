#pragma once
// The information dictionary that an executable carries inside itself: an
// XML (or binary) property list in the ELF section "__info_plist". A tool
// that is no bundle identifies itself this way.
//
// The reader takes any bytes: a damaged, truncated or hostile file gives
// nothing, never a crash. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PropertyList.h"

namespace platform {

constexpr const char* kEmbeddedInfoSection = "__info_plist";
// Larger sections are not read.
constexpr size_t kMaxEmbeddedInfoSize = 1024 * 1024;

// The dictionary embedded in the ELF file at path; null when the file is no
// ELF file, has no such section, or the section holds no dictionary.
Plist EmbeddedInfoDictionary(const std::string& path);
// The same for an image already in memory.
Plist EmbeddedInfoDictionaryInImage(const uint8_t* data, size_t size);

}  // namespace platform
