/*
 * Opens a plug-in bundle together with its string table and answers lookups of texts and images in
 * it. A folder that is not a bundle stops Open, while an unreadable table does not, so text
 * lookups then fall through to their fallbacks. An image path is returned only after
 * IsLoadableImage has checked the first bytes of the file.
 */
#include "PluginBundle.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace installer {

std::optional<PluginBundle> PluginBundle::Open(const std::string& path, std::string* error) {
  auto bundle = platform::Bundle::Open(path);
  if (!bundle) {
    if (error) *error = "not a bundle: " + path;
    return std::nullopt;
  }
  std::string tableError;
  auto strings = StringTable::Read(bundle->ResourcePath("Localizable.strings"), &tableError);
  // *error can be set although a bundle is returned, so callers must test the result and not the
  // message.
  if (!strings) {
    if (error) *error = tableError;
    strings = StringTable::Parse("");
  }
  return PluginBundle(std::move(*bundle), std::move(*strings));
}

std::string PluginBundle::LocalizedString(const std::string& key, const std::string* value) const {
  if (const std::string* text = strings_.Find(key)) return *text;
  if (value && !value->empty()) return *value;
  return key;
}

std::optional<std::string> PluginBundle::ImageResource(const std::string& name) const {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string path = bundle_.ResourcePath(name + ".png");
  if (IsLoadableImage(path)) return path;
  return std::nullopt;
}

bool IsLoadableImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Signature 8 bytes, chunk length 4, chunk type 4, width 4, height 4; a shorter file fails the
  // read.
  unsigned char head[24];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (memcmp(head, kSignature, 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0) return false;
  auto be32 = [](const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  return be32(head + 8) == 13 && be32(head + 16) != 0 && be32(head + 20) != 0;
}

}  // namespace installer
