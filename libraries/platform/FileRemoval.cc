/*
 * Removes a file, link or folder tree depth first, working from open folder descriptors instead of
 * full paths. Both removal entry points check the path, open the folder that holds the item and
 * hand the last component to RemoveAt. RemoveAt and EmptyFolder then call each other, one level
 * deeper each round, until a folder has been emptied and can be unlinked. One Failure travels
 * through the whole walk and keeps the first error while the remaining entries are still tried.
 */
#include "platform/FileRemoval.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace platform {
namespace {

// Deeper trees than this are not descended into: each level holds one open
// descriptor.
constexpr int kMaxDepth = 256;

// Keeps the first error only, since later ones can be its consequences: a folder in which one
// entry could not be deleted then fails with ENOTEMPTY itself.
struct Failure {
  int error = 0;
  std::string where;
  void Note(int e, const std::string& path) {
    if (error == 0) {
      error = e;
      where = path;
    }
  }
};

void RemoveAt(int dirfd, const char* name, const std::string& shown, int depth, Failure* failure);

// Empties the folder open at fd (which this call closes).
void EmptyFolder(int fd, const std::string& shown, int depth, Failure* failure) {
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    failure->Note(errno, shown);
    close(fd);
    return;
  }
  // Collect the names first: removing entries while readdir walks the same
  // stream may skip some of them.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // has to be zero beforehand.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  if (errno != 0) failure->Note(errno, shown);
  for (const std::string& name : names) {
    RemoveAt(dirfd(dir), name.c_str(), shown + "/" + name, depth + 1, failure);
  }
  closedir(dir);
}

// shown serves error messages alone; lookups use name relative to dirfd, which stays the caller's
// to close.
void RemoveAt(int dirfd, const char* name, const std::string& shown, int depth, Failure* failure) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    failure->Note(errno, shown);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaxDepth) {
      failure->Note(ELOOP, shown);
      return;
    }
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      failure->Note(errno, shown);
      return;
    }
    // Device and inode together identify a folder, so a match means that the folder opened is the
    // one fstatat looked at.
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      // Replaced between the look and the open: leave it alone.
      failure->Note(EBUSY, shown);
      close(fd);
      return;
    }
    EmptyFolder(fd, shown, depth, failure);
    // Tried even if something inside stayed: the call then fails too, and Note keeps the earlier
    // error.
    if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0) failure->Note(errno, shown);
  } else if (unlinkat(dirfd, name, 0) != 0) {
    failure->Note(errno, shown);
  }
}

bool Report(const Failure& failure, std::string* error, int* error_number) {
  if (failure.error == 0) return true;
  if (error) *error = failure.where + ": " + strerror(failure.error);
  if (error_number) *error_number = failure.error;
  return false;
}

bool Refuse(int e, const std::string& path, std::string* error, int* error_number) {
  Failure failure;
  failure.Note(e, path);
  return Report(failure, error, error_number);
}

// Splits a path at "/", dropping empty components.
std::vector<std::string> Components(const std::string& path) {
  // "//a/b/" gives "a" and "b": two slashes in a row, or one at either end, leave end == start and
  // add nothing.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool FileRemoval::RemoveItem(const std::string& path, std::string* error, int* error_number) {
  std::vector<std::string> parts = Components(path);
  if (parts.empty() || parts.back() == "." || parts.back() == "..") {
    return Refuse(EINVAL, path, error, error_number);
  }
  std::string parent;
  // For "a/b//" the last character that is no slash is at 2 and the slash before it at 1, so the
  // parent is "a". For "/x" the parent comes out empty and becomes "/".
  size_t slash = path.find_last_not_of('/');
  slash = path.rfind('/', slash);
  if (slash == std::string::npos) {
    parent = ".";
  } else {
    parent = path.substr(0, slash);
    if (parent.empty()) parent = "/";
  }
  int dirfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return Refuse(errno, path, error, error_number);
  Failure failure;
  RemoveAt(dirfd, parts.back().c_str(), path, 0, &failure);
  close(dirfd);
  return Report(failure, error, error_number);
}

bool FileRemoval::RemoveItemWithoutLinks(const std::string& path, std::string* error,
                                         int* error_number) {
  if (path.empty() || path[0] != '/') return Refuse(EINVAL, path, error, error_number);
  std::vector<std::string> parts = Components(path);
  if (parts.empty()) return Refuse(EINVAL, path, error, error_number);
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return Refuse(EINVAL, path, error, error_number);
  }
  int dirfd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return Refuse(errno, path, error, error_number);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = openat(dirfd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may overwrite errno, so the result of openat is saved first.
    int e = errno;
    close(dirfd);
    if (next < 0) return Refuse(e, path, error, error_number);
    dirfd = next;
  }
  Failure failure;
  RemoveAt(dirfd, parts.back().c_str(), path, 0, &failure);
  close(dirfd);
  return Report(failure, error, error_number);
}

bool FileRemoval::ItemExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace platform
