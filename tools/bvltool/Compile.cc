// bvltool compile SOURCE OUT.bvl [--format F] [--category C]... [--type T]
//                 [--date DATE] [--lenient]
//
// Builds a list file from a source list. Every entry is brought to the key
// text the check derives for it, or refused with its file and line: a list
// that compiles matches what its source says. The source format is
// described in tools/README.md.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Commands.h"
#include "ListSource.h"
#include "SourceFormats.h"
#include "bvl/Writer.h"
#include "jni/bv_file.h"

namespace bvltool {
namespace {

const char kUsage[] =
    "usage: bvltool compile SOURCE OUT.bvl [--format source|hosts|domains|squidguard]\n"
    "         [--category N | --category NAME=N ...] [--type black|white] [--date DATE] [--lenient]";

// Monotonic time has no relation to the calendar; only the difference of two calls means anything.
// Changes to the system clock do not distort the run time that is printed.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Feeds the records to the writer in the order of the vector. WriteList calls this twice, so it
// must stay free of side effects on the records: both passes have to deliver the same sequence.
void WritePass(bvl::Writer* writer, const std::vector<const SourceRecord*>& records) {
  for (const SourceRecord* record : records) {
    const SourceRecord& r = *record;
    writer->StartDomain(bvl::BvlDigest(r.key));
    writer->SetDomainFlags(r.first, r.second);
    writer->SetWWWFlags(r.wwwFirst, r.wwwSecond);
    for (const SourcePath& p : r.paths) writer->AddPath(bvl::BvlDigest(p.key), p.flags);
    writer->EndDomain();
  }
}

// Written next to the target and renamed into place, so that a reader
// never sees half a list. False (reported) on failure; nothing is left.
bool WriteList(const char* out, BVBaseType type, double date, const std::vector<const SourceRecord*>& records,
               uint64_t& bytes) {
  // bv_dirname is given a writable copy, so the caller's path stays untouched. The temporary file
  // goes into the target's own folder because rename cannot move a file across file systems.
  std::string folder = out;
  const char* dir = bv_dirname(folder.data());
  char* tempPath = nullptr;
  int fd = bv_mkstemp(dir, &tempPath);
  if (fd <= 0) return Fail("cannot create a temporary file in %s", Quote(dir).c_str()), false;
  // Lets other users read the finished list; the mode stays with the file through the rename.
  fchmod(fd, 0644);
  bvl::Writer* writer = nullptr;
  try {
    writer = bvl::Writer::WithFile(fd, type, uint32_t(records.size()));
    // The first pass comes before FinalizeIndex and the second after it, with the record count
    // fixed when the writer was made. Neither the vector nor the records may change between them.
    WritePass(writer, records);
    writer->FinalizeIndex(date);
    WritePass(writer, records);
    writer->Finalize();
    writer->Release();
    // Cleared so that the catch block does not release the writer a second time when a later step
    // throws.
    writer = nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0) bytes = uint64_t(st.st_size);
    // The data is forced to disk before the rename, so a crash cannot leave the target's name on a
    // list whose contents were never stored.
    if (fsync(fd) != 0 || close(fd) != 0) throw CXX::SystemError(std::string("write: ") + strerror(errno));
    // Marks the descriptor as closed, since a failing rename still goes through the catch block.
    fd = -1;
    if (rename(tempPath, out) != 0) throw CXX::SystemError(std::string("rename: ") + strerror(errno));
  } catch (const std::exception& e) {
    if (writer) writer->Release();
    if (fd >= 0) close(fd);
    // The rename is the last step that can fail, so a list that already stood at the target is
    // still intact here.
    unlink(tempPath);
    free(tempPath);
    return Fail("%s: %s", Quote(out).c_str(), e.what()), false;
  }
  // The rename has used up the temporary name; only the string is left to free.
  free(tempPath);
  return true;
}

}  // namespace

int CompileCommand(int argc, char** argv) {
  const char* source = nullptr;
  const char* out = nullptr;
  BVBaseType type = kBVBaseTypeBlack;
  double date = double(time(nullptr));
  bool lenient = false;
  FormatOptions format;
  std::vector<std::string> categories;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last matches none of the value branches and ends as
    // an unknown option.
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      return printf("%s\n", kUsage), 0;
    } else if (a == "--type" && hasValue) {
      const std::string t = argv[++i];
      if (t == "black") type = kBVBaseTypeBlack;
      else if (t == "white") type = kBVBaseTypeWhite;
      else return Fail("unknown list type %s (black or white)", Quote(t).c_str()), 2;
    } else if (a == "--date" && hasValue) {
      if (!ParseDate(argv[++i], date))
        return Fail("bad date %s (seconds since 1970 or YYYY-MM-DD[THH:MM:SS], UTC)", Quote(argv[i]).c_str()), 2;
    } else if (a == "--format" && hasValue) {
      const std::string f = argv[++i];
      if (f == "source") format.format = SourceFormat::kSource;
      else if (f == "hosts") format.format = SourceFormat::kHosts;
      else if (f == "domains") format.format = SourceFormat::kDomains;
      else if (f == "squidguard") format.format = SourceFormat::kSquidGuard;
      else return Fail("unknown format %s (source, hosts, domains or squidguard)", Quote(f).c_str()), 2;
    } else if (a == "--category" && hasValue) {
      // Kept as text for now: whether it means N or NAME=N depends on --format, which may come
      // later on the command line.
      categories.push_back(argv[++i]);
    } else if (a == "--lenient") {
      lenient = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail("unknown option %s\n%s", Quote(a).c_str(), kUsage), 2;
    } else if (!source) {
      source = argv[i];
    } else if (!out) {
      out = argv[i];
    } else {
      return Fail("%s", kUsage), 2;
    }
  }
  if (!source || !out) return Fail("%s", kUsage), 2;
  // WriteList replaces by rename, so an output that is a symbolic link to the source is accepted:
  // the link is replaced and the source survives.
  if (OverwritesInput(source, out, true))
    return Fail("%s is the source itself: name another file for the list", Quote(out).c_str()), 2;
  if (format.format == SourceFormat::kSquidGuard) {
    for (const std::string& c : categories) {
      // The text splits at the first '=': "ads=5" gives folder "ads" and category 5. A '/' is
      // refused, so the name is a single folder and not a path.
      const size_t eq = c.find('=');
      uint16_t n;
      if (eq == std::string::npos || eq == 0 || c.find('/') != std::string::npos ||
          !ParseCategory(c.substr(eq + 1), n))
        return Fail("bad --category %s (NAME=NUMBER for squidguard)", Quote(c).c_str()), 2;
      if (n == bvl::kCategoryNone) return Fail("%s: category none would list nothing", Quote(c).c_str()), 2;
      // Two categories for one folder would leave it open which one its entries get, so a repeat
      // is refused even when the numbers agree.
      for (const auto& folder : format.folders)
        if (folder.first == c.substr(0, eq))
          return Fail("folder %s given twice (one category a folder)", Quote(folder.first).c_str()), 2;
      format.folders.emplace_back(c.substr(0, eq), n);
    }
    if (format.folders.empty()) return Fail("squidguard needs --category NAME=NUMBER for each folder"), 2;
  } else if (format.format != SourceFormat::kSource) {
    // The hosts and domains formats take one category for the whole source, so a second one has no
    // place to go.
    if (categories.size() > 1) return Fail("--category given twice"), 2;
    if (!categories.empty() && !ParseCategory(categories[0], format.category))
      return Fail("bad --category %s (0 to 16382)", Quote(categories[0]).c_str()), 2;
    if (format.category == bvl::kCategoryNone) return Fail("--category none would list nothing"), 2;
  } else if (!categories.empty()) {
    return Fail("--category is for the hosts, domains and squidguard formats"), 2;
  }

  RouteLog(false);
  const double started = Now();
  ListSource list(lenient);
  if (!ReadSource(source, format, list)) return 1;
  // Finish comes after the last line is read and before the list is asked for failures, records or
  // counts.
  list.Finish();
  const std::string name = Quote(source);
  if (list.Failed()) {
    return Fail("%s: %u lines refused; no list written (--lenient skips them)", name.c_str(), list.Problems()), 1;
  }
  // A host whose every path line was skipped has nothing left to say.
  std::vector<const SourceRecord*> records;
  // The vector holds pointers into the list's own records, so the list must stay alive and
  // unchanged until WriteList has returned. A record is kept if its domain line or www line was
  // given or it has at least one path.
  for (const SourceRecord& r : list.Records())
    if (r.domainLine.Given() || r.wwwLine.Given() || !r.paths.empty()) records.push_back(&r);
  if (records.empty()) return Fail("%s: no domains (a list needs at least one)", name.c_str()), 1;
  uint64_t bytes = 0;
  // WriteList has already reported its failure, so only the status is left to return.
  if (!WriteList(out, type, date, records, bytes)) return 1;
  printf("%s: %zu domains, %zu paths, %u lines skipped, %llu bytes, %.2f s\n", Quote(out).c_str(), records.size(),
         list.PathCount(), list.Problems(), static_cast<unsigned long long>(bytes), Now() - started);
  return 0;
}

}  // namespace bvltool
