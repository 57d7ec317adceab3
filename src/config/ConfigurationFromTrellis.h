// ConfigurationFromTrellis: a small XML configuration file read into a map from key to
// text. The first element named "config", at any depth, is the one read; each of its child
// elements gives one entry, the child's name as key and all the text inside it as value (a
// later child of the same name replaces an earlier one). Text directly inside "config"
// that is not only whitespace gives an entry "#text" (a CDATA section "#cdata-section"), as
// a document reader would list it; comments and processing instructions give none.
//
// Read with Expat: no external entity or DTD is ever loaded.
#pragma once

#include <map>
#include <string>

namespace objstore {

class ConfigurationFromTrellis {
 public:
  ConfigurationFromTrellis() = default;
  ConfigurationFromTrellis(const ConfigurationFromTrellis&) = delete;
  ConfigurationFromTrellis& operator=(const ConfigurationFromTrellis&) = delete;
  ~ConfigurationFromTrellis();

  // True when the file was read and its config element had at least one entry; false when
  // it cannot be read, is not well-formed, has no config element or an empty one. The map
  // changes only on success. Running out of memory raises std::bad_alloc.
  bool LoadConfig(const std::string& path);

  // The value stored under exactly this key (case-sensitive); false, and value untouched,
  // when there is none.
  bool lookup(const std::string& key, std::string& value) const;

  const std::map<std::string, std::string>& entries() const { return map_; }

 private:
  std::map<std::string, std::string> map_;
};

}  // namespace objstore
