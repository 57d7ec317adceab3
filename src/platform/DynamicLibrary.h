// Loading a module file and finding its exports, as a host does (dlopen / LoadLibraryA).
#pragma once

#include <string>

namespace objstore::platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() { close(); }

  // False with error() describing why.
  bool open(const std::string& path);
  // The address of an exported name, or null.
  void* symbol(const char* name) const;
  void close();
  bool isOpen() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace objstore::platform
