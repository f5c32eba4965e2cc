// Objects, metaclasses and the class registry.

#include "CXXRuntime/Object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <new>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CXXRuntime/CXXBase"
#include "CXXRuntime/RuntimeTestSupport.h"

namespace rttest {

// A (root under Object), B and C (both subclasses of A).
class A : public CXX::Object {
  CXX_DECLARE_CLASS(A, CXX::Object);

 public:
  // No test assigns this, so a fresh object shows the zero fill of operator new.
  int value;
};

class B : public A {
  CXX_DECLARE_CLASS(B, rttest::A);
};

class C : public A {
  CXX_DECLARE_CLASS(C, rttest::A);
};

// Kept outside the object because a freed Keeper can no longer be read.
int gKeeperFrees;

// Counts its Dealloc calls; frees itself only when asked to, so that the
// count can be driven past 0 without touching freed memory.
class Keeper : public CXX::Object {
  CXX_DECLARE_CLASS(Keeper, CXX::Object);

 public:
  void Dealloc() override {
    deallocs++;
    if (reallyFree) {
      gKeeperFrees++;
      CXX::Object::Dealloc();
    }
  }
  // Both fields start as 0 and false through the zero fill, so a new Keeper keeps its storage
  // until a test sets reallyFree.
  int deallocs;
  bool reallyFree;
};

// Holds another object, as every field of a runtime class does.
class Holder : public CXX::Object {
  CXX_DECLARE_CLASS(Holder, CXX::Object);

 public:
  static Holder* WithObject(CXX::Object* held, bool fail) {
    return CXX::Create<Holder>([&](Holder* self) { self->InitWithObject(held, fail); });
  }
  // Stores the retained object before the possible throw, so that after a failure Dealloc finds
  // held_ set and gives the reference back.
  void InitWithObject(CXX::Object* held, bool fail) {
    held->Retain();
    held_ = held;
    if (fail) throw CXX::RuntimeError("init failed");
  }
  void Dealloc() override {
    // held_ is still null if the initialiser never ran, as after a plain Alloc.
    if (held_) held_->Release();
    held_ = nullptr;
    CXX::Object::Dealloc();
  }

 private:
  CXX::Object* held_;
};

}  // namespace rttest

namespace one {
// Shares its bare name with two::Twin, which makes a lookup of plain "Twin" ambiguous.
class Twin : public CXX::Object {
  CXX_DECLARE_CLASS(Twin, CXX::Object);
};
}  // namespace one
namespace two {
class Twin : public CXX::Object {
  CXX_DECLARE_CLASS(Twin, CXX::Object);
};
}  // namespace two

// A class outside any namespace.
class Loner : public CXX::Object {
  CXX_DECLARE_CLASS(Loner, CXX::Object);
};

CXX_DEFINE_CLASS(rttest, A, CXX::Object);
CXX_DEFINE_CLASS(rttest, B, rttest::A);
CXX_DEFINE_CLASS(rttest, C, rttest::A);
CXX_DEFINE_CLASS(rttest, Keeper, CXX::Object);
CXX_DEFINE_CLASS(rttest, Holder, CXX::Object);
CXX_DEFINE_CLASS(one, Twin, CXX::Object);
CXX_DEFINE_CLASS(two, Twin, CXX::Object);
// The empty namespace argument yields the name "Loner" with no "::" in front, which the name test
// checks.
CXX_DEFINE_CLASS(, Loner, CXX::Object);

namespace {

using CXX::MetaClass;
using CXX::Object;
using rttest::A;
using rttest::B;
using rttest::C;
using rttest::Keeper;

// A metaclass made at run time, to watch registration step by step. Never
// deleted: the registry keeps pointing at it.
class RuntimeMeta : public MetaClass {
 public:
  RuntimeMeta(const char* ns, const char* name) : MetaClass(ns, name, Object::metaClass, sizeof(Object)) {}
  // These metaclasses are registered and looked up but never instantiated, so there is nothing to
  // allocate.
  Object* Alloc() const override { return nullptr; }
};

// Metaclasses made by the tests live in static storage, as every
// metaclass does, and stay registered for the life of the process.
RuntimeMeta* MakeMeta(const char* ns, const char* name) {
  // Placement new into static storage means no destructor runs at exit, and the registry's
  // pointers stay valid. Each call uses up one of the 16 slots for good, so one process can make
  // at most 16 metaclasses here.
  alignas(RuntimeMeta) static unsigned char pool[16][sizeof(RuntimeMeta)];
  static int used = 0;
  return new (pool[used++]) RuntimeMeta(ns, name);
}

int32_t Count(const MetaClass* m) { return m->GetInstanceCount(); }

TEST(MetaClassTest, NamesSuperclassesAndSizes) {
  EXPECT_STREQ(Object::metaClass->GetName(), "CXX::Object");
  EXPECT_EQ(Object::metaClass->GetSuperClass(), nullptr);
  EXPECT_STREQ(A::metaClass->GetName(), "rttest::A");
  EXPECT_EQ(A::metaClass->GetSuperClass(), Object::metaClass);
  EXPECT_EQ(B::metaClass->GetSuperClass(), A::metaClass);
  EXPECT_EQ(A::metaClass->GetInstanceSize(), sizeof(A));
  EXPECT_EQ(B::metaClass, &B::gMetaClass);
  EXPECT_STREQ(Loner::metaClass->GetName(), "Loner");

  // Metaclasses are static: no counting, and their class is the metaclass
  // of metaclasses.
  const MetaClass* meta = A::metaClass->GetClass();
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(meta->GetName(), "CXX::MetaClass");
  EXPECT_EQ(meta->GetSuperClass(), nullptr);
  EXPECT_EQ(A::metaClass->GetClass(), Object::metaClass->GetClass());
  EXPECT_EQ(A::metaClass->GetRetainCount(), 0u);
  A::metaClass->Retain();
  A::metaClass->Release();
  EXPECT_EQ(A::metaClass->CopyDescription(), "rttest::A");

  EXPECT_TRUE(B::metaClass->IsKindOfClass(A::metaClass));
  EXPECT_TRUE(B::metaClass->IsKindOfClass(B::metaClass));
  // The kind-of test walks from a class up to its ancestors, so B is a kind of A but A is not a
  // kind of B.
  EXPECT_FALSE(A::metaClass->IsKindOfClass(B::metaClass));
  EXPECT_FALSE(B::metaClass->IsKindOfClass(nullptr));
  EXPECT_TRUE(B::metaClass->IsMemberOfClass(B::metaClass));
  EXPECT_FALSE(B::metaClass->IsMemberOfClass(A::metaClass));
}

TEST(MetaClassTest, RegistryFindsClassesByQualifiedAndBareName) {
  EXPECT_EQ(MetaClass::GetMetaClassWithName("CXX::Object"), Object::metaClass);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("CXX::MetaClass"), A::metaClass->GetClass());
  EXPECT_EQ(MetaClass::GetMetaClassWithName("rttest::B"), B::metaClass);
  // There is no class with the full name "Keeper", so this is answered through the bare name of
  // rttest::Keeper.
  EXPECT_EQ(MetaClass::GetMetaClassWithName("Keeper"), Keeper::metaClass);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("Loner"), Loner::metaClass);
  // The qualified lookup does not fall back to bare names, unlike GetMetaClassWithName two lines
  // up.
  EXPECT_EQ(MetaClass::GetMetaClassWithQualifiedName("Keeper"), nullptr);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("rttest::Nothing"), nullptr);

  // Two classes with one bare name: the bare name is ambiguous.
  EXPECT_EQ(MetaClass::GetMetaClassWithName("one::Twin"), one::Twin::metaClass);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("two::Twin"), two::Twin::metaClass);
  EXPECT_EQ(MetaClass::GetMetaClassWithBareName("Twin"), nullptr);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("Twin"), nullptr);
}

TEST(MetaClassTest, BareNameStaysAmbiguousOnceShared) {
  auto* first = MakeMeta("amb1", "Dyn");
  EXPECT_EQ(MetaClass::GetMetaClassWithBareName("Dyn"), first);
  EXPECT_EQ(first->GetModule(), A::metaClass->GetModule());

  auto* second = MakeMeta("amb2", "Dyn");
  EXPECT_EQ(MetaClass::GetMetaClassWithBareName("Dyn"), nullptr);
  // A third class must not make the name resolvable again, as it would if the second one had
  // merely emptied the entry.
  auto* third = MakeMeta("amb3", "Dyn");
  EXPECT_EQ(MetaClass::GetMetaClassWithBareName("Dyn"), nullptr);

  EXPECT_EQ(MetaClass::GetMetaClassWithName("amb1::Dyn"), first);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("amb2::Dyn"), second);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("amb3::Dyn"), third);

  // A later class of the same qualified name replaces the earlier one.
  auto* again = MakeMeta("amb1", "Dyn");
  EXPECT_EQ(MetaClass::GetMetaClassWithName("amb1::Dyn"), again);

  // An empty namespace is no namespace.
  auto* bare = MakeMeta("", "DynBare");
  EXPECT_STREQ(bare->GetName(), "DynBare");
  EXPECT_EQ(MetaClass::GetMetaClassWithQualifiedName("DynBare"), bare);
}

TEST(MetaClassTest, ModuleListKnowsThisProgram) {
  const MetaClass::Module* module = A::metaClass->GetModule();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module, Object::metaClass->GetModule());  // the runtime is linked in
  char path[4096];
  // readlink does not terminate the string, so one byte is held back for the zero written below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(n, 0);
  path[n] = '\0';
  // The module name is expected to be the file name alone, so the directories are cut off after
  // the last slash.
  EXPECT_STREQ(module->name, std::strrchr(path, '/') + 1);
  // The eight classes defined in this program's tests above plus CXX::Object, which shares the
  // module, make nine; others may add to that.
  EXPECT_GE(module->classCount, 9u);

  bool found = false;
  for (const MetaClass::Module* m = MetaClass::Module::Modules; m; m = m->next) {
    if (m == module) found = true;
    // Comparing each module with its successor proves the whole list is strictly ascending by base
    // address, with no base listed twice.
    if (m->next) {
      EXPECT_LT(reinterpret_cast<uintptr_t>(m->base), reinterpret_cast<uintptr_t>(m->next->base));
    }
  }
  EXPECT_TRUE(found);
}

TEST(ObjectTest, InstanceCountsMoveUpTheTree) {
  ASSERT_EQ(Count(A::metaClass), 0);
  // Other Objects may be alive already, so the root's count is checked against this starting value
  // and not against 0.
  int32_t objects = Count(Object::metaClass);

  // The first B takes B from 0 to 1, and that step alone adds one to A, which in turn adds one to
  // Object.
  Object* b1 = B::metaClass->Alloc();
  EXPECT_EQ(Count(A::metaClass), 1);
  EXPECT_EQ(Count(B::metaClass), 1);
  EXPECT_EQ(Count(C::metaClass), 0);
  EXPECT_EQ(Count(Object::metaClass), objects + 1);

  // B goes from 1 to 2, which is not a first instance, so A stays at 1.
  Object* b2 = B::metaClass->Alloc();
  EXPECT_EQ(Count(A::metaClass), 1);
  EXPECT_EQ(Count(B::metaClass), 2);

  // The first C adds one to A, giving 2: one for B and one for C. A was not at 0, so Object does
  // not move.
  Object* c = C::metaClass->Alloc();
  EXPECT_EQ(Count(A::metaClass), 2);
  EXPECT_EQ(Count(C::metaClass), 1);
  EXPECT_EQ(Count(Object::metaClass), objects + 1);

  // A's own instance is counted next to its live subclasses: B, C and this object make 3.
  Object* a = A::metaClass->Alloc();
  EXPECT_EQ(Count(A::metaClass), 3);

  // The order mixes the classes on purpose of the check: A goes 3, 2, 1, 0, as b1 still leaves b2
  // alive and the last B takes A to 0 with it.
  for (Object* o : {b1, c, a, b2}) o->Release();
  EXPECT_EQ(Count(A::metaClass), 0);
  EXPECT_EQ(Count(B::metaClass), 0);
  EXPECT_EQ(Count(C::metaClass), 0);
  EXPECT_EQ(Count(Object::metaClass), objects);
}

TEST(ObjectTest, NewObjectsAreZeroFilledWithCountOne) {
  auto* a = static_cast<A*>(A::metaClass->Alloc());
  EXPECT_EQ(a->value, 0);
  EXPECT_EQ(a->GetRetainCount(), 1u);
  a->Retain();
  EXPECT_EQ(a->GetRetainCount(), 2u);
  a->Release();
  EXPECT_EQ(a->GetRetainCount(), 1u);
  a->Release();
}

TEST(ObjectTest, TypeTests) {
  CXX::Ref<B> b = CXX::Ref<B>::Adopt(CXX::Create<B>());
  EXPECT_FALSE(b->IsKindOfClass(nullptr));
  EXPECT_TRUE(b->IsKindOfClass(B::metaClass));
  EXPECT_TRUE(b->IsKindOfClass(A::metaClass));
  EXPECT_TRUE(b->IsKindOfClass(Object::metaClass));
  EXPECT_FALSE(b->IsKindOfClass(C::metaClass));
  EXPECT_TRUE(b->IsMemberOfClass(B::metaClass));
  EXPECT_FALSE(b->IsMemberOfClass(A::metaClass));
  EXPECT_FALSE(b->IsMemberOfClass(nullptr));
  EXPECT_EQ(b->GetClass(), B::metaClass);
  EXPECT_EQ(b->GetSuperClass(), A::metaClass);

  CXX::Ref<B> other = CXX::Ref<B>::Adopt(CXX::Create<B>());
  EXPECT_TRUE(b->IsEqualTo(b.get()));
  // Both objects have the same class and contents, so this shows that the default equality is
  // identity.
  EXPECT_FALSE(b->IsEqualTo(other.get()));
  // The default hash depends on the address alone, multiplied in 64-bit unsigned arithmetic, where
  // overflow wraps.
  EXPECT_EQ(b->Hash(), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b.get())) * 0x9E3779B1ULL);
  EXPECT_EQ(b->CopyDescription(), CXX::cxx_strfmt("<rttest::B %p>", static_cast<void*>(b.get())));
}

TEST(ObjectTest, StaticObjectsIgnoreRetainAndRelease) {
  auto* keeper = static_cast<Keeper*>(Keeper::metaClass->Alloc());
  // Overwrites the count of 1 from Alloc with the static marker, so the calls below have nothing
  // to change.
  keeper->InitStaticObject();
  EXPECT_EQ(keeper->GetRetainCount(), 0u);
  // On a counted object the first of these would reach 0 and the second would assert.
  for (int i = 0; i < 1000; ++i) keeper->Release();
  for (int i = 0; i < 10; ++i) keeper->Retain();
  EXPECT_EQ(keeper->GetRetainCount(), 0u);
  EXPECT_EQ(keeper->deallocs, 0);
  // Test teardown only: a static object is never freed by the runtime.
  keeper->reallyFree = true;
  // Release would return early on the static marker, so Dealloc has to be called directly to free
  // the storage.
  keeper->Dealloc();
}

TEST(ObjectTest, AllocatorStaticsAreStaticAndUncounted) {
  EXPECT_EQ(CXX::Allocator::Null->GetRetainCount(), 0u);
  EXPECT_EQ(CXX::Allocator::MallocZone->GetRetainCount(), 0u);
  // Has no effect on a static object, so MallocZone can still be used on the next line.
  CXX::Allocator::MallocZone->Release();
  EXPECT_EQ(CXX::Allocator::MallocZone->Zone(), CXXMemoryZoneGetDefault());
  EXPECT_EQ(CXX::Allocator::Null->Zone(), nullptr);
  EXPECT_EQ(CXX::Allocator::Null->GetClass(), CXX::Allocator::metaClass);
  EXPECT_EQ(Count(CXX::Allocator::metaClass), 0);

  // Retain and Release never free a static object, so the pointer is kept for the life of the
  // process.
  static CXX::Allocator* made = CXX::Allocator::StaticAllocatorWithZone(CXXMemoryZoneGetDefault());
  EXPECT_EQ(made->GetRetainCount(), 0u);
  EXPECT_EQ(Count(CXX::Allocator::metaClass), 0);
}

TEST(ObjectTest, LastReleaseDeallocsOnceAndResurrectionIsLogged) {
  cxxtest::LogCapture log;
  auto* keeper = static_cast<Keeper*>(Keeper::metaClass->Alloc());
  EXPECT_EQ(Count(Keeper::metaClass), 1);
  keeper->Retain();
  keeper->Release();
  EXPECT_EQ(keeper->deallocs, 0);
  keeper->Release();
  // reallyFree is still false, so the storage survives and the reads and the Retain below touch
  // valid memory.
  EXPECT_EQ(keeper->deallocs, 1);
  EXPECT_TRUE(log.Lines().empty());

  // The count goes from 0 to 1, which is below 2 and so is logged.
  keeper->Retain();  // the count had reached 0
  EXPECT_THAT(log.Lines(), testing::ElementsAre("Trying to resurrect a dead object. Gonna crash soon !"));
  EXPECT_TRUE(log.AllErrors());
  EXPECT_EQ(keeper->GetRetainCount(), 1u);  // the increment stays

  keeper->reallyFree = true;
  // The counter is global and other tests may have raised it, so the check is for an increase of
  // one.
  int frees = rttest::gKeeperFrees;
  // The count returns to 0 and Dealloc runs a second time, now freeing the object; from here on
  // keeper must not be read.
  keeper->Release();
  EXPECT_EQ(rttest::gKeeperFrees, frees + 1);
  EXPECT_EQ(Count(Keeper::metaClass), 0);
}

TEST(ObjectTest, NegativeInstanceCountIsLogged) {
  cxxtest::LogCapture log;
  // Reports a destruction that had no construction, taking the count from 0 to -1. The matching
  // InstanceConstructed below restores it for the other tests.
  Loner::metaClass->InstanceDestructed();
  EXPECT_THAT(log.Lines(), testing::ElementsAre("MetaClass: negative instance count. Something is wrong !"));
  Loner::metaClass->InstanceConstructed();
  EXPECT_EQ(Count(Loner::metaClass), 0);
}

TEST(ObjectTest, CreateReleasesWhenTheInitialiserThrows) {
  auto* held = static_cast<A*>(A::metaClass->Alloc());
  // The initialiser raises held's count to 2 and throws. Create then releases the new Holder,
  // whose Dealloc brings held back to 1 before the error arrives here.
  EXPECT_THROW(rttest::Holder::WithObject(held, true), CXX::RuntimeError);
  EXPECT_EQ(Count(rttest::Holder::metaClass), 0);
  EXPECT_EQ(held->GetRetainCount(), 1u);  // the failed holder let go of it

  rttest::Holder* holder = rttest::Holder::WithObject(held, false);
  EXPECT_EQ(held->GetRetainCount(), 2u);
  // Gives up the test's own reference, so held now lives through the holder alone.
  held->Release();
  EXPECT_EQ(Count(A::metaClass), 1);  // kept alive by the holder
  // The holder's Dealloc drops the last reference to held, so one call frees both objects.
  holder->Release();
  EXPECT_EQ(Count(A::metaClass), 0);
}

TEST(RefTest, HoldsExactlyOneReference) {
  auto* a = static_cast<A*>(A::metaClass->Alloc());
  {
    // The test keeps its own reference, so the count is 2 while a holder is full.
    CXX::Ref<A> retained = CXX::Ref<A>::Retaining(a);
    EXPECT_EQ(a->GetRetainCount(), 2u);
    CXX::Ref<A> moved = std::move(retained);
    // Reading a moved-from Ref is well defined, because the move goes through release(), which
    // leaves a null pointer.
    EXPECT_EQ(retained.get(), nullptr);
    EXPECT_EQ(moved.get(), a);
    EXPECT_EQ(a->GetRetainCount(), 2u);
    // Uses the converting constructor from Ref<A> to Ref<Object>, which also hands over the
    // pointer without touching the count.
    CXX::Ref<Object> base = std::move(moved);
    EXPECT_EQ(a->GetRetainCount(), 2u);
  }
  // At the end of the block base releases its reference, while the two emptied holders release
  // nothing.
  EXPECT_EQ(a->GetRetainCount(), 1u);

  // Takes over the test's own reference without a Retain, so the count stays 1.
  CXX::Ref<A> owner = CXX::Ref<A>::Adopt(a);
  EXPECT_TRUE(owner);
  // Despite its name, release() does not lower the count; it hands the reference to back, which
  // must now see to it.
  A* back = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_EQ(back->GetRetainCount(), 1u);

  owner.reset(back);
  auto* second = static_cast<A*>(A::metaClass->Alloc());
  owner.reset(second);  // releases the first
  EXPECT_EQ(Count(A::metaClass), 1);
  owner.reset();
  EXPECT_EQ(Count(A::metaClass), 0);
}

TEST(ObjectTest, ConcurrentRetainAndReleaseKeepTheCount) {
  auto* keeper = static_cast<Keeper*>(Keeper::metaClass->Alloc());
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Holds the threads until all have been started, so that their rounds overlap.
      while (!go.load()) {
      }
      for (int i = 0; i < kRounds; ++i) {
        // The test's own reference is held throughout, so the count moves between 1 and 17 (1 + 8
        // threads * 2) and cannot reach 0 here.
        keeper->Retain();
        keeper->Retain();
        keeper->Release();
        keeper->Release();
      }
    });
  }
  go.store(true);
  for (auto& th : threads) th.join();
  EXPECT_EQ(keeper->GetRetainCount(), 1u);
  EXPECT_EQ(keeper->deallocs, 0);

  // Many threads dropping the last references: exactly one Dealloc.
  for (int i = 0; i < kThreads - 1; ++i) keeper->Retain();
  // The joined threads must go before the vector is reused, since joining a thread twice throws.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&] { keeper->Release(); });
  for (auto& th : threads) th.join();
  // deallocs is a plain int; it can be read here because the joins order this read after the
  // write.
  EXPECT_EQ(keeper->deallocs, 1);
  keeper->reallyFree = true;
  // The count is already 0 and another Release would assert, so the storage is freed by a direct
  // call.
  keeper->Dealloc();
}

TEST(ObjectTest, ConcurrentCreationSettlesInstanceCounts) {
  int32_t objects = Count(Object::metaClass);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5000; ++i) {
        // The parity of t + i makes a thread alternate between C and B, and starts neighbouring
        // threads on different classes. The counts of B, C and A thus keep moving to and from 0
        // under contention.
        Object* o = ((t + i) % 2 ? B::metaClass : C::metaClass)->Alloc();
        o->Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Count(A::metaClass), 0);
  EXPECT_EQ(Count(B::metaClass), 0);
  EXPECT_EQ(Count(C::metaClass), 0);
  // With all 40000 objects gone, a lost or doubled step between a class and its superclass would
  // remain as a difference here.
  EXPECT_EQ(Count(Object::metaClass), objects);
}

using ObjectDeathTest = testing::Test;

TEST_F(ObjectDeathTest, AbstractAllocationAsserts) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing after a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The start-of-line alternative lets other output come first, and the digit pattern leaves the
  // reported line number open.
  const char* kLine = "(^|\n)CXXRuntime/CXXBase:[0-9]+: failed assertion `Trying to allocate abstract class ";
  // The blank in "CXX:: Buffer" is part of the expected text; the root's handwritten message below
  // has none.
  EXPECT_DEATH(
      {
        cxxtest::StdoutToStderr();
        CXX::Buffer::metaClass->Alloc();
      },
      std::string(kLine) + "CXX:: Buffer'\n");
  EXPECT_DEATH(
      {
        cxxtest::StdoutToStderr();
        Object::metaClass->Alloc();
      },
      std::string(kLine) + "CXX::Object'\n");
  // The class of a metaclass is itself a metaclass, and it refuses to allocate in the same way.
  EXPECT_DEATH(
      {
        cxxtest::StdoutToStderr();
        Object::metaClass->GetClass()->Alloc();
      },
      std::string(kLine) + "CXXMetaClassMeta'\n");
}

TEST_F(ObjectDeathTest, OverReleaseAsserts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* keeper = static_cast<Keeper*>(Keeper::metaClass->Alloc());
  keeper->Release();  // to 0: Dealloc runs but keeps the storage
  EXPECT_DEATH(
      {
        cxxtest::StdoutToStderr();
        keeper->Release();
      },
      "(^|\n)CXXRuntime/CXXBase:[0-9]+: failed assertion `over released object'\n");
  keeper->reallyFree = true;
  // Raises the count from 0 to 1, which logs the resurrection message, so that the next Release
  // reaches 0 again and frees the storage.
  keeper->Retain();
  keeper->Release();
}

TEST_F(ObjectDeathTest, DeletingAMetaClassAsserts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        cxxtest::StdoutToStderr();
        MakeMeta("deathns", "Deleted");
        auto* meta = const_cast<MetaClass*>(MetaClass::GetMetaClassWithName("deathns::Deleted"));
        if (meta) delete meta;
      },
      "failed assertion `Metaclass are static objects'");
}

}  // namespace
