// The optional libraries that most runs never need (libtiff, libpng) are loaded by name the
// first time they are needed instead of linked: a linked library, and every library it needs
// in turn, is loaded and relocated at the start of each program whether it is used or not.
#pragma once

#include <dlfcn.h>

namespace vexlor {

// Looks up `name` in the library `handle` (from dlopen) into *to, which has the function's
// type as its header declares it, so each call through it is still checked; false where the
// library lacks it.
template <typename F>
bool bindSymbol(void* handle, const char* name, F* to) {
  *to = reinterpret_cast<F>(::dlsym(handle, name));
  return *to != nullptr;
}

}  // namespace vexlor
