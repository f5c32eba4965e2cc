/*
 * Lets C callers use URL lists through opaque handles. The create functions hand out a list with
 * one reference, and the destroy function gives that reference back. Functions that read a list
 * first turn the handle into a checked pointer, and exceptions from opening or checking become
 * null or a result code.
 */
#include "jni/BVURLList.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "bvl/URLList.h"
#include "platform/Log.h"

namespace {

// Seconds between 1970-01-01 and 2001-01-01 UTC, the service's epoch.
constexpr double kEpoch2001 = 978307200.0;

// A non-null handle must point to a live CXX::Object, because the class check is a call on the
// object itself. An object of another class gives null.
bvl::URLList* AsList(BVURLListRef ref) {
  if (!ref) return nullptr;
  auto* object = static_cast<CXX::Object*>(ref);
  return object->IsKindOfClass(bvl::URLList::metaClass) ? static_cast<bvl::URLList*>(object) : nullptr;
}

}  // namespace

extern "C" {

BVURLListRef BVURLListCreate(const char* path, unsigned int flags) {
  try {
    // With no base type, a file that cannot be read is an error and ends as null;
    // BVURLListCreateEmpty passes a real type to get an empty list instead.
    return bvl::URLList::WithPath(path, flags, kBVBaseTypeNone);
  } catch (...) {
    return nullptr;
  }
}

BVURLListRef BVURLListCreateEmpty(const char* path, BVBaseType type) {
  try {
    return bvl::URLList::WithPath(path, 0, type);
  } catch (...) {
    return nullptr;
  }
}

void BVURLListDestroy(BVURLListRef ref) {
  if (bvl::URLList* list = AsList(ref)) list->Release();
}

bool BVURLListLoad(BVURLListRef) { return true; }

bool BVURLListIsValid(BVURLListRef ref) {
  bvl::URLList* list = AsList(ref);
  return list && list->IsValid();
}

int64_t BVURLListGetDate(BVURLListRef ref) {
  bvl::URLList* list = AsList(ref);
  // A list dated 978307200 gives 0, and one dated 0 gives -978307200, so 0 alone does not tell
  // that there is no list.
  return list ? int64_t(llround(list->Date() - kEpoch2001)) : 0;
}

uint32_t BVURLListGetCountOfDomain(BVURLListRef ref) {
  bvl::URLList* list = AsList(ref);
  return list ? list->DomainCount() : 0;
}

uint16_t BVURLListCheckURL(BVURLListRef ref, const char* url) {
  bvl::URLList* list = AsList(ref);
  if (!list) return bvl::kResultNotListed;
  if (!url) return bvl::kResultNoURL;
  try {
    return list->CheckURL(url, strlen(url));
  } catch (const std::exception& e) {
    // A damaged record: the list cannot answer for this URL, which the
    // service sees as a list that is not loaded.
    platform::LogError("damaged bvl file %s: %s", list->Path().c_str(), e.what());
    return bvl::kResultNotLoaded;
  } catch (...) {
    return bvl::kResultNotLoaded;
  }
}

}  // extern "C"
