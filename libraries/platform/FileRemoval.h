#pragma once
// Permanent removal of files and folders with everything inside them.
//
// Removal never follows a symbolic link: a link met anywhere inside the
// tree, or as the item itself, is removed as a link and what it points to
// stays untouched. Folders are opened relative to their parent's descriptor
// with O_NOFOLLOW, so a folder swapped for a link while the tree is being
// removed is not entered either. Thread-compatible.

#include <string>

namespace platform {

class FileRemoval {
 public:
  // Removes the item at path (file, link, folder with its contents). The
  // folders leading to the item are looked up as usual; the item itself and
  // everything below it are never followed. Returns false with *error set
  // (errno in *error_number) when the item is missing or something in it
  // could not be removed; what could be removed is gone all the same.
  static bool RemoveItem(const std::string& path, std::string* error = nullptr,
                         int* error_number = nullptr);

  // Like RemoveItem, but for paths that come from outside: path must be
  // absolute, may not contain "." or ".." components, and no component of
  // it is followed when it is a link (each folder on the way is opened with
  // O_NOFOLLOW from "/"). A path that breaks these rules is refused
  // (EINVAL, or ENOTDIR for a link on the way) and nothing is touched.
  static bool RemoveItemWithoutLinks(const std::string& path, std::string* error = nullptr,
                                     int* error_number = nullptr);

  // Whether something (a link included, followed or not) exists at path.
  static bool ItemExists(const std::string& path);
};

}  // namespace platform
