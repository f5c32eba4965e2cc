#include "CVInstallSettingsFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool Fail(std::string* error, const std::string& what) {
  *error = what + ": " + strerror(errno);
  return false;
}

bool RemoveWhateverIsAt(const std::string& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || Fail(error, "cannot look at " + path);
  // rmdir removes only an empty folder; a planted folder with contents is
  // not ours to empty.
  int rc = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
  if (rc != 0 && errno != ENOENT) return Fail(error, "cannot remove what is at " + path);
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CVWriteInstallSettingsFile(const std::string& path, const std::string& bytes, std::string* error) {
  if (!RemoveWhateverIsAt(path, error)) return false;
  // O_EXCL: should anything have come back since, we fail rather than use it.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(error, "cannot create " + path);
  struct stat st;
  bool ok = fchmod(fd, 0600) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  if (!ok) Fail(error, "cannot make " + path + " ours alone");
  if (ok && !(WriteAll(fd, bytes) && fsync(fd) == 0)) ok = Fail(error, "cannot write " + path);
  if (close(fd) != 0 && ok) ok = Fail(error, "cannot write " + path);
  // The folder is sticky: nobody else can have replaced our file since.
  if (!ok) unlink(path.c_str());
  return ok;
}
