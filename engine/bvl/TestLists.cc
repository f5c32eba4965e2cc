/*
 * Builds list files for tests in two ways: WriteList drives the real Writer from a description,
 * while Header, the LE functions and WriteBytes put together raw bytes that need not form a valid
 * list. Both take their keys from Key, so a hand-made record and a written one agree on a name.
 * The rest gives tests a temporary folder and a record of log lines, which is kept in statics
 * shared by the whole process.
 */
#include "bvl/TestLists.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "bvl/BvlDigest.h"
#include "bvl/Writer.h"
#include "platform/Log.h"

namespace bvl::testing {

std::string Key(const std::string& text) {
  // The key is the start of the text's SHA-1. It may contain zero bytes, so the string is built
  // with an explicit length.
  Sha1 d = Sha1::Of(text.data(), text.size());
  return std::string(reinterpret_cast<const char*>(d.bytes), kKeySize);
}

BvlPath::Flags PathFlags(const TestPath& path) {
  // '#' is looked for first, so a text with both, such as "a?q#f", becomes a fragment key.
  uint8_t kind = path.text.find('#') != std::string::npos   ? BvlPath::Flags::kFragmentKind
                 : path.text.find('?') != std::string::npos ? BvlPath::Flags::kQueryKind
                                                            : 0;
  return BvlPath::Flags::Of(path.category, path.subPaths, kind, path.www);
}

void WriteList(const std::string& path, const std::vector<TestDomain>& domains, BVBaseType type, double date,
               uint32_t declaredCount) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // ~0u stands for the real number of domains; another value is passed on as it is, even if it
  // differs from what follows.
  uint32_t count = declaredCount == ~0u ? uint32_t(domains.size()) : declaredCount;
  Writer* writer = Writer::WithFile(fd, type, count);
  // Run once before FinalizeIndex and once after it, with identical input. Paths go to the writer
  // in the order given, sorted or not.
  auto pass = [&] {
    for (const TestDomain& d : domains) {
      std::string key = Key(d.name);
      writer->StartDomain(BvlDigest(reinterpret_cast<const uint8_t*>(key.data())));
      writer->SetDomainFlags(d.first, d.second);
      writer->SetWWWFlags(d.wwwFirst, d.wwwSecond);
      for (const TestPath& p : d.paths) {
        std::string pk = Key(p.text);
        writer->AddPath(BvlDigest(reinterpret_cast<const uint8_t*>(pk.data())), PathFlags(p));
      }
      writer->EndDomain();
    }
  };
  try {
    pass();
    writer->FinalizeIndex(date);
    pass();
    writer->Finalize();
  } catch (...) {
    // The writer works on fd, so it is released before the descriptor is closed, here and on the
    // normal way out.
    writer->Release();
    close(fd);
    throw;
  }
  writer->Release();
  close(fd);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Low byte first: 0x8001 becomes 01 80.
std::string LE16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }
std::string LE32(uint32_t v) { return LE16(uint16_t(v)) + LE16(uint16_t(v >> 16)); }
std::string LE64(uint64_t v) { return LE32(uint32_t(v)) + LE32(uint32_t(v >> 32)); }

// Makes 32 bytes. The domain count is stored before the bucket count, the reverse of the
// parameters.
std::string Header(uint32_t bucketCount, uint32_t domainCount, uint8_t type, int64_t date) {
  std::string h = "bvlf" + LE16(1) + std::string(1, char(type)) + std::string(1, '\0') + LE64(uint64_t(date)) +
                  LE32(domainCount) + LE32(bucketCount) + std::string(8, '\0');
  return h;
}

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bvltestXXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {
// Shared by all LogCapture objects: a new one clears the lines of an earlier one.
std::mutex sLogMutex;
std::vector<std::string> sLogLines;
}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> lock(sLogMutex);
    sLogLines.clear();
  }
  // The log calls the sink under its own lock: never take ours around it.
  platform::SetLogSink([](platform::LogLevel, const std::string& line) {
    std::lock_guard<std::mutex> lock(sLogMutex);
    sLogLines.push_back(line);
  });
}

LogCapture::~LogCapture() { platform::SetLogSink(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(sLogMutex);
  return sLogLines;
}

}  // namespace bvl::testing
