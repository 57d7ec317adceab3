// Win32 backend: shared append-only files with CreateFileA.
#include "platform/File.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

FileHandle openSharedFile(const std::string& path, bool readOnly, FileDisposition disposition,
                          const SecurityAttributes* attributes) {
  auto* sa = reinterpret_cast<SECURITY_ATTRIBUTES*>(const_cast<SecurityAttributes*>(attributes));
  HANDLE h = CreateFileA(path.c_str(), readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE),
                         FILE_SHARE_READ | FILE_SHARE_WRITE, sa,
                         disposition == FileDisposition::OpenAlways ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool appendToFile(FileHandle file, const char* data, uint32_t size) {
  if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    return false;
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) != 0;
}

void closeFile(FileHandle file) {
  if (file) CloseHandle(file);
}

bool deleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

}  // namespace objstore::platform
