// A check takes the memory it needs for uriparser from its own frame: for
// everyday URLs it calls malloc not once. This program replaces the malloc
// family to count calls, so it is built and run without the sanitizers.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "bvl/Dictionary.h"
#include "bvl/TestLists.h"
#include "bvl/URLList.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
namespace {
std::atomic<unsigned long> sCalls{0};
}
extern "C" void* malloc(size_t n) {
  sCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
  sCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
  sCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
extern "C" void* aligned_alloc(size_t a, size_t n) {
  sCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(a, n);
}

namespace bvl {
namespace {

using namespace bvl::testing;

struct Case {
  std::string url;
  uint16_t expected;
};

TEST(CheckAllocationsTest, EverydayUrlsAllocateNothing) {
  ScratchDir dir;
  const std::string path = dir.File("list");
  const BvlFlags none = BvlFlags::None();
  WriteList(path, {{"example.com", Cat(5), Cat(9), Cat(6), none,
                    {{"a/b", 20, true}, {"search?q=x", 21}, {"app#/route", 22, true}, {"members", 23, true, true}}},
                   {"site.org", Cat(7)},
                   {"10.1.2.3", Cat(4)}});
  CXX::Ref<URLList> list = CXX::Ref<URLList>::Adopt(URLList::WithPath(path.c_str(), 0, kBVBaseTypeNone));
  const std::vector<Case> cases = {
      {"http://example.com/", 0x4005},
      {"https://example.com/", 0x4009},
      {"http://www.example.com/members/list", 0x4017},
      {"http://cdn.img.example.com/static/app.js", 0x4005},
      {"http://example.com/a/b/c/d/e/page.html", 0x4014},
      {"http://example.com/search?q=x", 0x4015},
      {"https://example.com/app/#/route/deeper?x=1", 0x4016},
      {"http://example.com/app#/route/deeper", 0x4016},
      {"http://unlisted.example.net/index.html", 0},
      {"https://a.b.site.org/x/y?z=1#f", 0x4007},
      {"http://10.1.2.3/a", 0x4004},
      {"http://[::1]/", 0},
      // Normalisation copies: case, escapes, dot segments.
      {"HTTP://WWW.Example.COM/%7euser/../members/./x", 0x4017},
      {"HTTP://Example.COM/%7euser/../a/./b/c", 0x4014},
      {"http://Shop.Site.ORG/%7Euser/./cart?id=12345", 0x4007},
      {"http://example.com./a/b", 0x4014},
      // Rewritten to the form a browser requests.
      {" HTTP://user@Example.COM:0080\\a\\b/c\t", 0x4014},
      {"http://[2001:DB8:0::1]/", 0},
      {"http://0x0A.1.2.3/a", 0x4004},
      // Invalid for checking, without a log line.
      {"example.com/x", kResultInvalidURL},
  };
  // The count must see a call at all.
  const unsigned long probe = sCalls.load();
  void* volatile block = malloc(32);
  free(block);
  ASSERT_GT(sCalls.load(), probe);
  // One pass to settle whatever the first call of anything sets up.
  for (const Case& c : cases) list->CheckURL(c.url.data(), c.url.size());
  for (const Case& c : cases) {
    const unsigned long before = sCalls.load();
    const uint16_t r = list->CheckURL(c.url.data(), c.url.size());
    const unsigned long calls = sCalls.load() - before;
    EXPECT_EQ(c.expected, r) << c.url;
    EXPECT_EQ(0u, calls) << c.url;
  }
}

}  // namespace
}  // namespace bvl
