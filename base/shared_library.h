// The optional libraries that most runs never need (libtiff, libpng, libjpeg) are loaded by
// name the first time they are needed instead of linked: a linked library, and every library
// it needs in turn, is loaded and relocated at the start of each program whether it is used
// or not.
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

// The table of a library's functions, loaded from the library `name` and filled by Bind (from
// bindSymbol) the first time it is asked for, once for the process; null where the library
// cannot be loaded or lacks one of them. The library stays loaded.
template <typename Table, bool (*Bind)(void* handle, Table* table)>
const Table* loadedLibrary(const char* name) {
  static const Table* const loaded = [name]() -> const Table* {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    static Table table;
    return handle != nullptr && Bind(handle, &table) ? &table : nullptr;
  }();
  return loaded;
}

}  // namespace vexlor
