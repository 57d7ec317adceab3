// StringElem, IntegerElem, BooleanElem, DoubleElem, NullElem and BinaryElem.
#include "elements/DataElems.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "elements/StringToi.h"

namespace objstore {

namespace {

// Implements the six value leaves of the element tree and their conversions to text, integer and
// boolean. Text passes through one upper-casing helper and two word tests, so string and boolean
// leaves agree on what counts as yes. Conversions with no meaning for a leaf go to
// throwElementError, while the value itself does not change after construction. Cloning builds a
// new leaf with no name and no parent, which the caller owns until a container accepts it. accept
// hands the leaf to the matching visitor operation, and isA compares its own class name before
// asking the base class.
std::string upperCased(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The comparison is exact, so the caller must pass text already in upper case. Surrounding blanks
// are not removed: " YES" does not match.
bool isYesWord(const std::string& upper) { return upper == "TRUE" || upper == "YES" || upper == "Y"; }

bool isNoWord(const std::string& upper) { return upper == "FALSE" || upper == "NO" || upper == "N"; }

}  // namespace

// StringElem

StringElem::StringElem(std::string value) : value_(std::move(value)) {}

// Both texts are taken by value and moved, so a caller passing a temporary pays for no extra copy.
StringElem::StringElem(std::string value, std::string auxiliary)
    : value_(std::move(value)), auxiliary_(std::move(auxiliary)) {}

std::string StringElem::stringValue() const { return value_; }

// The numeric reading comes first and the words are tried only when it fails: "yes" becomes "YES"
// and gives 1, "n" gives 0. Text that is neither, such as "maybe" or an empty string that does not
// parse, raises an exception, so callers need to expect failure here.
int32_t StringElem::intValue() const {
  int32_t value = 0;
  if (tryStringToi(value_, value)) return value;
  const std::string upper = upperCased(value_);
  if (isYesWord(upper)) return 1;
  if (isNoWord(upper)) return 0;
  throwElementError("StringElem::intValue: convert to integer" + value_);
}

// Unlike intValue this neither parses numbers nor fails. Text outside the yes words is false, and
// that includes "1".
bool StringElem::booleanValue() const { return isYesWord(upperCased(value_)); }

std::string StringElem::describe() const { return ": " + value_; }

// Goes through the two-argument constructor so that the auxiliary text is kept; the one-argument
// form would drop it.
Element* StringElem::clone() { return new StringElem(value_, auxiliary_); }

Element* StringElem::clonePublic(Element*) { return clone(); }

void StringElem::accept(ElementVisitor& visitor) { visitor.visitString(*this); }

bool StringElem::isA(const std::string& className) const {
  return className == "StringElem" || DataElem::isA(className);
}

// IntegerElem

std::string IntegerElem::stringValue() const { return decimalText(value_); }

int32_t IntegerElem::intValue() const { return value_; }

// Any nonzero number is true, negative ones included.
bool IntegerElem::booleanValue() const { return value_ != 0; }

std::string IntegerElem::describe() const { return ": " + stringValue(); }

Element* IntegerElem::clone() { return new IntegerElem(value_); }

// Overrides the DataElem default, which returns the element itself, so the public copy is a
// separate object. The container argument is not used.
Element* IntegerElem::clonePublic(Element*) { return clone(); }

void IntegerElem::accept(ElementVisitor& visitor) { visitor.visitInteger(*this); }

bool IntegerElem::isA(const std::string& className) const {
  return className == "IntegerElem" || DataElem::isA(className);
}

// BooleanElem

BooleanElem::BooleanElem(const std::string& text) : value_(isYesWord(upperCased(text))) {}

// The lower-case words read back correctly: BooleanElem("true") upper-cases its text and becomes
// true again, and "false" becomes false.
std::string BooleanElem::stringValue() const { return value_ ? "true" : "false"; }

int32_t BooleanElem::intValue() const { return value_ ? 1 : 0; }

bool BooleanElem::booleanValue() const { return value_; }

std::string BooleanElem::describe() const { return ": " + stringValue(); }

Element* BooleanElem::clone() { return new BooleanElem(value_); }

Element* BooleanElem::clonePublic(Element*) { return clone(); }

void BooleanElem::accept(ElementVisitor& visitor) { visitor.visitBoolean(*this); }

bool BooleanElem::isA(const std::string& className) const {
  return className == "BooleanElem" || DataElem::isA(className);
}

// DoubleElem

std::string DoubleElem::stringValue() const {
  // Single precision keeps the text short: 0.1 reads 0.100000. 64 bytes hold FLT_MAX in %f.
  char buffer[64];
  // Narrowing loses digits beyond single precision: 16777217.0 becomes 16777216.000000. The cast
  // back to double is what the variadic call passes for "%f" in any case.
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(static_cast<float>(value_)));
  return buffer;
}

int32_t DoubleElem::intValue() const {
  // The conversion is undefined in the language beyond the range; answer what the
  // processor's truncating conversion gives there.
  if (!(value_ > -2147483649.0 && value_ < 2147483648.0)) return INT32_MIN;
  // Safe only after the range test above. Its lower bound lies one below INT32_MIN because
  // truncation goes toward zero: -2147483648.5 still fits and gives -2147483648. NaN fails both
  // comparisons, so the negated test catches it as well.
  return static_cast<int32_t>(value_);
}

// Tests the full double, not the printed text: 0.0000001 prints as 0.000000 but is true. Negative
// zero is false and NaN is true.
bool DoubleElem::booleanValue() const { return value_ != 0.0; }

std::string DoubleElem::describe() const { return ": " + stringValue(); }

Element* DoubleElem::clone() { return new DoubleElem(value_); }

Element* DoubleElem::clonePublic(Element*) { return clone(); }

void DoubleElem::accept(ElementVisitor& visitor) { visitor.visitDouble(*this); }

bool DoubleElem::isA(const std::string& className) const {
  return className == "DoubleElem" || DataElem::isA(className);
}

// NullElem

std::string NullElem::stringValue() const { return std::string(); }

// A null has no integer reading and raises, although its text is empty and its boolean is false.
// Code that walks mixed leaves must not assume 0 here.
int32_t NullElem::intValue() const { throwElementError("NullElem::intValue: not supported"); }

bool NullElem::booleanValue() const { return false; }

std::string NullElem::describe() const { return ":NULL"; }

Element* NullElem::clone() { return new NullElem; }

Element* NullElem::clonePublic(Element*) { return clone(); }

void NullElem::accept(ElementVisitor& visitor) { visitor.visitNull(*this); }

bool NullElem::isA(const std::string& className) const { return className == "NullElem" || DataElem::isA(className); }

// BinaryElem

BinaryElem::BinaryElem(const uint8_t* bytes, int32_t length) {
  // Returning early leaves the members at their defaults, a null buffer and length 0. Both
  // constructors keep that pairing: the buffer is null exactly when the length is 0.
  if (!bytes || length <= 0) return;
  bytes_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
  if (!bytes_) return;
  std::memcpy(bytes_.get(), bytes, static_cast<size_t>(length));
  // Set last, so that a failed allocation never leaves a positive length beside a null buffer.
  length_ = length;
}

// The length is taken on trust, as the buffer's real size cannot be checked here. With a length of
// zero or less the buffer is not kept and is freed with the parameter.
BinaryElem::BinaryElem(std::unique_ptr<uint8_t[]> bytes, int32_t length) {
  if (!bytes || length <= 0) return;
  bytes_ = std::move(bytes);
  length_ = length;
}

std::string BinaryElem::stringValue() const { throwElementError("BinaryElem::stringValue: not supported"); }

int32_t BinaryElem::intValue() const { throwElementError("BinaryElem::intValue: not supported"); }

bool BinaryElem::booleanValue() const { throwElementError("BinaryElem::booleanValue: not supported"); }

// The pointer stays owned by the element and is valid only as long as the element lives. Read it
// together with binaryLength, as the bytes carry no terminator of their own.
const uint8_t* BinaryElem::binaryValue() const { return bytes_.get(); }

int32_t BinaryElem::binaryLength() const { return length_; }

std::string BinaryElem::describe() const { return "BinaryElem"; }

// Copies the bytes through the first constructor. An empty element passes null and 0 and yields
// another empty one; a failed allocation also yields an empty clone, without an exception.
Element* BinaryElem::clone() { return new BinaryElem(bytes_.get(), length_); }

Element* BinaryElem::clonePublic(Element*) { return clone(); }

void BinaryElem::accept(ElementVisitor& visitor) { visitor.visitBinary(*this); }

bool BinaryElem::isA(const std::string& className) const {
  return className == "BinaryElem" || DataElem::isA(className);
}

}  // namespace objstore
