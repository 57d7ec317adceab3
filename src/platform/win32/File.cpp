// Win32 backend: shared append-only files with CreateFileA.
#include "platform/File.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

// Opens files that others may read and write at the same time, appends to them, and reads regular
// files whole up to a size bound. A failed open gives null instead of INVALID_HANDLE_VALUE, which
// is the value closeFile skips. An opened handle belongs to the caller until closeFile.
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
  // The result is the low half of the new position, so 0xFFFFFFFF can be a real position in a
  // large file; only the last error tells the two apart.
  if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    return false;
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) != 0;
}

void closeFile(FileHandle file) {
  if (file) CloseHandle(file);
}

bool deleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool readRegularFile(const std::string& path, std::string& content) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and devices are refused before the first read, which could otherwise block.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    // Set after CloseHandle, which could replace the code the caller is to see.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxRegularFileSize) {
    CloseHandle(h);
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  // The size may change while the file is read: never more than one byte past the bound.
  std::string text;
  char buffer[65536];
  for (;;) {
    // The extra byte detects growth: with the text exactly at the bound, room is 1, and a byte
    // that arrives means too large. Room is therefore never 0, which would look like the end of
    // the file.
    const DWORD room = kMaxRegularFileSize + 1 - static_cast<DWORD>(text.size());
    DWORD n = 0;
    if (!ReadFile(h, buffer, room < sizeof buffer ? room : static_cast<DWORD>(sizeof buffer), &n, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(h);
      SetLastError(err);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, n);
    if (text.size() > kMaxRegularFileSize) {
      CloseHandle(h);
      SetLastError(ERROR_FILE_TOO_LARGE);
      return false;
    }
  }
  CloseHandle(h);
  // The caller's content changes only here, once the whole file has been read.
  content.swap(text);
  return true;
}

}  // namespace objstore::platform
