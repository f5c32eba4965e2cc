// Runs the two ways a list file is replaced, in the folder given as its
// argument, for a test that records the process's file system calls: a
// rewrite with a patch over an existing list, and a whole list received
// for a list that has no file yet. Exit status 0 when both succeed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "bvl/TestLists.h"
#include "bvl/URLList.h"
#include "bvl/update/Apply.h"
#include "bvl/update/Updater.h"
#include "tests/TestPatches.h"

namespace lists = bvl::testing;
namespace updates = bvl::update::testing;
using namespace bvl;
using bvl::update::ApplyPatch;
using bvl::update::Patch;
using bvl::update::Updater;

namespace {

void Mark(const std::string& text) {
  const char* log = getenv("BV_SYNC_LOG");
  if (!log) return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = "case\t" + text + "\n";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  try {
    const std::string listPath = folder + "/list.bvlf";
    lists::WriteList(listPath, {lists::TestDomain{"a.com", lists::Cat(1)}}, kBVBaseTypeBlack, 100.0);
    auto list = CXX::Ref<URLList>::Adopt(URLList::WithPath(listPath.c_str(), 0, 0));
    auto patch = CXX::Ref<Patch>::Adopt(Patch::Create());
    std::istringstream in(updates::PatchBuilder(1, 200000000).Domain("c.com").DomainOp(1, 3).End().Bytes());
    patch->AddFile(in);
    Mark("rewrite\t" + listPath);
    ApplyPatch(*list, *patch);

    const std::string source = folder + "/source";
    lists::WriteList(source, {lists::TestDomain{"c.com", lists::Cat(3)}}, kBVBaseTypeBlack, 200.0);
    const std::string body = updates::WholeResponse(lists::ReadBytes(source));
    unlink(source.c_str());
    const std::string wholePath = folder + "/whole.bvlf";
    auto empty = CXX::Ref<URLList>::Adopt(URLList::WithPath(wholePath.c_str(), 0, kBVBaseTypeBlack));
    auto updater = CXX::Ref<Updater>::Adopt(Updater::WithURLList(*empty));
    Mark("whole\t" + wholePath);
    Updater::WebRequestContext context;
    context.updater = updater.get();
    updater->BeginResponse();
    if (context.Read(body.data(), body.size()) != body.size() || !context.impl) return 1;
    context.impl->ApplyUpdate(*empty);
    return empty->IsValid() && list->IsValid() ? 0 : 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
