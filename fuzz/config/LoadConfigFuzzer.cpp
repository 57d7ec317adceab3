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
#include <filesystem>
#include <string>
#include <unistd.h>

#include "config/ConfigurationFromTrellis.h"

namespace {

std::filesystem::path& directory() {
  static std::filesystem::path dir;
  return dir;
}

void removeDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(directory(), ignored);
}

// One directory of the fuzzer's own under TMPDIR (else /tmp), removed at exit.
std::string& filePath() {
  static std::string path = [] {
    std::string stem = (std::filesystem::temp_directory_path() / "objstore-fuzz-config-XXXXXX").string();
    if (!mkdtemp(stem.data())) std::abort();
    directory() = stem;
    std::atexit(removeDirectory);
    return stem + "/communicationconfig.xml";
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
