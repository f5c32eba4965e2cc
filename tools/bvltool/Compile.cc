// bvltool compile SOURCE.txt OUT.bvl [--type black|white] [--date DATE]
//
// Source format, one item a line; '#' starts a comment:
//
//   domain NAME [http=CAT] [https=CAT] [nosub] [https-nosub]
//   www [http=CAT] [https=CAT] [nosub] [https-nosub]
//   path KIND TEXT CAT [sub] [www]
//
// NAME is the host key text (e.g. example.com); "www" and "path" lines
// belong to the domain above them. CAT is 0 to 16382 or "none". nosub: the
// http category does not apply to subdomains; https-nosub: the same for
// https. KIND is plain, query or fragment; TEXT is the path key text
// (a/b, a/b?q=1, a/b#top); sub: the path applies to longer paths below it;
// www: the path is for the www form of the host. A NAME or TEXT written as
// key:<20 hex digits> is a key given directly.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Commands.h"
#include "bvl/Writer.h"
#include "jni/bv_file.h"

namespace bvltool {
namespace {

struct SourcePath {
  uint8_t key[10];
  bvl::BvlPath::Flags flags;
};

struct SourceDomain {
  uint8_t key[10];
  bvl::BvlFlags first, second, wwwFirst, wwwSecond;
  std::vector<SourcePath> paths;
};

bool ParseCategory(const std::string& s, uint16_t& category) {
  if (s == "none") {
    category = bvl::kCategoryNone;
    return true;
  }
  char* end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, 10);
  if (s.empty() || *end || v > 0x3FFE) return false;
  category = uint16_t(v);
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Options of a domain or www line: http=, https=, nosub, https-nosub.
bool ParseWordOptions(const std::vector<std::string>& words, size_t from, bvl::BvlFlags& first,
                      bvl::BvlFlags& second, std::string& error) {
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.rfind("http=", 0) == 0) {
      if (!ParseCategory(w.substr(5), first.category)) return error = "bad category in " + w, false;
    } else if (w.rfind("https=", 0) == 0) {
      if (!ParseCategory(w.substr(6), second.category)) return error = "bad category in " + w, false;
    } else if (w == "nosub") {
      first.subdomain = 1;
    } else if (w == "https-nosub") {
      second.subdomain = 1;
    } else {
      return error = "unknown option " + w, false;
    }
  }
  return true;
}

bool ParseSource(FILE* in, std::vector<SourceDomain>& domains, std::string& error) {
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  unsigned lineNumber = 0;
  bool ok = true;
  while (ok && (n = getline(&line, &capacity, in)) >= 0) {
    ++lineNumber;
    std::string text(line, size_t(n));
    size_t hash = text.find('#');
    // '#' begins a comment only at the start of a word (fragment keys hold '#').
    while (hash != std::string::npos && hash > 0 && text[hash - 1] != ' ' && text[hash - 1] != '\t')
      hash = text.find('#', hash + 1);
    if (hash != std::string::npos) text.resize(hash);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::vector<std::string> words = Words(text);
    if (words.empty()) continue;
    std::string why;
    if (words[0] == "domain") {
      if (words.size() < 2) {
        why = "domain needs a name";
      } else {
        SourceDomain d;
        if (!KeyOf(words[1], d.key)) why = "bad key " + words[1];
        else if (ParseWordOptions(words, 2, d.first, d.second, why)) domains.push_back(std::move(d));
      }
    } else if (words[0] == "www") {
      if (domains.empty()) why = "www before any domain";
      else ParseWordOptions(words, 1, domains.back().wwwFirst, domains.back().wwwSecond, why);
    } else if (words[0] == "path") {
      SourcePath p;
      if (domains.empty()) {
        why = "path before any domain";
      } else if (words.size() < 4) {
        why = "path needs KIND TEXT CATEGORY";
      } else if (words[1] != "plain" && words[1] != "query" && words[1] != "fragment") {
        why = "unknown path kind " + words[1];
      } else if (!KeyOf(words[2], p.key)) {
        why = "bad key " + words[2];
      } else if (!ParseCategory(words[3], p.flags.category)) {
        why = "bad category " + words[3];
      } else {
        if (words[1] == "query") p.flags.kind = bvl::BvlPath::Flags::kQueryKind;
        if (words[1] == "fragment") p.flags.kind = bvl::BvlPath::Flags::kFragmentKind;
        for (size_t i = 4; i < words.size() && why.empty(); ++i) {
          if (words[i] == "sub") p.flags.subPaths = 1;
          else if (words[i] == "www") p.flags.www = 1;
          else why = "unknown option " + words[i];
        }
        if (why.empty()) domains.back().paths.push_back(p);
      }
    } else {
      why = "unknown line kind " + words[0];
    }
    if (!why.empty()) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      ok = false;
    }
  }
  free(line);
  return ok;
}

void WritePass(bvl::Writer* writer, const std::vector<SourceDomain>& domains) {
  for (const SourceDomain& d : domains) {
    writer->StartDomain(bvl::BvlDigest(d.key));
    writer->SetDomainFlags(d.first, d.second);
    writer->SetWWWFlags(d.wwwFirst, d.wwwSecond);
    for (const SourcePath& p : d.paths) writer->AddPath(bvl::BvlDigest(p.key), p.flags);
    writer->EndDomain();
  }
}

}  // namespace

int CompileCommand(int argc, char** argv) {
  const char* source = nullptr;
  const char* out = nullptr;
  BVBaseType type = kBVBaseTypeBlack;
  double date = double(time(nullptr));
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--type" && i + 1 < argc) {
      std::string t = argv[++i];
      if (t == "black") type = kBVBaseTypeBlack;
      else if (t == "white") type = kBVBaseTypeWhite;
      else return Fail("unknown list type %s (black or white)", t.c_str()), 2;
    } else if (a == "--date" && i + 1 < argc) {
      if (!ParseDate(argv[++i], date)) return Fail("bad date %s", argv[i]), 2;
    } else if (!source) {
      source = argv[i];
    } else if (!out) {
      out = argv[i];
    } else {
      return Fail("usage: bvltool compile SOURCE.txt OUT.bvl [--type black|white] [--date DATE]"), 2;
    }
  }
  if (!source || !out) return Fail("usage: bvltool compile SOURCE.txt OUT.bvl [--type black|white] [--date DATE]"), 2;

  FILE* in = strcmp(source, "-") ? fopen(source, "r") : stdin;
  if (!in) return Fail("%s: %s", source, strerror(errno)), 1;
  std::vector<SourceDomain> domains;
  std::string error;
  bool parsed = ParseSource(in, domains, error);
  if (in != stdin) fclose(in);
  if (!parsed) return Fail("%s: %s", source, error.c_str()), 1;

  // Two records with one key: the reader would only ever find the first.
  std::vector<const SourceDomain*> sorted;
  for (const SourceDomain& d : domains) sorted.push_back(&d);
  std::sort(sorted.begin(), sorted.end(),
            [](const SourceDomain* a, const SourceDomain* b) { return memcmp(a->key, b->key, 10) < 0; });
  for (size_t i = 1; i < sorted.size(); ++i)
    if (!memcmp(sorted[i - 1]->key, sorted[i]->key, 10))
      return Fail("%s: domain key %s appears twice", source, Hex(sorted[i]->key, 10).c_str()), 1;
  if (domains.empty()) return Fail("%s: no domains (a list needs at least one)", source), 1;

  // Written next to the target and renamed into place, so that a reader
  // never sees half a list.
  std::string folder = out;
  char* folderBuffer = folder.data();
  const char* dir = bv_dirname(folderBuffer);
  char* tempPath = nullptr;
  int fd = bv_mkstemp(dir, &tempPath);
  if (fd <= 0) return Fail("cannot create a temporary file in %s", dir), 1;
  fchmod(fd, 0644);
  bvl::Writer* writer = nullptr;
  try {
    writer = bvl::Writer::WithFile(fd, type, uint32_t(domains.size()));
    WritePass(writer, domains);
    writer->FinalizeIndex(date);
    WritePass(writer, domains);
    writer->Finalize();
    writer->Release();
    writer = nullptr;
    if (fsync(fd) != 0 || close(fd) != 0) throw CXX::SystemError(std::string("write: ") + strerror(errno));
    fd = -1;
    if (rename(tempPath, out) != 0) throw CXX::SystemError(std::string("rename: ") + strerror(errno));
  } catch (const std::exception& e) {
    if (writer) writer->Release();
    if (fd >= 0) close(fd);
    unlink(tempPath);
    free(tempPath);
    return Fail("%s: %s", out, e.what()), 1;
  }
  free(tempPath);
  return 0;
}

}  // namespace bvltool
