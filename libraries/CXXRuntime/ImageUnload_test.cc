// Classes follow their image: a module's classes are registered while it
// is loaded and unregistered when dlclose removes it.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CXXRuntime/CXXBase"
#include "CXXRuntime/RuntimeTestSupport.h"

namespace {

using CXX::MetaClass;

const char kModulePath[] = CXX_TEST_MODULE_PATH;

const MetaClass::Module* FindModule(const char* name) {
  for (const MetaClass::Module* m = MetaClass::Module::Modules; m; m = m->next) {
    if (std::strcmp(m->name, name) == 0) return m;
  }
  return nullptr;
}

const char* BaseName(const char* path) { return std::strrchr(path, '/') + 1; }

class ImageUnloadTest : public testing::Test {
 protected:
  void Load() {
    handle_ = dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void Unload() {
    ASSERT_EQ(dlclose(handle_), 0);
    handle_ = nullptr;
    // Really gone from the process, not just closed.
    void* again = dlopen(kModulePath, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(again, nullptr);
    if (again) dlclose(again);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }

  void* handle_ = nullptr;
};

TEST_F(ImageUnloadTest, ClassesComeAndGoWithTheirImage) {
  ASSERT_EQ(MetaClass::GetMetaClassWithName("rtplugin::PluginThing"), nullptr);
  Load();

  const MetaClass* thing = MetaClass::GetMetaClassWithName("rtplugin::PluginThing");
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("PluginThing"), thing);
  const MetaClass* child = MetaClass::GetMetaClassWithName("PluginChild");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetSuperClass(), thing);
  EXPECT_EQ(thing->GetSuperClass(), CXX::Object::metaClass);

  const MetaClass::Module* module = thing->GetModule();
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->name, BaseName(kModulePath));
  EXPECT_EQ(module->classCount, 2u);
  EXPECT_EQ(FindModule(BaseName(kModulePath)), module);
  EXPECT_NE(module, CXX::Object::metaClass->GetModule());
  for (const MetaClass::Module* m = MetaClass::Module::Modules; m && m->next; m = m->next) {
    EXPECT_LT(reinterpret_cast<uintptr_t>(m->base), reinterpret_cast<uintptr_t>(m->next->base));
  }

  // Instances made and freed while loaded leave nothing behind.
  int32_t objects = CXX::Object::metaClass->GetInstanceCount();
  CXX::Object* object = child->Alloc();
  EXPECT_TRUE(object->IsKindOfClass(thing));
  EXPECT_EQ(object->CopyDescription().rfind("<rtplugin::PluginChild 0x", 0), 0u);
  EXPECT_EQ(thing->GetInstanceCount(), 1);
  object->Release();
  EXPECT_EQ(thing->GetInstanceCount(), 0);
  EXPECT_EQ(CXX::Object::metaClass->GetInstanceCount(), objects);

  cxxtest::LogCapture log;
  Unload();
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(MetaClass::GetMetaClassWithName("rtplugin::PluginThing"), nullptr);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("PluginThing"), nullptr);
  EXPECT_EQ(MetaClass::GetMetaClassWithName("rtplugin::PluginChild"), nullptr);
  EXPECT_EQ(FindModule(BaseName(kModulePath)), nullptr);
  // The runtime's own classes stay.
  EXPECT_EQ(MetaClass::GetMetaClassWithName("CXX::Object"), CXX::Object::metaClass);

  // And the image can come back.
  Load();
  EXPECT_NE(MetaClass::GetMetaClassWithName("rtplugin::PluginThing"), nullptr);
  Unload();
  EXPECT_EQ(MetaClass::GetMetaClassWithName("rtplugin::PluginThing"), nullptr);
}

TEST_F(ImageUnloadTest, UnloadingWithLiveInstancesIsLogged) {
  Load();
  const MetaClass* thing = MetaClass::GetMetaClassWithName("rtplugin::PluginThing");
  ASSERT_NE(thing, nullptr);
  CXX::Object* first = thing->Alloc();
  CXX::Object* second = thing->Alloc();

  cxxtest::LogCapture log;
  Unload();
  EXPECT_THAT(log.Lines(),
              testing::ElementsAre("Unloading bundle while 2 instances of rtplugin::PluginThing are loaded. Gonna crash !"));
  EXPECT_TRUE(log.AllErrors());
  EXPECT_EQ(MetaClass::GetMetaClassWithName("rtplugin::PluginThing"), nullptr);
  EXPECT_EQ(FindModule(BaseName(kModulePath)), nullptr);

  // The instances cannot be released any more (their code is gone). Free
  // the storage and take back their share of the root's count by hand.
  std::free(static_cast<void*>(first));
  std::free(static_cast<void*>(second));
  CXX::Object::metaClass->InstanceDestructed();
}

CXX::Object* volatile gAliveAtExit;  // keeps it reachable for the leak checker

// At process exit every image's finalisers run too; instances alive until
// the end are normal then and must not be reported (nor touch the log,
// whose own statics are gone by then).
TEST_F(ImageUnloadTest, ProcessExitUnregistersNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::SetLogSink([](platform::LogLevel, const std::string& line) {
          fprintf(stderr, "%s\n", line.c_str());
        });
        Load();
        const MetaClass* thing = MetaClass::GetMetaClassWithName("rtplugin::PluginThing");
        if (thing) gAliveAtExit = thing->Alloc();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^[^!]*$");
}

TEST(ImageUnloadDirectTest, UnknownImagesAreIgnored) {
  cxxtest::LogCapture log;
  int local = 0;
  MetaClass::_unload_image(&local);
  MetaClass::_unload_image(nullptr);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(MetaClass::GetMetaClassWithName("CXX::Object"), CXX::Object::metaClass);
}

}  // namespace
