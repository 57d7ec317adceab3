// objstore-log capture.
#include "CaptureCommand.h"

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include "LogTool.h"
#include "capture/CaptureSwitch.h"
#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "platform/ErrorCodes.h"
#include "platform/PrivateFiles.h"
#include "platform/Registry.h"
#include "platform/SystemError.h"
#include "platform/SystemPaths.h"
#include "system/Exception.h"

namespace objstore::logtool {

const char kCaptureDescription[] =
    "Capture (for a host developer's field report):\n"
    "  capture on  every process of the module family records each createCommand,\n"
    "              interpretPacket and isResponse with its bytes, one JSON object a line,\n"
    "              into a file of its user's own under the all-users directory's captures\n"
    "              (natively mode 1733, root's), each file at most N bytes (--max-bytes,\n"
    "              default 4194304), then closed with one line. Only root (natively) or an\n"
    "              administrator (Windows) may switch capture on or off.\n"
    "  capture off capture off; the files stay\n"
    "  capture status\n"
    "              the switch, its bound, whether a host of this user takes it as set, and\n"
    "              the directory\n"
    "  capture list\n"
    "              the capture files with their sizes (objstore-host replay FILE replays one)\n"
    "\n";

namespace {

namespace fs = std::filesystem;

std::string codeText(int32_t code) { return systemMessage(code) + " (" + std::to_string(code) + ")"; }

const char* whoMay() {
#ifdef _WIN32
  return "an administrator";
#else
  return "root";
#endif
}

bool parseBound(const std::string& text, uint32_t& bound) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long n = std::stoull(text);
  if (n < capture::kSmallestBound || n > 0xFFFFFFFFull) return false;
  bound = static_cast<uint32_t>(n);
  return true;
}

int setSwitch(bool on, const std::vector<std::pair<const char*, uint32_t>>& values, std::ostream& out,
              std::ostream& err) {
  if (!platform::isAdministrator()) {
    err << "objstore-log: only " << whoMay() << " may switch capture " << (on ? "on" : "off")
        << ": captures hold what devices answered. Run it as " << whoMay() << ".\n";
    return kExitNothing;
  }
  const Localize& localize = Localize::getInstance();
  const std::string path = capture::switchKeyPath(localize);
  try {
    // The Local key is every user's, as the module makes it; only its Capture key is not.
    RegistryKey64 local(localize.registryPath(Localize::kScopeLocal), true, platform::localMachineKey(),
                        RegistryKey64::kWriteAccess);
  } catch (const Win32Exception& e) {
    err << "objstore-log: cannot make the module's Local key: " << e.message() << " (" << e.code() << ")\n";
    return kExitNothing;
  }
  platform::RegistryHandle key = nullptr;
  int32_t code = platform::regCreateAdministratorsKey(platform::localMachineKey(), path.c_str(),
                                                      platform::kKeyRead | platform::kKeyWrite, &key);
  for (size_t i = 0; code == platform::kErrorSuccess && i < values.size(); ++i) {
    const uint32_t value = values[i].second;
    code = platform::regSetValue(key, values[i].first, platform::kRegDword, reinterpret_cast<const uint8_t*>(&value),
                                 sizeof value);
  }
  if (key) platform::regCloseKey(key);
  if (code != platform::kErrorSuccess) {
    err << "objstore-log: cannot write HKEY_LOCAL_MACHINE\\" << path << ": " << codeText(code) << "\n";
    return kExitNothing;
  }
  const std::string dir = capture::captureDirectory();
  out << "HKEY_LOCAL_MACHINE\\" << path << "\n";
  for (const auto& [name, value] : values) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-20s 0x%x", name, value);
    out << line << "\n";
  }
  if (on) {
    code = platform::makeDropDirectory(dir);
    if (code != platform::kErrorSuccess) {
      err << "objstore-log: capture is on, but the directory " << platform::nativePath(dir)
          << " cannot be made: " << codeText(code) << "; nothing is captured until it can\n";
      return kExitNothing;
    }
    out << "captures:              " << platform::nativePath(dir) << "\n";
  }
  out << "A running host takes this up within 5 seconds.\n";
  return kExitOk;
}

int status(std::ostream& out) {
  const Localize& localize = Localize::getInstance();
  const std::string path = capture::switchKeyPath(localize);
  out << "key:           HKEY_LOCAL_MACHINE\\" << path << "\n";
  uint32_t value = 0, bound = capture::kDefaultBound;
  bool hasValue = false, hasBound = false;
  const int32_t open = RegistryKey64::tryOpen(path, platform::localMachineKey(), RegistryKey64::kReadAccess);
  if (open == platform::kErrorSuccess) {
    try {
      RegistryKey64 key(path, false, platform::localMachineKey(), RegistryKey64::kReadAccess);
      hasValue = key.getValue(capture::kSwitchValue, value);
      hasBound = key.getValue(capture::kBoundValue, bound);
    } catch (const Win32Exception& e) {
      out << "  (a value cannot be read: " << e.message() << ")\n";
    }
  } else if (open == platform::kErrorFileNotFound) {
    out << "  (the key is missing: capture is off)\n";
  } else {
    out << "  (the key cannot be read: " << codeText(open) << ": capture is off)\n";
  }
  const capture::SwitchState state = capture::readSwitch(localize);
  out << "capture:       " << (state.on ? "on" : "off");
  if (hasValue) out << " (" << capture::kSwitchValue << " " << value << ")";
  out << "\n";
  if (state.untrusted && state.securityCode != platform::kErrorSuccess)
    out << "  who may change the key cannot be learnt (" << codeText(state.securityCode)
        << "): it is not trusted, and every host takes capture as off\n";
  else if (state.untrusted)
    out << "  the key is not trusted: someone other than " << whoMay()
        << " may change it, so every host takes capture as off; " << whoMay()
        << "'s objstore-log capture on|off makes it anew\n";
  out << "bound:         " << (hasBound ? bound : capture::kDefaultBound) << " bytes per file"
      << (hasBound ? "" : " (missing: the default)") << "\n";
  const std::string dir = capture::captureDirectory();
  const int32_t code = platform::checkDropDirectory(dir);
  out << "directory:     " << platform::nativePath(dir);
  if (code == platform::kErrorSuccess) out << "\n";
  else if (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound)
    out << " (missing: objstore-log capture on makes it)\n";
  else
    out << " (not used: " << codeText(code) << "; it must be " << whoMay()
        << "'s, mode 1733: objstore-log capture on sets it so)\n";
  return kExitOk;
}

int list(std::ostream& out, std::ostream& err) {
  const std::string dir = platform::nativePath(capture::captureDirectory());
  std::error_code ec;
  std::vector<std::pair<std::string, uintmax_t>> files;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::permission_denied) {
      err << "objstore-log: only " << whoMay() << " may list " << dir << "; this user's captures there are named "
          << capture::fileUserName() << "-PID.jsonl\n";
    } else {
      err << "objstore-log: cannot list " << dir << ": " << ec.message() << "\n";
    }
    return kExitNothing;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".jsonl") continue;
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(p, sizeError);
    files.emplace_back(p.string(), sizeError ? 0 : size);
  }
  std::sort(files.begin(), files.end());
  for (const auto& [name, size] : files) out << size << "\t" << name << "\n";
  if (files.empty()) {
    out << "no captures in " << dir << "\n";
    return kExitNothing;
  }
  return kExitOk;
}

}  // namespace

int runCapture(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "objstore-log: capture takes on, off, status or list\n";
    return kExitUsage;
  }
  const std::string& verb = args[0];
  if (verb == "on") {
    uint32_t bound = 0;
    if (args.size() == 1) return setSwitch(true, {{capture::kSwitchValue, 1u}}, out, err);
    if (args.size() == 3 && args[1] == "--max-bytes" && parseBound(args[2], bound))
      return setSwitch(true, {{capture::kSwitchValue, 1u}, {capture::kBoundValue, bound}}, out, err);
    err << "objstore-log: capture on takes --max-bytes N, N from " << capture::kSmallestBound << " to 4294967295\n";
    return kExitUsage;
  }
  if (args.size() != 1) {
    err << "objstore-log: capture " << verb << " takes no arguments\n";
    return kExitUsage;
  }
  if (verb == "off") return setSwitch(false, {{capture::kSwitchValue, 0u}}, out, err);
  if (verb == "status") return status(out);
  if (verb == "list") return list(out, err);
  err << "objstore-log: capture takes on, off, status or list, not " << verb << "\n";
  return kExitUsage;
}

}  // namespace objstore::logtool
