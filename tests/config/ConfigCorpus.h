// The corpus of configuration files under data/config-corpus: each NAME.xml with its
// NAME.expected, the map the platform's XML component gives for the file (taken from the
// component under Wine), as objstore-host config prints it:
//   excluded: REASON       optional: our map differs where the choice is ours; the
//                          comparison with the component skips the file
//   refused: FAILURE       the file is not read (failureText of the reason), or
//     NAME = "VALUE"       one line per entry, in C escapes, values in UTF-8
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace objstore::test {

struct CorpusFile {
  std::string name;  // NAME.xml
  std::filesystem::path path;
  std::string excluded;  // the reason, or empty
  std::string refused;   // the failure, or empty when the file is read
  std::map<std::string, std::string> entries;
};

// Every file of the corpus, in name order; a malformed .expected fails the calling test.
std::vector<CorpusFile> configCorpus();

}  // namespace objstore::test
