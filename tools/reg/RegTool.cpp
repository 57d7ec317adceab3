// objstore-reg.
#include "RegTool.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "platform/posix/RegistryStore.h"

namespace objstore::tools {

namespace {

using platform::RegistryHandle;

const char kUsage[] =
    "usage: objstore-reg query  KEY [/v NAME | /ve | /s]\n"
    "       objstore-reg add    KEY [/v NAME | /ve] [/t REG_DWORD|REG_SZ|REG_EXPAND_SZ|REG_BINARY] [/d DATA] [/f]\n"
    "       objstore-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "       objstore-reg export KEY FILE [/y]\n"
    "       objstore-reg import FILE\n"
    "KEY is HKLM\\Software\\... (or HKEY_LOCAL_MACHINE\\...). The store is the file OBJSTORE_REGISTRY names,\n"
    "else the machine's default store.\n";
const char kNotFound[] = "The system was unable to find the specified registry key or value.";
const char kExportHeader[] = "objstore-reg export 1";
constexpr uint32_t kNameBuffer = 16384;

// A failure that ends the command: its message goes to the error stream.
struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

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

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

struct Value {
  std::string name;
  uint32_t type = platform::kRegNone;
  std::vector<uint8_t> data;
};

struct KeyRecord {
  std::string path;  // below the hive's root
  std::vector<Value> values;
};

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

// HKLM\path -> path. Other hives are not in this store.
std::string parseKey(const std::string& text) {
  const size_t cut = text.find('\\');
  const std::string root = upper(text.substr(0, cut));
  if (root != "HKLM" && root != "HKEY_LOCAL_MACHINE")
    fail("Invalid key name: " + text + " (the store holds HKLM\\... only).");
  std::string path = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (!path.empty() && path[0] == '\\') fail("Invalid key name: " + text + ".");
  return path;
}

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

std::string hex(const std::vector<uint8_t>& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : data) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string textOf(const std::vector<uint8_t>& data) {
  std::string text(data.begin(), data.end());
  const size_t zero = text.find('\0');
  return zero == std::string::npos ? text : text.substr(0, zero);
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

uint32_t parseType(const std::string& text) {
  const std::string t = upper(text);
  if (t == "REG_SZ") return platform::kRegSz;
  if (t == "REG_EXPAND_SZ") return platform::kRegExpandSz;
  if (t == "REG_DWORD") return platform::kRegDword;
  if (t == "REG_BINARY") return platform::kRegBinary;
  fail("Invalid type: " + text + " (REG_DWORD, REG_SZ, REG_EXPAND_SZ or REG_BINARY).");
}

bool parseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned base = isHex ? 16 : 10;
  value = 0;
  for (size_t i = isHex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (isHex && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (isHex && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value * base + d;
    if (value > limit) return false;
  }
  return true;
}

bool parseHex(const std::string& text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint64_t b = 0;
    if (!parseNumber("0x" + text.substr(i, 2), 0xFF, b)) return false;
    bytes.push_back(static_cast<uint8_t>(b));
  }
  return true;
}

std::vector<uint8_t> encode(uint32_t type, const std::string& data) {
  switch (type) {
    case platform::kRegDword: {
      uint64_t n = 0;
      if (!data.empty() && !parseNumber(data, 0xFFFFFFFFu, n))
        fail("Invalid data for REG_DWORD: " + data + " (a number from 0 to 4294967295, decimal or 0x hexadecimal).");
      return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 24)};
    }
    case platform::kRegBinary: {
      std::vector<uint8_t> bytes;
      if (!parseHex(data, bytes)) fail("Invalid data for REG_BINARY: " + data + " (pairs of hexadecimal digits).");
      return bytes;
    }
    default: {
      std::vector<uint8_t> bytes(data.begin(), data.end());
      bytes.push_back(0);
      return bytes;
    }
  }
}

// ---- the export format ----
//
//   objstore-reg export 1
//   key "HKLM\\Software\\Vendor"
//   value "name" dword 00000005
//   value "text" sz "a \"quoted\" word"
//   value "" binary 0102FF
//   value "other" type 7 610000
//
// Quoted texts escape backslash, quote and control bytes (\xHH); empty hex data is "-".

std::string quote(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string exportValue(const Value& v) {
  std::string line = "value " + quote(v.name) + " ";
  const bool plainText = (v.type == platform::kRegSz || v.type == platform::kRegExpandSz) && !v.data.empty() &&
                         v.data.back() == 0 && textOf(v.data).size() + 1 == v.data.size();
  if (plainText) return line + (v.type == platform::kRegSz ? "sz " : "expand ") + quote(textOf(v.data));
  if (v.type == platform::kRegDword && v.data.size() == 4) {
    std::vector<uint8_t> big(v.data.rbegin(), v.data.rend());
    return line + "dword " + hex(big);
  }
  const std::string data = v.data.empty() ? "-" : hex(v.data);
  if (v.type == platform::kRegBinary) return line + "binary " + data;
  return line + "type " + std::to_string(v.type) + " " + data;
}

class LineReader {
 public:
  LineReader(const std::string& line, const std::string& where) : line_(line), where_(where) {}

  std::string word() {
    skipSpace();
    const size_t start = at_;
    while (at_ < line_.size() && line_[at_] != ' ' && line_[at_] != '\t') ++at_;
    if (at_ == start) bad("something more");
    return line_.substr(start, at_ - start);
  }

  std::string quoted() {
    skipSpace();
    if (at_ >= line_.size() || line_[at_] != '"') bad("a quoted text");
    ++at_;
    std::string out;
    for (;;) {
      if (at_ >= line_.size()) bad("the closing quote");
      char c = line_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= line_.size()) bad("an escape");
      c = line_[at_++];
      if (c == '\\' || c == '"') {
        out += c;
      } else if (c == 'x') {
        uint64_t b = 0;
        if (at_ + 2 > line_.size() || !parseNumber("0x" + line_.substr(at_, 2), 0xFF, b)) bad("two hex digits");
        out += static_cast<char>(b);
        at_ += 2;
      } else {
        bad("\\\\, \\\" or \\xHH");
      }
    }
  }

  void end() {
    skipSpace();
    if (at_ != line_.size()) bad("the end of the line");
  }

  [[noreturn]] void bad(const std::string& expected) { fail(where_ + ": expected " + expected + "."); }

 private:
  void skipSpace() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
  }

  const std::string& line_;
  std::string where_;
  size_t at_ = 0;
};

std::vector<KeyRecord> parseExport(std::istream& in, const std::string& file) {
  std::vector<KeyRecord> tree;
  std::string line;
  bool header = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = file + " line " + std::to_string(number);
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    if (!header) {
      if (line != kExportHeader) fail(where + ": not an objstore-reg export file.");
      header = true;
      continue;
    }
    LineReader r(line, where);
    const std::string what = r.word();
    if (what == "key") {
      std::string key = r.quoted();
      r.end();
      try {
        tree.push_back({parseKey(key), {}});
      } catch (const Failure& f) {
        fail(where + ": " + f.message);
      }
      if (tree.back().path.empty()) fail(where + ": the hive's root cannot be imported.");
    } else if (what == "value") {
      if (tree.empty()) fail(where + ": a value before any key.");
      Value v;
      v.name = r.quoted();
      const std::string kind = r.word();
      if (kind == "sz" || kind == "expand") {
        const std::string text = r.quoted();
        v.type = kind == "sz" ? platform::kRegSz : platform::kRegExpandSz;
        v.data.assign(text.begin(), text.end());
        v.data.push_back(0);
      } else if (kind == "dword") {
        std::vector<uint8_t> big;
        if (!parseHex(r.word(), big) || big.size() != 4) r.bad("eight hex digits");
        v.type = platform::kRegDword;
        v.data.assign(big.rbegin(), big.rend());
      } else if (kind == "binary" || kind == "type") {
        uint64_t type = platform::kRegBinary;
        if (kind == "type" && !parseNumber(r.word(), 0xFFFFFFFFu, type)) r.bad("a type number");
        const std::string data = r.word();
        if (data != "-" && !parseHex(data, v.data)) r.bad("hex data");
        v.type = static_cast<uint32_t>(type);
      } else {
        r.bad("sz, expand, dword, binary or type");
      }
      r.end();
      tree.back().values.push_back(std::move(v));
    } else {
      r.bad("key or value");
    }
  }
  if (!header) fail(file + ": not an objstore-reg export file.");
  return tree;
}

// ---- the command line ----

struct Switches {
  std::vector<std::string> positional;
  bool hasName = false;  // /v NAME or /ve
  std::string name;
  bool allValues = false;  // /va
  bool recursive = false;  // /s
  bool force = false;      // /f
  bool overwrite = false;  // /y
  bool hasType = false;
  std::string type;
  bool hasData = false;
  std::string data;
};

Switches parseSwitches(const std::vector<std::string>& args, const std::string& allowed) {
  Switches s;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A switch is a short word after / or -; anything longer is a path (a file may be /tmp/x).
    if (a.size() < 2 || a.size() > 3 || (a[0] != '/' && a[0] != '-') || a.find('/', 1) != std::string::npos) {
      s.positional.push_back(a);
      continue;
    }
    const std::string sw = upper(a.substr(1));
    auto takeNext = [&](std::string& into) {
      if (i + 1 >= args.size()) fail("Invalid syntax: " + a + " needs a value.");
      into = args[++i];
    };
    auto permitted = [&](const char* name) {
      if (allowed.find(std::string(" ") + name + " ") == std::string::npos) fail("Invalid syntax: " + a + ".");
    };
    if (sw == "V") {
      permitted("v");
      if (s.hasName) fail("Invalid syntax: only one value name.");
      s.hasName = true;
      takeNext(s.name);
    } else if (sw == "VE") {
      permitted("ve");
      if (s.hasName) fail("Invalid syntax: only one value name.");
      s.hasName = true;
      s.name.clear();
    } else if (sw == "VA") {
      permitted("va");
      s.allValues = true;
    } else if (sw == "S") {
      permitted("s");
      s.recursive = true;
    } else if (sw == "F") {
      permitted("f");
      s.force = true;
    } else if (sw == "Y") {
      permitted("y");
      s.overwrite = true;
    } else if (sw == "T") {
      permitted("t");
      s.hasType = true;
      takeNext(s.type);
    } else if (sw == "D") {
      permitted("d");
      s.hasData = true;
      takeNext(s.data);
    } else {
      fail("Invalid syntax: unknown switch " + a + ".");
    }
  }
  return s;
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

  // Written beside the file and renamed into place: the file is whole or untouched.
  const std::string temporary = file + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
    f << kExportHeader << "\n";
    for (const KeyRecord& k : tree) {
      f << "key " << quote("HKLM\\" + k.path) << "\n";
      for (const Value& v : k.values) f << exportValue(v) << "\n";
    }
    f.flush();
    if (!f) {
      std::remove(temporary.c_str());
      fail("Cannot write " + file + ".");
    }
  }
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    std::remove(temporary.c_str());
    fail("Cannot write " + file + ".");
  }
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
    out << kUsage;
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
