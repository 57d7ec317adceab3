// Win32 backend: the library entry of the module file. It keeps the module's handle and
// turns thread notifications off. It fails the load only when the module could not be built
// whole (the version query failed while the module's static objects were built).
#include "platform/win32/WindowsSupport.h"
#include "plugin/Singletons.h"

// The C++ runtime linked into the module (its own static copy) keeps an emergency pool for
// exceptions thrown when the heap is exhausted, allocated when the module loads and never
// freed; valgrind's hook frees it.
namespace __gnu_cxx {
void __freeres();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // Unloaded by FreeLibrary (not the process's end): the pool goes with the module.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) __gnu_cxx::__freeres();
  if (reason == DLL_PROCESS_ATTACH) {
    if (objstore::moduleLoadError() != 0) {
      SetLastError(static_cast<DWORD>(objstore::moduleLoadError()));
      return FALSE;
    }
    objstore::setModuleHandle(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
