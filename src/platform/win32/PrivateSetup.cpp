// Win32: the registry is the system's, so only the log moves: DIR becomes the all-users
// directory of the processes pointed at it. The switches stay in the machine's registry.
#include "platform/PrivateSetup.h"

#include <filesystem>

namespace objstore::platform {

bool makePrivateSetup(const std::string& dir, const std::string& logName, PrivateSetup& setup, std::string& why) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::absolute(dir, ec).lexically_normal();
  if (!ec) std::filesystem::create_directories(root, ec);
  if (ec || !std::filesystem::is_directory(root, ec)) {
    why = "cannot make the directory " + dir + ": " + (ec ? ec.message() : std::string("something else has its name")) +
          ": give a directory of your own";
    return false;
  }
  std::string base = root.string();
  while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  setup.directory = base;
  setup.logFile = base + "\\" + logName;
  setup.environment = {{"ALLUSERSPROFILE", base}};
  return true;
}

}  // namespace objstore::platform
