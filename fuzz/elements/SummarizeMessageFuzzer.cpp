// Fuzz target: summarizeMessage over whatever a device might send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "elements/ResponseSummary.h"
#include "system/Exception.h"

using objstore::MessageType;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  constexpr uint32_t kUntouched = 0xA5A5A5A5u;
  MessageType type = static_cast<MessageType>(-1);
  uint32_t identifier = kUntouched;
  std::string result = "untouched";
  try {
    objstore::summarizeMessage(data, static_cast<uint32_t>(size), type, identifier, result);
  } catch (const objstore::Win32Exception& e) {
    // The one failure that may leave: an integer text StringToi rejects.
    if (e.message().rfind("StringToi: illegal format: ", 0) != 0) std::abort();
    // The tree of the same bytes fails the same way.
    try {
      objstore::parseMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const objstore::Win32Exception& tree) {
      if (tree.message() != e.message()) std::abort();
      return 0;
    }
    std::abort();
  }
  // The summary reads the envelope's facts only: the tree of the same bytes must agree.
  if (size >= 2 && data[0] == '<' && data[1] == '?' && size <= objstore::kMaxMessageLength) {
    MessageType treeType = static_cast<MessageType>(-1);
    uint32_t treeIdentifier = kUntouched;
    std::string treeResult = "untouched";
    try {
      objstore::summarizeEnvelope(objstore::parseMessage(std::string_view(reinterpret_cast<const char*>(data), size)),
                                  treeType, treeIdentifier, &treeResult);
    } catch (const objstore::Win32Exception&) {
      std::abort();  // the summary itself did not fail
    }
    if (treeType != type || treeIdentifier != identifier || treeResult != result) std::abort();
  }
  // What the summary promises about its outputs.
  switch (type) {
    case MessageType::kNotAMessage:
      if (identifier != 0 || result != "untouched") std::abort();
      break;
    case MessageType::kOther:
      if (identifier != kUntouched || result != "untouched") std::abort();
      break;
    case MessageType::kException:
      if (result != "untouched") std::abort();
      break;
    case MessageType::kResponse:
      break;
    default:
      std::abort();
  }
  return 0;
}
