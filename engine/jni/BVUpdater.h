#pragma once
// The engine's C entry layer for list updates. Internal to the library; the
// Java native methods call it. An updater handle is the address of a
// bvl::update::Updater holding one reference for its creator; a list handle
// is one of BVURLList.h. Every function checks the kind of object behind a
// handle and does nothing for null or a foreign object. No error escapes.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* BVUpdaterRef;
typedef void (*BVUpdaterProgressCallback)(void* updater, unsigned int value, void* context);

// A new updater for the list; null when the handle is not a list.
BVUpdaterRef BVUpdaterCreate(void* list);
void BVUpdaterDestroy(BVUpdaterRef updater);
// One update run against url (the default update URL when null). True when
// the run ends normally, false for a bad handle or any error (dropped).
bool BVUpdaterRun(BVUpdaterRef updater, const char* url, unsigned int progress, BVUpdaterProgressCallback callback,
                  void* context);
// Cancels the updater for good; any thread may call it.
void BVUpdaterAbort(BVUpdaterRef updater);

#ifdef __cplusplus
}
#endif
