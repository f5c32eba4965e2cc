#pragma once
// Machine-wide preference domains (any user, current host), kept as
// property-list files "/Library/Preferences/<domain>.plist". Values are
// plist nodes. Writes change an in-process copy of the domain; Synchronize
// writes it to disk atomically (and re-reads what others wrote). Each call
// is safe from any thread.

#include <string>

#include "platform/PropertyList.h"

namespace platform {

class Preferences {
 public:
  // The file that holds a domain.
  static std::string PathForDomain(const std::string& domain);

  // A copy of the value, or null when the domain or key is missing.
  static Plist CopyValue(const std::string& key, const std::string& domain);
  // Sets (value non-null) or removes (null) a key; call Synchronize to write.
  static void SetValue(const std::string& key, Plist value, const std::string& domain);
  // Writes pending changes and reloads; false when the file cannot be written.
  static bool Synchronize(const std::string& domain);
  // Removes every key of the domain and its file.
  static bool RemoveDomain(const std::string& domain);
};

}  // namespace platform
