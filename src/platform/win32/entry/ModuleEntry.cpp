// Win32 backend: the library entry of the module file. It keeps the module's handle and
// turns thread notifications off; it never fails.
#include "platform/win32/WindowsSupport.h"
#include "plugin/Singletons.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    objstore::setModuleHandle(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
