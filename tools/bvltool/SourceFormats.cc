/*
 * Turns text sources into calls on a ListSource: a FileReader hands out lines, and the reader of
 * the format strips the comment, splits the line into words and passes them on with the line's
 * origin. A bad line goes to Refuse and reading continues, while a file that cannot be opened or
 * read makes the result false. A true result therefore does not mean every line was accepted; the
 * list has to be asked as well. Category folders branch off early because they open several files
 * themselves.
 */
#include "SourceFormats.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Commands.h"

namespace bvltool {
namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave start equal to i, so no empty word is pushed and a blank line gives an
    // empty vector, which the readers test for.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// '#' begins a comment at the start of a word (fragment paths hold '#').
void DropWordComment(std::string& text) {
  size_t hash = text.find('#');
  // In "path fragment /a#b 5 #note" the first '#' follows a letter and is passed over; the second
  // follows a space and cuts the line. The hash > 0 test keeps text[hash - 1] in bounds and lets a
  // '#' in the first column drop the whole line.
  while (hash != std::string::npos && hash > 0 && text[hash - 1] != ' ' && text[hash - 1] != '\t')
    hash = text.find('#', hash + 1);
  if (hash != std::string::npos) text.resize(hash);
}

// Host names hold no '#': it begins a comment anywhere.
void DropComment(std::string& text) {
  size_t hash = text.find('#');
  if (hash != std::string::npos) text.resize(hash);
}

// Options of a domain or www line: http=, https=, nosub, https-nosub.
bool ParsePartOptions(const std::vector<std::string>& words, size_t from, PartOptions& options, std::string& why) {
  bool http = false, https = false;
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.compare(0, 5, "http=") == 0) {
      // The comma expression stores the reason and returns false; options may be partly filled by
      // then, so callers use them only on true.
      if (http) return why = "http= given twice", false;
      http = true;
      if (!ParseCategory(w.substr(5), options.first.category)) return why = "bad category in " + w, false;
    } else if (w.compare(0, 6, "https=") == 0) {
      if (https) return why = "https= given twice", false;
      https = true;
      if (!ParseCategory(w.substr(6), options.second.category)) return why = "bad category in " + w, false;
    } else if (w == "nosub") {
      options.first.subdomain = 1;
    } else if (w == "https-nosub") {
      options.second.subdomain = 1;
    } else {
      return why = "unknown option " + w, false;
    }
  }
  return true;
}

// Wraps one input with its name, line count and error state. Callers check Open() before the first
// Next(), and Failed() after the last, since Next() returns false both at the end and on a read
// error.
class FileReader {
 public:
  // Reads an open stream; the caller closes it.
  FileReader(FILE* in, const std::string& name, ListSource& list)
      : path_(name), list_(list), in_(in), owned_(false), file_(list.File(name)), reader_(in) {}
  FileReader(const std::string& path, ListSource& list) : path_(path), list_(list) {
    in_ = path == "-" ? stdin : fopen(path.c_str(), "r");
    const char* problem = nullptr;
    if (in_ && in_ != stdin) {
      // A device may never end (/dev/zero); pipes are sources like stdin.
      struct stat st;
      // Opening a directory for reading can succeed and fail only at the first read, so the type
      // is checked here. If fstat itself fails, the file is accepted.
      if (fstat(fileno(in_), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        problem = S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file";
      if (problem) {
        fclose(in_);
        in_ = nullptr;
      }
    }
    // A set problem means fopen worked, so errno would say nothing about the cause; it is used
    // only when the open itself failed.
    if (!in_) Fail("%s: %s", Quote(path).c_str(), problem ? problem : strerror(errno));
    file_ = list.File(path);
    reader_ = LineReader(in_);
  }
  ~FileReader() {
    if (in_ && owned_ && in_ != stdin) fclose(in_);
  }
  bool Open() const { return in_ != nullptr; }
  // The next line that is not too long; too long lines are refused.
  bool Next(std::string& line) {
    bool tooLong;
    // Loops rather than returns on a long line, so readers never see the cut text, yet the line
    // still counts in Number().
    while (reader_.Next(line, tooLong)) {
      list_.Tick(path_, reader_.Number());
      if (!tooLong) return true;
      list_.Refuse(Here(), "a line over 65536 bytes");
    }
    if (ferror(in_)) {
      Fail("%s: %s", Quote(path_).c_str(), strerror(errno));
      failed_ = true;
    }
    return false;
  }
  // Names the line last returned by Next(). The file name is held by the list, so origins stay
  // valid after this reader is gone.
  Origin Here() const { return Origin{file_, reader_.Number()}; }
  bool Failed() const { return failed_; }

 private:
  std::string path_;
  ListSource& list_;
  FILE* in_ = nullptr;
  bool owned_ = true;
  const std::string* file_ = nullptr;
  // A placeholder for the path constructor, which can build the real reader only once its body has
  // opened the file.
  LineReader reader_{nullptr};
  bool failed_ = false;
};

// State carries over from line to line: www and path lines apply to the latest domain line.
bool ReadOwnFormat(FileReader& in, ListSource& list) {
  std::string line;
  SourceRecord* current = nullptr;
  bool currentWWW = false;     // the domain was written "www.NAME"
  bool currentSkipped = false;  // its line was refused: lines below it go too
  while (in.Next(line)) {
    DropWordComment(line);
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    const Origin here = in.Here();
    std::string why;
    if (words[0] == "domain") {
      PartOptions options;
      // Set to refused beforehand, so each failing branch below leaves it that way and only a
      // successful AddDomain clears it. Without the reset, paths of a refused domain would land on
      // the domain before it.
      current = nullptr;
      currentSkipped = true;
      if (words.size() < 2) list.Refuse(here, "domain needs a name");
      else if (!ParsePartOptions(words, 2, options, why)) list.Refuse(here, why);
      else if ((current = list.AddDomain(here, words[1], options, &currentWWW))) currentSkipped = false;
      continue;
    }
    if (words[0] != "www" && words[0] != "path") {
      list.Refuse(here, "unknown line kind " + words[0]);
      continue;
    }
    if (currentSkipped) {
      list.Refuse(here, words[0] + " line of a refused domain");
      continue;
    }
    // Reached only before the first domain line: after one, either current is set or
    // currentSkipped is true.
    if (!current) {
      list.Refuse(here, words[0] + " before any domain");
      continue;
    }
    if (words[0] == "www") {
      PartOptions options;
      if (currentWWW) list.Refuse(here, "two entries for www." + current->name + ": the domain line names www already");
      else if (!ParsePartOptions(words, 1, options, why)) list.Refuse(here, why);
      else list.SetWWW(*current, here, options);
      continue;
    }
    bvl::BvlPath::Flags flags;
    PathKind kind = PathKind::kPlain;
    // The first reason stored in why wins, and later checks run only while it is empty. That also
    // keeps words[3] from being read on a short line. The kind is set twice, as the argument for
    // AddPath and in the flags, and both must agree.
    if (words.size() < 4) why = "path needs KIND TEXT CATEGORY";
    else if (words[1] == "query") kind = PathKind::kQuery, flags.kind = bvl::BvlPath::Flags::kQueryKind;
    else if (words[1] == "fragment") kind = PathKind::kFragment, flags.kind = bvl::BvlPath::Flags::kFragmentKind;
    else if (words[1] != "plain") why = "unknown path kind " + words[1];
    if (why.empty() && !ParseCategory(words[3], flags.category)) why = "bad category " + words[3];
    // The check passes over such a path as if it were not there.
    if (why.empty() && flags.category == bvl::kCategoryNone)
      why = "a path of category none has no effect (it exempts nothing: the host's category applies)";
    for (size_t i = 4; i < words.size() && why.empty(); ++i) {
      if (words[i] == "sub") flags.subPaths = 1;
      else if (words[i] == "www") flags.www = 1;
      else why = "unknown option " + words[i];
    }
    if (currentWWW) flags.www = 1;
    if (!why.empty()) list.Refuse(here, why);
    else list.AddPath(*current, here, kind, words[2], flags);
  }
  return !in.Failed();
}

// The buffer holds 16 bytes, enough for IPv6, the larger of the two forms.
bool IsAddress(const std::string& a) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, a.c_str(), bytes) == 1 || inet_pton(AF_INET6, a.c_str(), bytes) == 1;
}

// Compared as text, so another spelling such as "0:0:0:0:0:0:0:1" does not count and ReadHosts
// refuses its line.
bool IsBlockAddress(const std::string& a) { return a == "0.0.0.0" || a == "127.0.0.1" || a == "::" || a == "::1"; }

// Names of the machine itself that every hosts file carries.
bool IsLocalName(const std::string& name) {
  static const char* const kNames[] = {"localhost", "localhost.localdomain", "local", "broadcasthost",
                                       "ip6-localhost", "ip6-loopback", "ip6-localnet", "ip6-mcastprefix",
                                       "ip6-allnodes", "ip6-allrouters", "ip6-allhosts", "0.0.0.0"};
  for (const char* n : kNames)
    if (strcasecmp(name.c_str(), n) == 0) return true;
  return false;
}

PartOptions CategoryOptions(uint16_t category) {
  PartOptions options;
  options.first.category = category;
  return options;
}

bool ReadHosts(FileReader& in, ListSource& list, uint16_t category) {
  std::string line;
  while (in.Next(line)) {
    DropComment(line);
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    std::vector<std::string> names;
    for (size_t i = 1; i < words.size(); ++i)
      if (!IsLocalName(words[i])) names.push_back(words[i]);
    if (names.empty() && words.size() > 1) continue;  // "127.0.0.1 localhost" and its kin
    // With names empty here, the line is a single word: either a bare name, which suggests a plain
    // domain list, or a lone address.
    if (names.empty() && !IsAddress(words[0]))
      list.Refuse(in.Here(), "a name without an address (a hosts line is ADDRESS NAME...; --format domains reads "
                             "one name a line)");
    else if (names.empty()) list.Refuse(in.Here(), "an address without a name");
    else if (!IsBlockAddress(words[0]))
      list.Refuse(in.Here(), "address " + words[0] +
                                 " sends the names somewhere (a blocking line uses 0.0.0.0 or 127.0.0.1)");
    else
      for (const std::string& name : names) list.AddDomain(in.Here(), name, CategoryOptions(category));
  }
  return !in.Failed();
}

bool ReadDomains(FileReader& in, ListSource& list, uint16_t category) {
  std::string line;
  while (in.Next(line)) {
    DropComment(line);
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    if (words.size() > 1) list.Refuse(in.Here(), "more than one name on a line");
    else list.AddDomain(in.Here(), words[0], CategoryOptions(category));
  }
  return !in.Failed();
}

// A "urls" line, host and path: a path record of that host covering the
// paths below it, keyed as the check keys that URL's path.
void AddURLPath(ListSource& list, const Origin& here, const std::string& url, uint16_t category) {
  // "a.example/ads/x" splits into host "a.example" and path "/ads/x", which keeps its slash. Both
  // "a.example" and "a.example/" are refused, as neither has a path to match.
  const size_t slash = url.find('/');
  if (slash == std::string::npos || slash + 1 >= url.size()) {
    list.Refuse(here, "an empty path (list the host in domains)");
    return;
  }
  SourceRecord* record = list.RecordForPaths(here, url.substr(0, slash));
  if (!record) return;
  const std::string path = url.substr(slash);
  bvl::BvlPath::Flags flags;
  flags.category = category;
  flags.subPaths = 1;
  PathKind kind = PathKind::kPlain;
  if (path.find('?') != std::string::npos) kind = PathKind::kQuery, flags.kind = bvl::BvlPath::Flags::kQueryKind;
  list.AddPath(*record, here, kind, path, flags);
}

bool ReadSquidGuard(const std::string& folder, const FormatOptions& options, ListSource& list) {
  // Gathers failures over all folders instead of stopping, so one run reports every file that
  // cannot be read.
  bool ok = true;
  for (const auto& [name, category] : options.folders) {
    const std::string base = folder + "/" + name;
    {
      FileReader in(base + "/domains", list);
      if (!in.Open()) {
        ok = false;
        // A folder must have a domains file; without it, its urls file is not read either.
        continue;
      }
      // The call stands left of && so that it runs even when an earlier folder failed.
      ok = ReadDomains(in, list, category) && ok;
    }
    const std::string urls = base + "/urls";
    struct stat st;  // lstat: a link to a file that is gone is an error
    // Only a missing urls file is fine. Any other lstat error falls through to FileReader, which
    // tries the open and reports a failure.
    if (lstat(urls.c_str(), &st) != 0 && errno == ENOENT) continue;
    FileReader in(urls, list);
    if (!in.Open()) {
      ok = false;
      continue;
    }
      std::string line;
    while (in.Next(line)) {
      DropComment(line);
      std::vector<std::string> words = Words(line);
      if (words.empty()) continue;
      if (words.size() > 1) list.Refuse(in.Here(), "more than one URL on a line");
      else AddURLPath(list, in.Here(), words[0], category);
    }
    ok = !in.Failed() && ok;
  }
  return ok;
}

bool ReadLines(FileReader& in, const FormatOptions& options, ListSource& list) {
  switch (options.format) {
    case SourceFormat::kHosts: return ReadHosts(in, list, options.category);
    case SourceFormat::kDomains: return ReadDomains(in, list, options.category);
    // Folder sources do not belong here: ReadSource sends them to ReadSquidGuard first.
    default: return ReadOwnFormat(in, list);
  }
}

}  // namespace

bool ParseCategory(const std::string& s, uint16_t& category) {
  if (s == "none") {
    category = bvl::kCategoryNone;
    return true;
  }
  // Digits only, because strtoul would also take signs and leading blanks; five of them at most,
  // so the value cannot overflow. "16382" passes, "16383" is refused, and category stays untouched
  // on false.
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long v = strtoul(s.c_str(), nullptr, 10);
  if (v > 0x3FFE) return false;
  category = uint16_t(v);
  return true;
}

bool ReadSource(const std::string& path, const FormatOptions& options, ListSource& list) {
  if (options.format == SourceFormat::kSquidGuard) return ReadSquidGuard(path, options, list);
  FileReader in(path, list);
  if (!in.Open()) return false;
  return ReadLines(in, options, list);
}

bool ReadSourceStream(FILE* stream, const std::string& name, const FormatOptions& options, ListSource& list) {
  FileReader in(stream, name, list);
  return ReadLines(in, options, list);
}

}  // namespace bvltool
