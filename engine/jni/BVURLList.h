#pragma once
// The engine's C entry layer for lists. Internal to the library (not
// exported); the Java native methods call it. A handle is the address of a
// bvl::URLList that owns one reference to it; every function accepts any
// value and treats null or a foreign pointer as no list. No error escapes.

#include <stdbool.h>
#include <stdint.h>

#include "bvl/BvlTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* BVURLListRef;

// A list of the file at path; null on any error. flags is ignored.
BVURLListRef BVURLListCreate(const char* path, unsigned int flags);
// The list of the file, or an empty list of type when the file cannot be
// read; null on any other error.
BVURLListRef BVURLListCreateEmpty(const char* path, BVBaseType type);
void BVURLListDestroy(BVURLListRef list);
bool BVURLListLoad(BVURLListRef list);
bool BVURLListIsValid(BVURLListRef list);
// Whole seconds since 2001-01-01 00:00 UTC; 0 for no list.
int64_t BVURLListGetDate(BVURLListRef list);
uint32_t BVURLListGetCountOfDomain(BVURLListRef list);
// A check result: 0 for no list, 0x8016 for a null URL, 0x8002 when the
// list file is damaged where the check reached it.
uint16_t BVURLListCheckURL(BVURLListRef list, const char* url);

#ifdef __cplusplus
}
#endif
