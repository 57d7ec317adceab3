// LoadConfig over arbitrary contents of the configuration file: the bytes are written to
// one file of the fuzzer's own, which LoadConfig then reads as the module would.
//
// Beyond "no crash, no leak, no undefined behaviour": a load that answers false leaves the
// map as it was and names its reason, and a load that answers true gives at least one
// entry, each with a key, and no reason. The seeds declare encodings, so the search reaches
// the unknown-encoding handler and the system's character-set tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "config/ConfigurationFromTrellis.h"

namespace {

std::string& filePath() {
  static std::string path = [] {
    char dir[] = "/tmp/objstore-fuzz-config-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    return std::string(dir) + "/communicationconfig.xml";
  }();
  return path;
}

void writeAll(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(filePath().c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeAll(data, size);
  objstore::ConfigurationFromTrellis reader;
  if (reader.LoadConfig(filePath())) {
    if (reader.entries().empty() || reader.failure() != objstore::ConfigurationFromTrellis::Failure::kNone) std::abort();
    for (const auto& entry : reader.entries())
      if (entry.first.empty()) std::abort();
    // A second, failing load keeps what the first one read.
    const auto before = reader.entries();
    writeAll(reinterpret_cast<const uint8_t*>("<config>"), 8);
    if (reader.LoadConfig(filePath()) || reader.entries() != before) std::abort();
  } else if (!reader.entries().empty() || reader.failure() == objstore::ConfigurationFromTrellis::Failure::kNone) {
    std::abort();
  }
  return 0;
}
