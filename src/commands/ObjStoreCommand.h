// ObjStoreCommand: a command whose bytes are one object-store message, with the request
// identifier found after "requestID=" in them. RawObjectStoreCommand is the command the
// host builds from raw message bytes ("rawData"); it tells whether a received message
// answers it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/TagStarts.h"
#include "objstore/Command.h"

namespace objstore {

class ObjStoreCommand : public Command {
 public:
  // A copy of the content, without request identifier.
  explicit ObjStoreCommand(const Data& data);
  ObjStoreCommand(const uint8_t* bytes, uint32_t count);
  // The decoded "Data" property of the text, and the request identifier in it.
  explicit ObjStoreCommand(std::string_view text);
  // The same for text whose tags its caller has already looked through, and that does not
  // end with its "Data" value (or whose last value holds more than digits): the value is
  // found by a search.
  struct FromTags {};
  ObjStoreCommand(FromTags, const TagStarts& tags, Named named = {});
  // The value that PropertyText::findTrailingByteArray found, decoded; digits tells whether
  // it held nothing else (else the content is no message of the text's).
  struct FromTrailing {};
  ObjStoreCommand(FromTrailing, std::string_view hex, bool& digits, Named named = {});

  Command* create(const Text& text) const override;
  bool isResponse(const Data& received) const override;
  bool reserved19() override;
  // The header check: the content starts with "<" and is longer than the 20-byte header.
  bool isValid() const override;
  bool reserved21() override;

  uint32_t requestID() const { return requestID_; }

  static constexpr uint32_t kHeaderSize = 20;

 private:
  uint32_t requestID_ = 0;
};

// The header check on bytes, with its log line when it fails: what isValid answers for a
// command holding exactly these bytes.
bool hasObjectStoreHeader(const uint8_t* bytes, uint32_t count);

class RawObjectStoreCommand : public ObjStoreCommand {
 public:
  // "rawData": the name it carries and is registered under, made once.
  static const std::string& registeredName();

  // Named "rawData"; it registers nowhere (the module context registers its prototype).
  explicit RawObjectStoreCommand(std::string_view text);
  // What create(text) makes when the caller has already found the text's "Data" value.
  RawObjectStoreCommand(FromTags, const TagStarts& tags);
  // The same from the value ending the text.
  RawObjectStoreCommand(FromTrailing, std::string_view hex, bool& digits);

  Command* create(const Text& text) const override;
  // True for a response or an exception whose identifier is this command's.
  bool isResponse(const Data& received) const override;
};

}  // namespace objstore
