// ConfigurationFromTrellis: a small XML configuration file read into a map from key to
// text, giving the map the platform's XML document component gives for the same file. The
// first element named "config", at any depth, is the one read; each of its child elements
// gives one entry, the child's name as key and its text as value (a later child of the
// same name replaces an earlier one).
//
// A child's text, as the component makes it with white space not preserved: the text
// inside it in document order, line ends as LF; a text node of white space only is left
// out, and where one was left out between two pieces of text one blank stands between
// them; leading and trailing white space of the whole is removed, but never from inside a
// CDATA section, whose content is kept exactly. Under xml:space="preserve" (on the child or
// an ancestor, until an xml:space="default" below it) white space is kept as it is.
//
// Text directly inside "config" that is not only white space gives an entry "#text", its
// white space at both ends removed (a CDATA section "#cdata-section", kept exactly), as the
// component lists them. White space only there gives none, xml:space or not; comments and
// processing instructions there give none either.
//
// Names are read as a namespace-aware reader reads them: a prefix no declaration in scope
// binds is no part of the name ("p:A" is "A"), so "p:config" is the config element when p
// is not bound; two attributes with one namespace name and local name are an error.
//
// Encodings: the names the component reads (CharacterSets.h): UTF-8, UTF-16 with a
// byte-order mark or an XML declaration, ISO-8859-1 and US-ASCII, and the single-byte sets
// windows-1250 to windows-1258 and ISO-8859-2 to ISO-8859-16, and gbk, with the
// component's own table for each. A declaration after a UTF-8 byte-order mark still decides, as for the
// component. Values are in the system's text (the ANSI code page on Windows, UTF-8
// elsewhere); where two names become one text there, the later child wins.
//
// Read with Expat, parameter entities included as the component reads them; no external
// entity or DTD is ever loaded.
#pragma once

#include <map>
#include <string>

namespace objstore {

class ConfigurationFromTrellis {
 public:
  // Why the last LoadConfig answered false.
  enum class Failure {
    kNone,
    kMissing,
    kDirectory,
    kNoPermission,    // a regular file the caller may not read
    kTooLarge,        // larger than platform::kMaxRegularFileSize
    kNotRegularFile,  // a FIFO, a device, anything else that is no file
    kNotWellFormed,
    kUnknownEncoding,
    kNoConfig,
    kNoChildren
  };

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

  // Why the last load failed (kNone after a success or before any load), and in words:
  // what a person reading a tool's report needs (the line, column and what is wrong, the
  // encoding's name, the system error).
  Failure failure() const { return failure_; }
  const std::string& failureDetail() const { return failureDetail_; }

 private:
  std::map<std::string, std::string> map_;
  Failure failure_ = Failure::kNone;
  std::string failureDetail_;
};

// A few words for a failure: "missing", "a directory", "no permission to read", "larger
// than the 1 MiB limit", "not a regular file", "not well-formed", "unknown encoding", "no
// config element", "no children"; empty for kNone.
const char* failureText(ConfigurationFromTrellis::Failure failure);

}  // namespace objstore
