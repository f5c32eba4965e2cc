// Errors, formatting, the mutex and the hash.

#include "CXXRuntime/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CXXRuntime/CXXBase"

namespace {

// What throw_errno raised: the kind and the message.
std::pair<std::string, std::string> Raised(const char* what, int err) {
  // The three error types are siblings under std::exception, so the order of the handlers does not
  // matter. Since throw_errno never returns, the "none" at the end only satisfies the compiler.
  try {
    CXX::throw_errno(what, err);
  } catch (const CXX::SystemError& e) {
    return {"system", e.what()};
  } catch (const CXX::RuntimeError& e) {
    return {"runtime", e.what()};
  } catch (const CXX::UserCancelError& e) {
    return {"cancel", e.what()};
  }
  return {"none", ""};
}

TEST(ErrorTest, ThrowErrnoPicksTheErrorType) {
  // One case for each branch of throw_errno, with two for the general one. The cancel case expects
  // no "read: " in front, because that error has a fixed message.
  struct Case {
    const char* what;
    int err;
    const char* kind;
    std::string message;
  } cases[] = {
      {"open", ENOENT, "system", "open: No such file or directory"},
      {"ftruncate", EINVAL, "runtime", std::string("ftruncate: ") + std::strerror(EINVAL)},
      {"read", ECANCELED, "cancel", "user cancel"},
      {"replace_file", EXDEV, "system", std::string("replace_file: ") + std::strerror(EXDEV)},
  };
  for (const Case& c : cases) {
    auto [kind, message] = Raised(c.what, c.err);
    EXPECT_EQ(kind, c.kind) << c.err;
    EXPECT_EQ(message, c.message) << c.err;
  }
  // Code that catches only std::exception sees these errors too.
  EXPECT_THROW(CXX::throw_errno("fstat", EACCES), std::exception);
}

TEST(ErrorTest, ThrowErrorFormats) {
  std::string message;
  try {
    CXX::throw_error<CXX::RuntimeError>("bad %s #%d", "thing", 7);
  } catch (const CXX::RuntimeError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "bad thing #7");
  EXPECT_THROW(CXX::throw_error<CXX::SystemError>("x"), CXX::SystemError);
}

TEST(FormatTest, Strfmt) {
  EXPECT_EQ(CXX::cxx_strfmt("%s", ""), "");
  EXPECT_EQ(CXX::cxx_strfmt("%s::%s", "bvl", "URLList"), "bvl::URLList");
  // The largest 64-bit unsigned value; it would come out wrong if it were read as signed or cut to
  // 32 bits.
  EXPECT_EQ(CXX::cxx_strfmt("%llu", 18446744073709551615ULL), "18446744073709551615");
  // Far longer than a typical fixed buffer, so the result has to be sized from the formatted
  // length.
  std::string big(100000, 'x');
  EXPECT_EQ(CXX::cxx_strfmt("<%s>", big.c_str()), "<" + big + ">");
  // The %c puts a zero byte in the middle. The result must keep all three characters, and the
  // expected string is given its length because it would otherwise end at that byte.
  std::string withNul = CXX::cxx_strfmt("a%cb", 0);
  EXPECT_EQ(withNul, std::string("a\0b", 3));
}

TEST(MutexTest, GuardsACounterAcrossThreads) {
  CXX::system::mutex lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard<CXX::system::mutex> guard(lock);
        // Not atomic, so only the lock keeps additions from getting lost; 8 threads times 10000
        // rounds must give exactly 80000.
        ++counter;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_TRUE(lock.try_lock());
  // The lock is already held by this same thread, so a second try fails instead of nesting; the
  // single unlock below matches the one that succeeded.
  EXPECT_FALSE(lock.try_lock());  // not recursive
  lock.unlock();
}

struct HashCase {
  const char* bytes;
  uint64_t w0, w1;
};

TEST(HashTest, KnownValues) {
  const HashCase cases[] = {
      {"", 0x94031E01D8B84F36ULL, 0x07BB2FFD0801FEB5ULL},
      {"abc", 0x098A4010EBAEF008ULL, 0x023D15D8CC8EE2C2ULL},
  };
  for (const HashCase& c : cases) {
    // Filled with 1 beforehand, so a word that is not written would show.
    uint64_t words[2] = {1, 1};
    CXX::Hash::Hash_128(c.bytes, std::strlen(c.bytes), 0, words);
    EXPECT_EQ(words[0], c.w0) << c.bytes;
    EXPECT_EQ(words[1], c.w1) << c.bytes;
    // The second word is a marker that must survive, since the 64-bit form may write only the
    // first.
    uint64_t first[2] = {0, 0x5555};
    CXX::Hash::Hash_64(c.bytes, std::strlen(c.bytes), 0, first);
    EXPECT_EQ(first[0], c.w0);
    EXPECT_EQ(first[1], 0x5555u);  // writes 8 bytes only
    EXPECT_EQ(CXX::Hash::Hash_64(c.bytes, std::strlen(c.bytes), 0), c.w0);
  }
}

TEST(HashTest, EveryByteAndTheSeedMatter) {
  // Lengths around the 16-byte block and the 8-byte half of the tail.
  std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEF";
  std::set<uint64_t> seen;
  for (size_t len = 0; len <= text.size(); ++len) {
    // insert reports false for a value already in the set, so the hashes of all 43 prefixes, from
    // 0 to 42 characters, must differ.
    EXPECT_TRUE(seen.insert(CXX::Hash::Hash_64(text.data(), len, 0)).second) << len;
  }
  // 40 bytes are two 16-byte blocks and a tail of 8, so the changed byte falls into each of these
  // parts in turn.
  for (size_t i = 0; i < 40; ++i) {
    std::string changed = text.substr(0, 40);
    // Flips only the lowest bit, for example '0' to '1', the smallest change a byte can have.
    changed[i] ^= 1;
    EXPECT_NE(CXX::Hash::Hash_64(changed.data(), 40, 0), CXX::Hash::Hash_64(text.data(), 40, 0)) << i;
  }
  EXPECT_NE(CXX::Hash::Hash_64("abc", 3, 0), CXX::Hash::Hash_64("abc", 3, 1));
  // The same bytes and seed must give the same value again.
  EXPECT_EQ(CXX::Hash::Hash_64("abc", 3, 1), CXX::Hash::Hash_64("abc", 3, 1));
}

}  // namespace
