#pragma once
// The entries of a source list on their way to a list file: every record
// keyed as the check keys it, every entry with the file and line it came
// from, and every line that cannot match reported with that place.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "EntryForms.h"
#include "bvl/BvlTypes.h"

namespace bvltool {

struct Origin {
  const std::string* file = nullptr;
  unsigned line = 0;  // 0: not given by any line
  bool Given() const { return line != 0; }
  std::string Text() const;  // "FILE:LINE"
};

struct SourcePath {
  uint8_t key[10];
  bvl::BvlPath::Flags flags;
  std::string text;
  Origin origin;
};

struct SourceRecord {
  uint8_t key[10];
  std::string name;  // the host key text, or "key:" and the hex of a given key
  bool address = false;
  bvl::BvlFlags first, second, wwwFirst, wwwSecond;
  Origin domainLine, wwwLine;
  std::vector<SourcePath> paths;
};

// Options of a domain or www part as a line gives them.
struct PartOptions {
  bvl::BvlFlags first, second;
};

class ListSource {
 public:
  explicit ListSource(bool lenient) : lenient_(lenient) {}
  // Where refusals, warnings and progress go (default stderr, with progress).
  void SetReport(FILE* report, bool progress) {
    report_ = report;
    progress_ = progress;
  }

  // A file name kept for the origins that point to it.
  const std::string* File(const std::string& name);

  // Reports a line that is refused (or skipped with --lenient).
  void Refuse(const Origin& origin, const std::string& why);
  void Warn(const Origin& origin, const std::string& why);

  // A domain entry: "written" as the list maker wrote it. Returns the
  // record, or nullptr when the line was refused. A "www." name sets the
  // record's www part; wwwForm tells the caller so.
  SourceRecord* AddDomain(const Origin& origin, const std::string& written, const PartOptions& options,
                          bool* wwwForm = nullptr);
  // The record of a host for path entries only, created with no
  // category of its own when there is none yet; nullptr when refused.
  SourceRecord* RecordForPaths(const Origin& origin, const std::string& written, bool* wwwForm = nullptr);
  bool SetWWW(SourceRecord& record, const Origin& origin, const PartOptions& options);
  bool AddPath(SourceRecord& record, const Origin& origin, PathKind kind, const std::string& written,
               bvl::BvlPath::Flags flags);

  // Checks that need the whole source; call once after the last line.
  void Finish();
  // Calls after every line; shows progress on stderr for long sources.
  void Tick(const std::string& file, unsigned line);

  std::deque<SourceRecord>& Records() { return records_; }
  size_t PathCount() const { return pathCount_; }
  unsigned Problems() const { return problems_; }
  // True when no list may be written: a refused line without --lenient, or
  // a fault that skipping a line cannot mend.
  bool Failed() const { return forcedFailure_ || (!lenient_ && problems_ > 0); }
  bool Lenient() const { return lenient_; }
  // The record a key names, or nullptr.
  const SourceRecord* Find(const uint8_t key[10]) const;

 private:
  // The key text of a written host; false (reported) when refused.
  bool Host(const Origin& origin, const std::string& written, EntryHost& host);
  // The record of a key text, created when new; nullptr for a bad key.
  SourceRecord* Record(const Origin& origin, const std::string& text, bool address);

  bool lenient_;
  FILE* report_ = stderr;
  bool progress_ = true;
  unsigned problems_ = 0;
  bool forcedFailure_ = false;
  size_t pathCount_ = 0;
  std::deque<std::string> files_;
  std::deque<SourceRecord> records_;  // a deque: records keep their place
  std::unordered_map<std::string, size_t> byKey_;
  double started_ = -1, lastProgress_ = 0;
  unsigned long ticks_ = 0;
};

// Reads lines of at most kLineLimit bytes, without a leading byte order
// mark; a longer line is cut there and reported as too long, its rest skipped.
class LineReader {
 public:
  static constexpr size_t kLineLimit = 65536;
  explicit LineReader(FILE* in) : in_(in) {}
  // False at the end of the input.
  bool Next(std::string& line, bool& tooLong);
  unsigned Number() const { return number_; }

 private:
  FILE* in_;
  unsigned number_ = 0;
};

}  // namespace bvltool
