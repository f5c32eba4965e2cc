// bvltool SUBCOMMAND ARGS...: builds, shows and checks list files.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace bvltool {
namespace {

// Add a subcommand here and in Commands.h; its code goes in its own file.
const Command kCommands[] = {
    {"compile", "SOURCE OUT.bvl [--format F] [--category C]... [--type T] [--date DATE] [--lenient]",
     "build a list file from a source list (own format, hosts, domains, squidguard)", CompileCommand},
    {"dump", "LIST [--summary] [--source FILE]", "show a list file: header, bucket fill, records", DumpCommand},
    {"check", "LIST [--echo] [--log]", "check URLs from stdin, one a line; one result a line on stdout", CheckCommand},
    {"diff", "OLD NEW OUT.bvlp", "write the patch file that turns list OLD into list NEW", DiffCommand},
    {"patch", "LIST PATCH...", "apply patch files (oldest first) to a list file", PatchCommand},
    {"compare", "A B", "whether two lists give the same answer for every key", CompareCommand},
    {"explain", "LIST URL [--source FILE]", "the key texts one check looks up, and its answer", ExplainCommand},
};

int Usage(FILE* out) {
  fprintf(out, "usage: bvltool COMMAND ARGS...   (bvltool COMMAND --help for one command)\n\ncommands:\n");
  for (const Command& c : kCommands) fprintf(out, "  %-8s %s\n           %s\n", c.name, c.usage, c.summary);
  return out == stdout ? 0 : 2;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  if (!strcmp(argv[1], "help") || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) return Usage(stdout);
  for (const Command& c : kCommands) {
    if (!strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  }
  fprintf(stderr, "bvltool: unknown command \"%s\"\n", Quote(argv[1]).c_str());
  return Usage(stderr);
}

}  // namespace
}  // namespace bvltool

int main(int argc, char** argv) {
  const int status = bvltool::Run(argc, argv);
  // What a command printed is its answer: losing it is a failure.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    bvltool::Fail("standard output: %s", strerror(errno));
    return status ? status : 1;
  }
  return status;
}
