/*
 * Lets C callers create, run, cancel and release an updater through opaque handles. Each handle is
 * checked for its class before use, and exceptions from creating or running end here as null or
 * false.
 */
#include "jni/BVUpdater.h"

#include "bvl/URLList.h"
#include "bvl/update/Updater.h"

using bvl::URLList;
using bvl::update::Updater;

namespace {

// One check serves both kinds of handle: T names the class wanted, and null or an object of
// another class gives null.
template <class T>
T* As(void* handle) {
  if (!handle) return nullptr;
  auto* object = static_cast<CXX::Object*>(handle);
  return object->IsKindOfClass(T::metaClass) ? static_cast<T*>(object) : nullptr;
}

}  // namespace

extern "C" BVUpdaterRef BVUpdaterCreate(void* list) {
  URLList* urlList = As<URLList>(list);
  if (!urlList) return nullptr;
  try {
    return Updater::WithURLList(*urlList);
  } catch (...) {
    return nullptr;
  }
}

extern "C" void BVUpdaterDestroy(BVUpdaterRef updater) {
  if (Updater* u = As<Updater>(updater)) u->Release();
}

extern "C" bool BVUpdaterRun(BVUpdaterRef updater, const char* url, unsigned int progress,
                             BVUpdaterProgressCallback callback, void* context) {
  Updater* u = As<Updater>(updater);
  if (!u) return false;
  try {
    // A cancelled updater may also return normally from here, so true does not prove that a
    // request was sent.
    u->Run(url ? url : Updater::kDefaultURL, progress, reinterpret_cast<Updater::ProgressCallback>(callback), context);
    return true;
  } catch (...) {
    return false;
  }
}

extern "C" void BVUpdaterAbort(BVUpdaterRef updater) {
  if (Updater* u = As<Updater>(updater)) u->Cancel();
}
