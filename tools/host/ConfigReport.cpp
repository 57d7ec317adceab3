// objstore-host config.
#include "ConfigReport.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigurationFromTrellis.h"
#include "config/LocalId.h"
#include "config/LocalizeLegacy.h"
#include "config/ModuleIdentity.h"
#include "config/VendorTable.h"
#include "system/Exception.h"
#include "platform/File.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemPaths.h"

namespace objstore::host {

namespace {

// Reports which vendor identity a module would use, and the registry keys, log file and mutex name
// that follow from it. reportConfiguration loads the configuration file and looks up three
// required entries; if loading or a lookup fails, it hands over to builtInIdentity, which asks
// LocalizeLegacy instead. Both routes print through printIdentity, so their layouts match, and the
// result tells them apart: 0 for the file, 1 for the table.
constexpr size_t kMaxPath = 255;  // the module cuts its key paths there

std::string cut(std::string path) {
  if (path.size() > kMaxPath) path.resize(kMaxPath);
  return path;
}

void printIdentity(const std::string& vendor, bool tarn, const std::string& localId, std::ostream& out) {
  // The prefix is cut before the suffixes are added, and each full path is cut again. The fixed
  // parts take 14 characters, so a vendor of 241 or more fills all 255 and the Local and Shared
  // lines then show the same path.
  const std::string product = cut("Software\\" + vendor + "\\Kry\\");
  out << "  Tarn               " << (tarn ? "on" : "off") << "\n"
      << "  registry tree      HKLM\\" << product << "\n"
      << "    Local            HKLM\\" << cut(product + "Local\\" + localId + "\\") << "\n"
      << "    Shared           HKLM\\" << cut(product + "Shared\\") << "\n"
      << "  local id           " << quoted(localId) << "\n"
      << "  log file           " << platform::nativePath(platform::allUsersDirectory() + "\\" + localId + ".log")
      << "\n"
      << "  log mutex          VRLOG_" << localId << ".log\n";
}

// Compares the first two characters only, folding ASCII case in localId but not in code, so code
// has to be lower case: "ABx" matches "ab".
bool sameCode(const std::string& localId, const char* code) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return localId.size() >= 2 && lower(localId[0]) == code[0] && lower(localId[1]) == code[1];
}

// The identity the module takes from its built-in table, for the local id of modulePath.
int builtInIdentity(const std::string& modulePath, const std::string& localId, std::ostream& out) {
  out << "the module uses its built-in vendor table:\n";
  try {
    const ModuleIdentity module = ModuleIdentity::atPath(modulePath);
    LocalizeLegacy legacy(module);
    std::string words;
    // No break here: rows may share a code, and every match is listed, separated by commas.
    for (const VendorRow& row : kVendorTable)
      if (sameCode(localId, row.code)) words += (words.empty() ? "" : ", ") + quoted(row.manufacturer);
    out << "  VendorRegistryName " << quoted(legacy.vendorRegistryName()) << "\n"
        << "  Manufacturer       " << (words.empty() ? "(no row of the table for this local id)" : words) << "\n";
    printIdentity(legacy.vendorRegistryName(), legacy.isTarn(module), localId, out);
  } catch (const Win32Exception& e) {
    out << "  (no identity: " << e.message() << ")\n";
  }
  // Also reached after an exception, since the result names the source, not whether an identity
  // was found.
  return 1;
}

// Why the file was not read, as what it is.
std::string whyNotRead(const ConfigurationFromTrellis& configuration, const std::string& file) {
  using F = ConfigurationFromTrellis::Failure;
  const std::string& detail = configuration.failureDetail();
  switch (configuration.failure()) {
    case F::kDirectory: return "it is a directory, not a file";
    case F::kNoPermission: return "no permission to read it as user " + platform::currentUserName() + " (" + detail + ")";
    case F::kTooLarge: {
      std::error_code error;
      const auto size = std::filesystem::file_size(file, error);
      return "larger than the " + std::to_string(platform::kMaxRegularFileSize / 1024 / 1024) + " MiB limit" +
             (error ? std::string() : " (" + std::to_string(size) + " bytes)");
    }
    case F::kNotWellFormed: return "not well-formed at " + detail;
    default: break;
  }
  std::string text = failureText(configuration.failure());
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

// "A", "A or B", "A, B or C".
std::string either(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

}  // namespace

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and print sign-extended; as
    // unsigned, 0xE9 gives \xE9.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          // Backslash, x, two digits and the terminating null.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

int reportConfiguration(const std::string& modulePath, const std::string& file, std::ostream& out) {
  const std::string localId = localIdFromFileName(modulePath);
  out << "configuration file " << file << "\n";
  ConfigurationFromTrellis configuration;
  if (!configuration.LoadConfig(file)) {
    out << "not read: " << whyNotRead(configuration, file) << "\n";
    return builtInIdentity(modulePath, localId, out);
  }
  for (const auto& entry : configuration.entries()) out << "  " << entry.first << " = " << quoted(entry.second) << "\n";
  std::string vendor, prefix, manufacturer, tarn;
  std::vector<std::string> missing;
  if (!configuration.lookup("VendorRegistryName", vendor)) missing.push_back("VendorRegistryName");
  if (!configuration.lookup("ManufacturerPrefix", prefix)) missing.push_back("ManufacturerPrefix");
  if (!configuration.lookup("Manufacturer", manufacturer)) missing.push_back("Manufacturer");
  if (!missing.empty()) {
    out << "not used: it has no " << either(missing) << "\n";
    return builtInIdentity(modulePath, localId, out);
  }
  const bool hasTarn = configuration.lookup("Tarn", tarn);
  out << "the module takes its vendor identity from this file:\n"
      << "  VendorRegistryName " << quoted(vendor) << "\n"
      << "  ManufacturerPrefix " << quoted(prefix) << "\n"
      << "  Manufacturer       " << quoted(manufacturer) << "\n";
  printIdentity(vendor, hasTarn && tarn == "1", localId, out);
  return 0;
}

}  // namespace objstore::host
