// The configuration corpus and its expected maps.
#include "ConfigCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace objstore::test {

namespace {

// Takes uppercase digits only; a lowercase one gives -1, which makes unquote refuse the whole
// value.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text between the quotes at text[at], escapes undone; false when it is not one.
bool unquote(const std::string& text, size_t at, std::string& value) {
  // The length check keeps a lone quote from counting as both the opening and the closing one.
  if (at >= text.size() || text[at] != '"' || text.back() != '"' || text.size() - at < 2) return false;
  value.clear();
  for (size_t i = at + 1; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    // The escaped character must come before the closing quote: "a\" is refused, because its last
    // quote would be used up by the backslash.
    if (++i + 1 >= text.size()) return false;
    switch (text[i]) {
      case '\\': value += '\\'; break;
      case '"': value += '"'; break;
      case 't': value += '\t'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 'x': {
        // Exactly two digits, with the closing quote still after them; \xC3 gives the single byte
        // 12 * 16 + 3 = 195.
        if (i + 3 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) return false;
        value += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::vector<CorpusFile> configCorpus() {
  std::vector<CorpusFile> corpus;
  for (const auto& item : std::filesystem::directory_iterator(OBJSTORE_CONFIG_CORPUS)) {
    if (item.path().extension() != ".xml") continue;
    CorpusFile file;
    file.name = item.path().filename().string();
    file.path = item.path();
    std::ifstream expected(std::filesystem::path(item.path()).replace_extension(".expected"), std::ios::binary);
    EXPECT_TRUE(expected) << file.name << " has no .expected";
    std::string line;
    while (std::getline(expected, line)) {
      if (line.rfind("excluded: ", 0) == 0) {
        file.excluded = line.substr(10);
      } else if (line.rfind("refused: ", 0) == 0) {
        file.refused = line.substr(9);
      } else {
        // The first " = " ends the name, so only the value may contain another. In `  A = "1"`
        // equals is 3, the name is the one character at 2, and the quote is at 6.
        const size_t equals = line.find(" = ");
        std::string value;
        const bool entry = line.rfind("  ", 0) == 0 && equals != std::string::npos && unquote(line, equals + 3, value);
        EXPECT_TRUE(entry) << file.name << ": " << line;
        if (entry) {
          // A repeated name overwrites its value here, while inOrder keeps both lines.
          file.entries[line.substr(2, equals - 2)] = value;
          file.inOrder.emplace_back(line.substr(2, equals - 2), value);
        }
      }
    }
    // Exactly one of the two must be filled; an excluded line alone does not satisfy this.
    EXPECT_TRUE(file.refused.empty() != file.entries.empty()) << file.name << ": entries or a refusal";
    corpus.push_back(std::move(file));
  }
  // Directory iteration has no specified order.
  std::sort(corpus.begin(), corpus.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  EXPECT_FALSE(corpus.empty()) << "the corpus is not where the build says: " << OBJSTORE_CONFIG_CORPUS;
  return corpus;
}

}  // namespace objstore::test
