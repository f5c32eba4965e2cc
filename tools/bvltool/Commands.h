#pragma once
// bvltool: the maker's side of list files. Each subcommand lives in its own
// source file and is listed once in the table of main.cc.

#include <cstdint>
#include <string>

namespace bvl {
class Dictionary;
}

namespace bvltool {

// A subcommand gets its own arguments (argv[0] is the subcommand's name)
// and returns the process's exit status: 0 success, 1 failure, 2 usage.
using CommandFunction = int (*)(int argc, char** argv);

struct Command {
  const char* name;
  const char* usage;  // arguments, shown by "bvltool help"
  const char* summary;
  CommandFunction run;
};

int CompileCommand(int argc, char** argv);
int DumpCommand(int argc, char** argv);
int CheckCommand(int argc, char** argv);
int DiffCommand(int argc, char** argv);
int PatchCommand(int argc, char** argv);
int CompareCommand(int argc, char** argv);
int ExplainCommand(int argc, char** argv);
// A check result as "bvltool check" writes it (Check.cc).
std::string ResultText(uint16_t result);

// Shared helpers (Common.cc).
// Prints "bvltool: " + the message to stderr.
void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sends the engine's log lines to stderr (verbose) or nowhere.
void RouteLog(bool toStderr);
// The key of a text, or of "key:" + 20 hex digits; false for bad hex.
bool KeyOf(const std::string& text, uint8_t key[10]);
std::string Hex(const uint8_t* bytes, size_t n);
// Seconds since 1970 from "SECONDS[.frac]" or "YYYY-MM-DD[THH:MM:SS[Z]]" (UTC);
// false for anything that is not a real date from 1970 to 9999.
bool ParseDate(const std::string& text, double& seconds);
std::string FormatDate(double seconds);
// The text with control characters (C0 and C1), backslashes and broken UTF-8
// written as \xNN, safe to show on a terminal.
std::string Quote(const std::string& text);
// Why a list file cannot be opened, in plain words ("empty file", "not a
// regular file", or the system's reason); empty when it is worth opening.
std::string ListFileProblem(const char* path);
// True when writing "output" would destroy "input", the same file. A file
// put in place by rename replaces a symbolic link at "output", not its target.
bool OverwritesInput(const char* input, const char* output, bool byRename);
// Opens a list for reading; nullptr after a message naming the file.
bvl::Dictionary* OpenList(const char* path);

}  // namespace bvltool
