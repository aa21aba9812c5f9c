#include "isal_library.h"

#include <dlfcn.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <mutex>

namespace pixmill {

namespace {

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace

const IsalFunctions* isal_functions() {
  static std::once_flag once;
  static IsalFunctions functions;
  static bool loaded = false;
  std::call_once(once, [] {
    // Never closed: its functions serve the rest of the run.
    void* library = dlopen(PIXMILL_ISAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    // The declarations of the headers, so that a changed signature fails to
    // build rather than to run.
    decltype(&isal_inflate_init) init = nullptr;
    decltype(&isal_inflate) inflate = nullptr;
    decltype(&crc32_gzip_refl) crc = nullptr;
    loaded = find(library, "isal_inflate_init", init) && find(library, "isal_inflate", inflate) &&
             find(library, "crc32_gzip_refl", crc);
    functions = {init, inflate, crc};
  });
  return loaded ? &functions : nullptr;
}

}  // namespace pixmill
