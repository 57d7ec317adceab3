// The value leaves of the element tree: string, integer, boolean, double, null and byte
// block. Each answers stringValue, intValue and booleanValue by fixed conversions or fails
// with a fixed text; only BinaryElem answers binaryValue and binaryLength.
#pragma once

#include <memory>

#include "elements/Element.h"

namespace objstore {

class StringElem final : public DataElem {
 public:
  explicit StringElem(std::string value);
  // The auxiliary text travels with copies; nothing here reads it.
  StringElem(std::string value, std::string auxiliary);

  // The value.
  std::string stringValue() const override;
  // StringToi of the value; failing that TRUE/YES/Y give 1 and FALSE/NO/N give 0 in any case.
  int32_t intValue() const override;
  // The value is TRUE, YES or Y in any case.
  bool booleanValue() const override;
  std::string describe() const override;
  Element* clone() override;
  Element* clonePublic(Element* container) override;
  void accept(ElementVisitor& visitor) override;
  bool isA(const std::string& className) const override;

  const std::string& auxiliary() const { return auxiliary_; }

 private:
  std::string value_;
  std::string auxiliary_;
};

class IntegerElem final : public DataElem {
 public:
  explicit IntegerElem(int32_t value) : value_(value) {}

  std::string stringValue() const override;
  int32_t intValue() const override;
  bool booleanValue() const override;
  std::string describe() const override;
  Element* clone() override;
  Element* clonePublic(Element* container) override;
  void accept(ElementVisitor& visitor) override;
  bool isA(const std::string& className) const override;

 private:
  int32_t value_;
};

class BooleanElem final : public DataElem {
 public:
  explicit BooleanElem(bool value) : value_(value) {}
  // True exactly for TRUE, YES or Y in any case.
  explicit BooleanElem(const std::string& text);
  // Without this a string literal would pick the bool constructor.
  explicit BooleanElem(const char* text) : BooleanElem(std::string(text)) {}

  std::string stringValue() const override;
  int32_t intValue() const override;
  bool booleanValue() const override;
  std::string describe() const override;
  Element* clone() override;
  Element* clonePublic(Element* container) override;
  void accept(ElementVisitor& visitor) override;
  bool isA(const std::string& className) const override;

 private:
  bool value_;
};

class DoubleElem final : public DataElem {
 public:
  explicit DoubleElem(double value) : value_(value) {}

  // Narrowed to single precision, then "%f".
  std::string stringValue() const override;
  // Truncated toward zero; NaN and values beyond 32 bits give INT32_MIN, as the processor's
  // truncating conversion does.
  int32_t intValue() const override;
  bool booleanValue() const override;
  std::string describe() const override;
  Element* clone() override;
  Element* clonePublic(Element* container) override;
  void accept(ElementVisitor& visitor) override;
  bool isA(const std::string& className) const override;

  double value() const { return value_; }

 private:
  double value_;
};

class NullElem final : public DataElem {
 public:
  NullElem() = default;

  std::string stringValue() const override;
  int32_t intValue() const override;
  bool booleanValue() const override;
  std::string describe() const override;
  Element* clone() override;
  Element* clonePublic(Element* container) override;
  void accept(ElementVisitor& visitor) override;
  bool isA(const std::string& className) const override;
};

class BinaryElem final : public DataElem {
 public:
  // A copy of length bytes; no bytes (or no positive length) make an empty element, and so
  // does a buffer that cannot be allocated.
  BinaryElem(const uint8_t* bytes, int32_t length);
  // Takes over a buffer of at least length bytes.
  BinaryElem(std::unique_ptr<uint8_t[]> bytes, int32_t length);

  std::string stringValue() const override;
  int32_t intValue() const override;
  bool booleanValue() const override;
  // The buffer, null when empty.
  const uint8_t* binaryValue() const override;
  int32_t binaryLength() const override;
  std::string describe() const override;
  Element* clone() override;
  Element* clonePublic(Element* container) override;
  void accept(ElementVisitor& visitor) override;
  bool isA(const std::string& className) const override;

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  int32_t length_ = 0;
};

}  // namespace objstore
