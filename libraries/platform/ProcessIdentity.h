#pragma once
// Which application a running process is, judged by the files it really
// runs rather than by the names it shows.
//
// A child may run a program under a name of its own choosing: in a mount
// namespace of its own it can bind another file over an allowed bundle's
// executable, or start the dynamic loader with the program as argument, so
// that the executable is the loader. The identity therefore starts from
// the file the kernel mapped (its device and inode), and a bundle counts
// only when its executable, looked up in our own namespace without
// following links, is that very file. Everything below a bundle folder is
// opened one component at a time without following links, and only regular
// files are read: a child's links to files it may not read (or to devices)
// are never followed by a privileged reader.
//
// Identifying may block when the files sit on a file system whose server
// does not answer; callers that must not block run it on another thread.
// Thread-safe (no shared state).

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// A file by device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// One process pinned by a process descriptor: a signal reaches this
// process while it runs and nothing once it has ended, never a process
// that was given its pid later. Move-only.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // The process that has pid now; closed when there is none.
  static ProcessHandle Open(pid_t pid);
  // A handle of its own on the process of an existing descriptor.
  static ProcessHandle Duplicate(int pidfd);

  bool IsOpen() const { return fd_ >= 0; }
  // Sends sig; false when the process has ended or the handle is closed.
  bool Signal(int sig) const;
  // Whether the process has ended (a closed handle counts as ended).
  bool HasEnded() const;

 private:
  explicit ProcessHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What one process runs.
struct ProcessProgram {
  enum class Status {
    kIdentified,  // identifier holds the application's bundle identifier
    kNoApplication,
    kUnreadable,  // the process has gone or its files cannot be read
  };
  Status status = Status::kUnreadable;
  std::optional<std::string> identifier;
  FileId executable;  // the file the kernel started (/proc/<pid>/exe)
  // The executable is a loader (or a self-relocating program) that had not
  // mapped any program besides itself: it was judged as itself, and may
  // turn out to run another program when looked at again.
  bool mayLoadProgram = false;
};

// Judges the program that pid runs: the executable itself, or for the
// dynamic loader started as a program, the program it mapped. The program
// is an application when it carries its own information dictionary, or
// when it is the very file in a bundle's Contents/MacOS that its path
// names and the bundle's Info.plist has a CFBundleIdentifier.
ProcessProgram IdentifyProcessProgram(pid_t pid);

// Whether the open executable file is an ELF file that may map another
// program: position-independent (ET_DYN) without a loader of its own
// (PT_INTERP), as the dynamic loader and statically linked
// position-independent programs are. Reads a bounded part of any file.
bool ExecutableMayLoadAProgram(int fd);

// The file that pid's executable is, from one stat; nothing when the
// process has gone.
std::optional<FileId> ExecutableFileId(pid_t pid);

}  // namespace platform
