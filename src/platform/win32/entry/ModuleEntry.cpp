// Win32 backend: the library entry of the module file. It keeps the module's handle and
// turns thread notifications off. It fails the load only when the module could not be built
// whole (the version query failed while the module's static objects were built).
#include "platform/win32/WindowsSupport.h"
#include "plugin/Singletons.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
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
