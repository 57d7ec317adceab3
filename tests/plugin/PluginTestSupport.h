// What the plug-in tests share: property text and device answers as a host builds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objstore/Data.h"

namespace objstore::test {

// Builds the messages the tests exchange with commands, and the two forms they travel in:
// propertyText wraps a message as hex, bytes hands it over unchanged. Hex digits are looked up
// from unsigned bytes, so values from 0x80 up cannot give a negative index; '<' (0x3C) becomes
// "3C".
inline std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// A method call with the given request identifier, as property text for createCommand.
inline std::string methodCall(uint32_t id, const std::string& method = "getStatus") {
  // This is the bare XML; a caller that needs property text passes it through propertyText. The
  // method name is inserted unescaped, so it must not contain quotes or markup.
  return "<?xml version=\"1.0\"?><method name=\"" + method + "\" requestID=\"" + std::to_string(id) +
         "\"><arg name=\"what\"><StringElem>toner</StringElem></arg></method>";
}
// "<m" becomes "<Data>3C6D</Data>".
inline std::string propertyText(const std::string& message) { return "<Data>" + toHex(message) + "</Data>"; }

inline std::string response(uint32_t id, const std::string& result = "ok") {
  return "<?xml version=\"1.0\"?><response requestID=\"" + std::to_string(id) + "\"><MapElem><child name=\"result\">"
         "<StringElem>" + result + "</StringElem></child><child name=\"level\"><IntegerElem>40</IntegerElem>"
         "</child></MapElem></response>";
}
inline std::string exceptionAnswer(uint32_t id) {
  return "<?xml version=\"1.0\"?><exception requestID=\"" + std::to_string(id) +
         "\"><StringElem>paper jam</StringElem></exception>";
}
inline std::string malformedInteger(uint32_t id) {
  // Tags and identifier are in order, so only the check of the integer text "12x" can reject this
  // message.
  return "<?xml version=\"1.0\"?><response requestID=\"" + std::to_string(id) +
         "\"><IntegerElem>12x</IntegerElem></response>";
}

inline Data bytes(const std::string& text) {
  // The length comes from the string, so zero bytes inside the text are kept.
  return Data(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

}  // namespace objstore::test
