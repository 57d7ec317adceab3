// The corpus of configuration files under data/config-corpus: each NAME.xml with its
// NAME.expected, the map the platform's XML component gives for the file (taken from the
// component under Wine), as objstore-host config prints it:
//   excluded: REASON       optional: our map differs where the choice is ours; the
//                          comparison with the component skips the file
//   refused: FAILURE       the file is not read (failureText of the reason), or
//     NAME = "VALUE"       one line per child of config in document order, in C
//                          escapes, values in UTF-8; a later line of the same name wins
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace objstore::test {

struct CorpusFile {
  std::string name;  // NAME.xml
  std::filesystem::path path;
  std::string excluded;  // the reason, or empty
  std::string refused;   // the failure, or empty when the file is read
  std::map<std::string, std::string> entries;
  // The lines in document order: where the system's text makes two names one, the later wins.
  std::vector<std::pair<std::string, std::string>> inOrder;
};

// Every file of the corpus, in name order; a malformed .expected fails the calling test.
std::vector<CorpusFile> configCorpus();

}  // namespace objstore::test
