/*
 * Defines Buffer as an abstract runtime class whose superclass is CXX::Object.
 */
#include "CXXRuntime/Buffer.h"

CXX_DEFINE_ABSTRACT_CLASS(CXX, Buffer, CXX::Object);
