#pragma once
// Readers of the source formats list makers have: our own source format,
// hosts files, plain domain lists and squidGuard-style category folders.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ListSource.h"

namespace bvltool {

enum class SourceFormat { kSource, kHosts, kDomains, kSquidGuard };

struct FormatOptions {
  SourceFormat format = SourceFormat::kSource;
  uint16_t category = 1;  // hosts and domains
  std::vector<std::pair<std::string, uint16_t>> folders;  // squidGuard: folder name, category
};

// A category, 0 to 16382, or "none".
bool ParseCategory(const std::string& text, uint16_t& category);

// Reads the source at path into list; false (reported on stderr) when a
// file cannot be read at all. Lines that cannot match are reported by list.
bool ReadSource(const std::string& path, const FormatOptions& options, ListSource& list);
// The same for one open stream of a line format (not squidguard), named
// name in messages.
bool ReadSourceStream(FILE* stream, const std::string& name, const FormatOptions& options, ListSource& list);

}  // namespace bvltool
