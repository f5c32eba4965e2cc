#pragma once
// The plug-in's bundle as its code sees it: the bundle folder, its default
// string table (Resources/Localizable.strings) and its image resources.
// Thread-compatible.

#include <optional>
#include <string>

#include "StringTable.h"
#include "platform/Bundle.h"

namespace installer {

class PluginBundle {
 public:
  // Opens the bundle folder; nothing when it has no readable Info.plist.
  // A missing or damaged string table leaves the table empty.
  static std::optional<PluginBundle> Open(const std::string& path, std::string* error = nullptr);

  const platform::Bundle& bundle() const { return bundle_; }
  const std::string& path() const { return bundle_.path(); }

  // The text for key in the default table. When the key is missing: value
  // when it is given and not empty, else the key itself.
  std::string LocalizedString(const std::string& key, const std::string* value = nullptr) const;

  // The path of the image resource name (name.png, name.tiff or name.icns
  // in Resources) when the file exists and holds a decodable image header.
  std::optional<std::string> ImageResource(const std::string& name) const;

 private:
  PluginBundle(platform::Bundle bundle, StringTable strings)
      : bundle_(std::move(bundle)), strings_(std::move(strings)) {}
  platform::Bundle bundle_;
  StringTable strings_;
};

// Whether the file at path starts like a well-formed PNG image (signature
// and a non-empty IHDR chunk).
bool IsLoadableImage(const std::string& path);

}  // namespace installer
