// objstore-reg's import file and command line over arbitrary bytes, without the store. The
// first byte chooses what the rest is:
//   even: an import file. One that parseExport accepts is written back by writeExport and
//         read again, and must give the same tree; no key path or value name in it may hold
//         a NUL or pass the platform's limits.
//   odd:  a command line, one argument per line, read by every verb's switches; the key,
//         the type and the data are then checked as add checks them.
// Beyond that: no crash, no leak, no undefined behaviour; a refusal is a Failure only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ExportFormat.h"
#include "RegArguments.h"
#include "RegText.h"

namespace {

using namespace objstore::tools;

void checkNames(const std::vector<KeyRecord>& tree) {
  for (const KeyRecord& k : tree) {
    if (k.path.empty() || k.path.find('\0') != std::string::npos || k.path.size() > kMaxKeyPathLength) std::abort();
    for (const Value& v : k.values)
      if (v.name.find('\0') != std::string::npos || v.name.size() > kMaxValueNameLength) std::abort();
  }
}

bool sameTree(const std::vector<KeyRecord>& a, const std::vector<KeyRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].values.size() != b[i].values.size()) return false;
    for (size_t j = 0; j < a[i].values.size(); ++j) {
      const Value& x = a[i].values[j];
      const Value& y = b[i].values[j];
      if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
    }
  }
  return true;
}

void importFile(const std::string& text) {
  std::vector<KeyRecord> tree;
  try {
    std::istringstream in(text);
    tree = parseExport(in, "input");
  } catch (const Failure&) {
    return;
  }
  checkNames(tree);
  std::ostringstream out;
  writeExport(out, tree);
  std::vector<KeyRecord> again;
  try {
    std::istringstream in(out.str());
    again = parseExport(in, "written");
  } catch (const Failure&) {
    std::abort();  // what we write we must read
  }
  if (!sameTree(tree, again)) std::abort();
}

void commandLine(const std::string& text) {
  std::vector<std::string> args{"verb"};
  std::string arg;
  for (char c : text) {
    if (c == '\n') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  args.push_back(arg);
  for (const char* allowed : {" v ve s ", " v ve t d f ", " v ve va f ", " y ", " "}) {
    try {
      const Switches s = parseSwitches(args, allowed);
      if (s.hasName && (s.name.find('\0') != std::string::npos || s.name.size() > kMaxValueNameLength)) std::abort();
      if (!s.positional.empty()) {
        const std::string path = parseKey(s.positional[0]);
        if (path.find('\0') != std::string::npos) std::abort();
      }
      const uint32_t type = s.hasType ? parseType(s.type) : 1;
      if (s.hasData || s.hasType) encode(type, s.data);
    } catch (const Failure&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) importFile(rest);
  else commandLine(rest);
  return 0;
}
