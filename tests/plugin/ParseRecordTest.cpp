// What the parse paths answer for every input of the two fuzz corpora, against the record of
// what they answered before (tests/plugin/records/): a summary's kind, identifier and result
// text, or the failure it raised; a command's kind, bytes, request identifier, header check
// and whether its own bytes answer it. Any change to those paths, or to the Expat they run
// on, that changes one answer for one input fails here, on both builds.
//
// After a change that is meant to change answers, write the record anew with
// OBJSTORE_WRITE_PARSE_RECORDS=1 and say why in the commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands/NullCommand.h"
#include "commands/ObjStoreCommand.h"
#include "elements/ResponseSummary.h"
#include "objstore/Data.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/Singletons.h"
#include "system/Exception.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = OBJSTORE_SOURCE_DIR;

// FNV-1a, 64 bits: the record says which bytes, in 16 digits.
std::string digest(const void* bytes, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<const unsigned char*>(bytes)[i];
    hash *= 1099511628211ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::vector<fs::path> corpus(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string summaryOf(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto size = static_cast<uint32_t>(bytes.size());
  std::ostringstream line;
  try {
    MessageType type = static_cast<MessageType>(-1);
    uint32_t identifier = 0xA5A5A5A5u;
    std::string result = "untouched";
    summarizeMessage(data, size, type, identifier, result);
    line << "type " << static_cast<int>(type) << " id " << identifier << " result " << result.size() << ":"
         << digest(result.data(), result.size());
    // What isResponse asks: the same without the result.
    MessageType bare = static_cast<MessageType>(-1);
    uint32_t bareIdentifier = 0xA5A5A5A5u;
    summarizeMessage(data, size, bare, bareIdentifier);
    line << " bare " << static_cast<int>(bare) << " " << bareIdentifier;
  } catch (const Win32Exception& e) {
    line << "raises " << e.message();
  }
  return line.str();
}

std::string commandOf(ObjectStoreCommandManager& manager, const std::string& text) {
  Command* command = manager.createCommand(text);
  std::ostringstream line;
  if (!command) return "none";
  const auto* raw = dynamic_cast<RawObjectStoreCommand*>(command);
  line << (raw ? "raw" : dynamic_cast<NullCommand*>(command) ? "null" : "other") << " " << command->size() << ":"
       << digest(command->data(), command->size()) << " id " << (raw ? raw->requestID() : 0) << " valid "
       << command->isValid() << " answered by itself " << command->isResponse(Data(command->data(), command->size()));
  manager.releaseCommand(command);
  return line.str();
}

// "name answer" a line, for every file of the corpus.
template <class Answer>
std::string recordOf(const fs::path& folder, Answer answer) {
  std::string record;
  for (const fs::path& file : corpus(folder)) record += file.filename().string() + " " + answer(contents(file)) + "\n";
  return record;
}

void checkAgainstRecord(const std::string& made, const fs::path& recordFile) {
  if (const char* write = std::getenv("OBJSTORE_WRITE_PARSE_RECORDS"); write && *write == '1') {
    std::ofstream(recordFile, std::ios::binary) << made;
    GTEST_SKIP() << "wrote " << recordFile.string();
  }
  const std::string recorded = contents(recordFile);
  ASSERT_FALSE(recorded.empty()) << "no record at " << recordFile.string();
  // Line by line, so that a failure names the input.
  std::istringstream was(recorded), now(made);
  std::string before, after;
  size_t differing = 0;
  while (std::getline(was, before)) {
    if (!std::getline(now, after)) after = "(no line)";
    if (before != after && ++differing <= 10) ADD_FAILURE() << "was: " << before << "\nnow: " << after;
  }
  EXPECT_FALSE(std::getline(now, after)) << "more inputs than the record holds: " << after;
  EXPECT_EQ(differing, 0u);
}

class ParseRecordTest : public ::testing::Test {
 protected:
  void TearDown() override { destroyManagers(); }
};

TEST_F(ParseRecordTest, SummariesOfTheMessageCorpusAreAsRecorded) {
  const std::string made = recordOf(kSource / "fuzz/elements/corpus/summarize_message", summaryOf);
  checkAgainstRecord(made, kSource / "tests/plugin/records/summaries.txt");
}

TEST_F(ParseRecordTest, CommandsOfThePropertyTextCorpusAreAsRecorded) {
  // The raw-data prototype registered as at start-up; no logger.
  RawObjectStoreCommand prototype("");
  ObjectStoreCommandManager manager;
  manager.registerPrototype(&prototype);
  const std::string made = recordOf(kSource / "fuzz/plugin/corpus/create_command",
                                    [&](const std::string& text) { return commandOf(manager, text); });
  checkAgainstRecord(made, kSource / "tests/plugin/records/commands.txt");
}

}  // namespace
}  // namespace objstore
