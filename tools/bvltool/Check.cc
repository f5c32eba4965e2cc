// bvltool check LIST [--echo] [--log]: URLs one a line on stdin, one result a
// line on stdout:
//   listed CATEGORY | not listed | invalid | not loaded
// With --echo each result follows its URL and a tab. Lines end at '\n'; a
// '\r' before it is dropped. Input and output are buffered in large blocks:
// this is the batch mode used to measure checks.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "bvl/URLList.h"

namespace bvltool {
namespace {

constexpr size_t kBlock = 1 << 20;

class Output {
 public:
  Output() : buffer_(kBlock) {}
  ~Output() { Flush(); }
  void Append(const char* s, size_t n) {
    if (used_ + n > buffer_.size()) {
      Flush();
      if (n > buffer_.size()) buffer_.resize(n);
    }
    memcpy(buffer_.data() + used_, s, n);
    used_ += n;
  }
  void Append(const char* s) { Append(s, strlen(s)); }
  bool Flush() {
    size_t done = 0;
    while (done < used_) {
      ssize_t n = write(STDOUT_FILENO, buffer_.data() + done, used_ - done);
      if (n <= 0) return used_ = 0, false;
      done += size_t(n);
    }
    used_ = 0;
    return true;
  }

 private:
  std::vector<char> buffer_;
  size_t used_ = 0;
};

// "listed N\n" with the category in decimal; formatting it by hand keeps
// snprintf's cost out of a batch of millions of checks.
void AppendListed(Output& out, unsigned category) {
  char text[16] = "listed ";
  char digits[8];
  size_t n = 0;
  do digits[n++] = char('0' + category % 10);
  while ((category /= 10) != 0);
  size_t used = 7;
  while (n) text[used++] = digits[--n];
  text[used++] = '\n';
  out.Append(text, used);
}

void AppendResult(Output& out, uint16_t r) {
  if (bvl::IsListed(r)) {
    AppendListed(out, unsigned(r & bvl::kCategoryMask));
  } else if (r == bvl::kResultNotListed) {
    out.Append("not listed\n", 11);
  } else if (r == bvl::kResultInvalidURL) {
    out.Append("invalid\n", 8);
  } else {
    out.Append("not loaded\n", 11);
  }
}

}  // namespace

std::string ResultText(uint16_t result) {
  if (bvl::IsListed(result)) return "listed " + std::to_string(result & bvl::kCategoryMask);
  if (result == bvl::kResultNotListed) return "not listed";
  if (result == bvl::kResultInvalidURL) return "invalid";
  return "not loaded";
}

int CheckCommand(int argc, char** argv) {
  static const char kUsage[] = "usage: bvltool check LIST [--echo] [--log]";
  const char* path = nullptr;
  bool echo = false, log = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return printf("%s\n", kUsage), 0;
    if (!strcmp(argv[i], "--echo")) echo = true;
    else if (!strcmp(argv[i], "--log")) log = true;
    else if (argv[i][0] == '-' && argv[i][1]) return Fail("unknown option %s\n%s", Quote(argv[i]).c_str(), kUsage), 2;
    else if (!path) path = argv[i];
    else return Fail("%s", kUsage), 2;
  }
  if (!path) return Fail("%s", kUsage), 2;
  RouteLog(log);
  const std::string name = Quote(path);
  const std::string problem = ListFileProblem(path);
  if (!problem.empty()) return Fail("%s: %s", name.c_str(), problem.c_str()), 1;
  bvl::URLList* opened = nullptr;
  try {
    opened = bvl::URLList::WithPath(path, 0, kBVBaseTypeNone);
  } catch (const std::exception& e) {
    return Fail("%s: %s", name.c_str(), e.what()), 1;
  }
  CXX::Ref<bvl::URLList> list = CXX::Ref<bvl::URLList>::Adopt(opened);

  Output out;
  std::vector<char> in(kBlock);
  size_t have = 0;
  bool eof = false;
  auto checkLine = [&](const char* line, size_t n) {
    if (n > 0 && line[n - 1] == '\r') --n;
    uint16_t r;
    try {
      r = list->CheckURL(line, n);
    } catch (const std::exception& e) {
      // A damaged record: reported like the engine does, as not loaded.
      if (log) fprintf(stderr, "damaged bvl file %s: %s\n", name.c_str(), e.what());
      r = bvl::kResultNotLoaded;
    }
    if (echo) {
      out.Append(line, n);
      out.Append("\t", 1);
    }
    AppendResult(out, r);
  };
  while (!eof || have > 0) {
    if (!eof && have < in.size()) {
      ssize_t n = read(STDIN_FILENO, in.data() + have, in.size() - have);
      if (n < 0) return Fail("stdin: %s", strerror(errno)), 1;
      if (n == 0) eof = true;
      have += size_t(n);
    }
    size_t start = 0;
    for (;;) {
      const char* nl = static_cast<const char*>(memchr(in.data() + start, '\n', have - start));
      if (!nl) break;
      checkLine(in.data() + start, size_t(nl - (in.data() + start)));
      start = size_t(nl - in.data()) + 1;
    }
    if (eof && start < have) {  // last line without '\n'
      checkLine(in.data() + start, have - start);
      start = have;
    }
    memmove(in.data(), in.data() + start, have - start);
    have -= start;
    if (have == in.size()) in.resize(in.size() * 2);  // a very long line
  }
  if (!out.Flush()) return Fail("standard output: %s", strerror(errno)), 1;
  return 0;
}

}  // namespace bvltool
