// objstore-reg.
#include "RegTool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExportFormat.h"
#include "RegArguments.h"
#include "RegText.h"
#include "config/LocalId.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "platform/SystemPaths.h"
#include "platform/posix/RegistryStore.h"

namespace objstore::tools {

namespace {

using platform::RegistryHandle;

const char kUsage[] =
    "Usage: objstore-reg query  KEY [/v NAME | /ve | /s]\n"
    "  or:  objstore-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  or:  objstore-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  or:  objstore-reg export KEY FILE [/y]\n"
    "  or:  objstore-reg import FILE\n"
    "  or:  objstore-reg --version\n";
const char kDescription[] =
    "Query and change the registry store that the object-store module reads its settings\n"
    "from, with the verbs and switches of the platform's reg command. KEY is\n"
    "HKLM\\Software\\... (or HKEY_LOCAL_MACHINE\\...). Every change is checked whole before\n"
    "anything is written and is made in one transaction: a bad type, bad data or a missing\n"
    "key changes nothing. export writes KEY and the keys below it to FILE, import adds what\n"
    "such a file holds.\n"
    "\n"
    "Switches:\n"
    "  /v NAME   the value NAME\n"
    "  /ve       the key's default (unnamed) value\n"
    "  /va       every value of the key (delete)\n"
    "  /s        the key and every key below it (query)\n"
    "  /t TYPE   REG_SZ (the default), REG_EXPAND_SZ, REG_DWORD or REG_BINARY (add)\n"
    "  /d DATA   the value's data: text; for REG_DWORD a number, decimal or 0x hexadecimal;\n"
    "            for REG_BINARY pairs of hexadecimal digits (add)\n"
    "  /f        change or delete without asking\n"
    "  /y        overwrite FILE without asking (export)\n"
    "\n"
    "Exit status 0 on success, 1 with a message on the error stream otherwise.\n"
    "\n";
const char kNotFound[] = "The system was unable to find the specified registry key or value.";
constexpr uint32_t kNameBuffer = kMaxValueNameLength + 1;

std::string storePath() {
  const char* named = std::getenv("OBJSTORE_REGISTRY");
  return named && *named ? std::string(named) : platform::posix::RegistryStore::defaultPath();
}

std::string codeText(int32_t code) {
  if (code == platform::kErrorFileNotFound) return kNotFound;
  std::string text = systemMessage(code);
  if (text.rfind("Error getting message:", 0) == 0) text = "system error " + std::to_string(code);
  // What the store itself refuses names its file: "Access is denied" alone does not say which.
  if (code == platform::kErrorAccessDenied || code == platform::kErrorPathNotFound || code == platform::kErrorBadDb ||
      code == platform::kErrorRegistryIoFailed)
    text += " (registry store " + storePath() + ")";
  return text;
}

void check(int32_t code) {
  if (code != platform::kErrorSuccess) fail(codeText(code));
}

// ---- keys and the store ----

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_) platform::regCloseKey(h_);
  }
  RegistryHandle* out() { return &h_; }
  RegistryHandle get() const { return h_; }

 private:
  RegistryHandle h_ = nullptr;
};

// Everything the command changes, in one transaction of the store.
class Batch {
 public:
  Batch() {
    int32_t error = platform::kErrorRegistryIoFailed;
    store_ = platform::posix::RegistryStore::current(&error);
    if (!store_) fail(codeText(error));
    check(store_->beginBatch());
    open_ = true;
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() {
    if (open_) store_->endBatch(false);
  }
  void commit() {
    open_ = false;
    check(store_->endBatch(true));
  }

 private:
  std::shared_ptr<platform::posix::RegistryStore> store_;
  bool open_ = false;
};


std::string displayKey(const std::string& path) { return path.empty() ? "HKEY_LOCAL_MACHINE" : "HKEY_LOCAL_MACHINE\\" + path; }

int32_t openKey(const std::string& path, uint32_t access, Key& key) {
  return platform::regOpenKey(platform::localMachineKey(), path.c_str(), access, key.out());
}

bool keyExists(const std::string& path) {
  Key key;
  int32_t rc = openKey(path, platform::kKeyRead, key);
  if (rc == platform::kErrorFileNotFound) return false;
  check(rc);
  return true;
}

std::vector<std::string> subKeys(RegistryHandle key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[kNameBuffer];
    uint32_t size = sizeof name;
    int32_t rc = platform::regEnumKey(key, i, name, &size);
    if (rc == platform::kErrorNoMoreItems) break;
    check(rc);
    names.emplace_back(name, size);
  }
  return names;
}

bool readValue(RegistryHandle key, const std::string& name, Value& value) {
  uint32_t size = 0;
  int32_t rc = platform::regQueryValue(key, name.c_str(), &value.type, nullptr, &size);
  if (rc == platform::kErrorFileNotFound) return false;
  check(rc);
  value.name = name;
  value.data.assign(size, 0);
  check(platform::regQueryValue(key, name.c_str(), &value.type, size ? value.data.data() : nullptr, &size));
  value.data.resize(size);
  return true;
}

std::vector<Value> values(RegistryHandle key) {
  std::vector<Value> all;
  for (uint32_t i = 0;; ++i) {
    char name[kNameBuffer];
    uint32_t size = sizeof name;
    int32_t rc = platform::regEnumValue(key, i, name, &size);
    if (rc == platform::kErrorNoMoreItems) break;
    check(rc);
    Value v;
    if (readValue(key, std::string(name, size), v)) all.push_back(std::move(v));
  }
  return all;
}

// The key and everything below it, each key before its sub-keys.
void readTree(const std::string& path, std::vector<KeyRecord>& tree) {
  Key key;
  check(openKey(path, platform::kKeyRead, key));
  tree.push_back({path, values(key.get())});
  for (const std::string& child : subKeys(key.get())) readTree(path.empty() ? child : path + "\\" + child, tree);
}

void deleteTree(const std::string& path) {
  {
    Key key;
    check(openKey(path, platform::kKeyAllAccess, key));
    for (const std::string& child : subKeys(key.get())) deleteTree(path + "\\" + child);
  }
  check(platform::regDeleteKey(platform::localMachineKey(), path.c_str(), 0));
}

// ---- values as text ----

const char* typeName(uint32_t type) {
  switch (type) {
    case platform::kRegNone: return "REG_NONE";
    case platform::kRegSz: return "REG_SZ";
    case platform::kRegExpandSz: return "REG_EXPAND_SZ";
    case platform::kRegBinary: return "REG_BINARY";
    case platform::kRegDword: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 6: return "REG_LINK";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    default: return nullptr;
  }
}


std::string displayValue(const Value& v) {
  const char* name = typeName(v.type);
  std::string line = "    " + (v.name.empty() ? std::string("(Default)") : v.name) + "    ";
  line += name ? name : "REG_0x" + std::to_string(v.type);
  line += "    ";
  if (v.type == platform::kRegDword && v.data.size() == 4) {
    uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", n);
    line += buffer;
  } else if (v.type == platform::kRegSz || v.type == platform::kRegExpandSz) {
    line += textOf(v.data);
  } else {
    line += hex(v.data);
  }
  return line;
}



void writeFileInPlace(const std::string& file, const std::string& content) {
  std::string temporary = file + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail("Cannot write " + file + ": " + std::strerror(errno) + ".");
  // mkostemp makes the file for its owner only; the export gets the mode a new file would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  for (size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    fail("Cannot write " + file + ".");
  }
}

bool confirm(const std::string& question, std::istream& in, std::ostream& out) {
  out << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) return false;
  answer = upper(answer);
  return answer == "Y" || answer == "YES";
}

const char kDone[] = "The operation completed successfully.";

int query(const Switches& s, std::ostream& out) {
  if (s.positional.size() != 1) fail("Invalid syntax: query KEY [/v NAME | /ve | /s].");
  if (s.hasName && s.recursive) fail("Invalid syntax: /v and /s do not go together.");
  const std::string path = parseKey(s.positional[0]);
  if (!keyExists(path)) fail(kNotFound);
  if (s.hasName) {
    Key key;
    check(openKey(path, platform::kKeyRead, key));
    Value v;
    if (!readValue(key.get(), s.name, v)) fail(kNotFound);
    for (const Value& stored : values(key.get()))
      if (upper(stored.name) == upper(v.name)) v.name = stored.name;  // shown as it is stored
    out << "\n" << displayKey(path) << "\n" << displayValue(v) << "\n\n";
    return 0;
  }
  if (s.recursive) {
    std::vector<KeyRecord> tree;
    readTree(path, tree);
    for (const KeyRecord& k : tree) {
      out << "\n" << displayKey(k.path) << "\n";
      for (const Value& v : k.values) out << displayValue(v) << "\n";
    }
    return 0;
  }
  Key key;
  check(openKey(path, platform::kKeyRead, key));
  out << "\n" << displayKey(path) << "\n";
  for (const Value& v : values(key.get())) out << displayValue(v) << "\n";
  const std::vector<std::string> children = subKeys(key.get());
  if (!children.empty()) out << "\n";
  for (const std::string& child : children) out << displayKey(path.empty() ? child : path + "\\" + child) << "\n";
  return 0;
}

int add(const Switches& s, std::istream& in, std::ostream& out) {
  if (s.positional.size() != 1) fail("Invalid syntax: add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f].");
  const std::string path = parseKey(s.positional[0]);
  if (path.empty()) fail("The hive's root cannot be changed.");
  const bool withValue = s.hasName || s.hasType || s.hasData;  // /t or /d alone: the default value
  std::vector<uint8_t> bytes;
  const uint32_t type = s.hasType ? parseType(s.type) : platform::kRegSz;
  if (withValue) bytes = encode(type, s.data);

  if (withValue && !s.force) {
    Key key;
    Value existing;
    if (openKey(path, platform::kKeyRead, key) == 0 && readValue(key.get(), s.name, existing) &&
        !confirm("Value " + (s.name.empty() ? std::string("(Default)") : s.name) + " exists, overwrite", in, out)) {
      fail("The operation was cancelled; nothing was changed.");
    }
  }
  Batch batch;
  Key key;
  check(platform::regCreateKey(platform::localMachineKey(), path.c_str(), platform::kKeyAllAccess, nullptr, key.out()));
  if (withValue)
    check(platform::regSetValue(key.get(), s.name.c_str(), type, bytes.data(), static_cast<uint32_t>(bytes.size())));
  batch.commit();
  out << kDone << "\n";
  return 0;
}

int deleteCommand(const Switches& s, std::istream& in, std::ostream& out) {
  if (s.positional.size() != 1) fail("Invalid syntax: delete KEY [/v NAME | /ve | /va] [/f].");
  if (s.hasName && s.allValues) fail("Invalid syntax: /v and /va do not go together.");
  const std::string path = parseKey(s.positional[0]);
  if (!keyExists(path)) fail(kNotFound);
  if (s.hasName) {
    Key key;
    Value existing;
    check(openKey(path, platform::kKeyRead, key));
    if (!readValue(key.get(), s.name, existing)) fail(kNotFound);
  } else if (!s.allValues && path.empty()) {
    fail("The hive's root cannot be deleted.");
  }
  const std::string what = s.hasName ? "Delete the registry value " + (s.name.empty() ? std::string("(Default)") : s.name)
                           : s.allValues ? "Delete all values under the registry key " + displayKey(path)
                                         : "Permanently delete the registry key " + displayKey(path);
  if (!s.force && !confirm(what, in, out)) fail("The operation was cancelled; nothing was changed.");

  Batch batch;
  if (s.hasName || s.allValues) {
    Key key;
    check(openKey(path, platform::kKeyAllAccess, key));
    if (s.hasName) {
      check(platform::regDeleteValue(key.get(), s.name.c_str()));
    } else {
      for (const Value& v : values(key.get())) check(platform::regDeleteValue(key.get(), v.name.c_str()));
    }
  } else {
    deleteTree(path);
  }
  batch.commit();
  out << kDone << "\n";
  return 0;
}

int exportTree(const Switches& s, std::istream& in, std::ostream& out) {
  if (s.positional.size() != 2) fail("Invalid syntax: export KEY FILE [/y].");
  const std::string path = parseKey(s.positional[0]);
  const std::string& file = s.positional[1];
  if (!keyExists(path)) fail(kNotFound);
  std::vector<KeyRecord> tree;
  readTree(path, tree);
  if (!s.overwrite && std::ifstream(file).good() && !confirm("File " + file + " already exists. Overwrite", in, out))
    fail("The operation was cancelled; nothing was written.");

  // Written to a new file of our own beside the target (O_EXCL: never a name someone else
  // made, never through a link) and renamed into place: the file is whole or untouched,
  // and a link at the target's name is replaced, not written through.
  std::ostringstream text;
  writeExport(text, tree);
  writeFileInPlace(file, text.str());
  out << kDone << "\n";
  return 0;
}

int importTree(const Switches& s, std::ostream& out) {
  if (s.positional.size() != 1) fail("Invalid syntax: import FILE.");
  const std::string& file = s.positional[0];
  std::ifstream f(file, std::ios::binary);
  if (!f) fail("Cannot read " + file + ".");
  const std::vector<KeyRecord> tree = parseExport(f, file);

  Batch batch;
  for (const KeyRecord& k : tree) {
    Key key;
    check(platform::regCreateKey(platform::localMachineKey(), k.path.c_str(), platform::kKeyAllAccess, nullptr,
                                 key.out()));
    for (const Value& v : k.values)
      check(platform::regSetValue(key.get(), v.name.c_str(), v.type, v.data.data(),
                                  static_cast<uint32_t>(v.data.size())));
  }
  batch.commit();
  out << kDone << "\n";
  return 0;
}

}  // namespace

int runRegTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 1;
  }
  const std::string verb = upper(args[0]);
  if (verb == "/?" || verb == "-H" || verb == "--HELP" || verb == "HELP") {
    out << kUsage << "\n" << kDescription << platform::sharedStateHelp(defaultModuleLocalId() + ".log");
    return 0;
  }
  if (verb == "--VERSION" && args.size() == 1) {
    out << "objstore-reg " << OBJSTORE_VERSION << "\n";
    return 0;
  }
  try {
    if (verb == "QUERY") return query(parseSwitches(args, " v ve s "), out);
    if (verb == "ADD") return add(parseSwitches(args, " v ve t d f "), in, out);
    if (verb == "DELETE") return deleteCommand(parseSwitches(args, " v ve va f "), in, out);
    if (verb == "EXPORT") return exportTree(parseSwitches(args, " y "), in, out);
    if (verb == "IMPORT") return importTree(parseSwitches(args, " "), out);
    err << "ERROR: Unknown operation " << args[0] << ".\n" << kUsage;
    return 1;
  } catch (const Failure& f) {
    err << "ERROR: " << f.message << "\n";
    return 1;
  }
}

}  // namespace objstore::tools
