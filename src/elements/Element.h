// The typed value tree of object-store messages: the common interface of every node, the
// abstract branches of the class tree, the iterator and visitor interfaces.
//
// Every node has a name (the key its parent holds it under) and a parent; containers
// (ListElem, MapElem) own their children, leaves hold one value. An operation that makes no
// sense for a node raises Win32Exception with a fixed text. Children are passed and returned
// as raw pointers: a container takes ownership of a child it accepted, and a child it hands
// back (removed, replaced, displaced) belongs to the caller from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace objstore {

class Element;
class ListElem;
class MapElem;
class StringElem;
class IntegerElem;
class BooleanElem;
class DoubleElem;
class NullElem;
class BinaryElem;

// Double dispatch over the concrete classes: accept() calls exactly one visit operation.
class ElementVisitor {
 public:
  virtual ~ElementVisitor();
  // For users whose own element kinds need a generic entry; no element here calls it.
  virtual void visitElement(Element& element) = 0;
  virtual void visitMap(MapElem& element) = 0;
  virtual void visitList(ListElem& element) = 0;
  virtual void visitInteger(IntegerElem& element) = 0;
  virtual void visitBoolean(BooleanElem& element) = 0;
  virtual void visitDouble(DoubleElem& element) = 0;
  virtual void visitString(StringElem& element) = 0;
  virtual void visitBinary(BinaryElem& element) = 0;
  virtual void visitNull(NullElem& element) = 0;
};

// Walks a container's children. Ask nextName() (or nextIndex()) first to learn the key of
// the child that the following next()/nextRaw() returns. It must not outlive its container
// nor be used across a change of it.
class ElementIterator {
 public:
  virtual bool hasNext() = 0;
  virtual ~ElementIterator();
  virtual Element* next(int32_t flag) = 0;
  virtual Element* nextRaw() = 0;
  virtual std::string nextName() = 0;
  virtual int32_t nextIndex() = 0;
};

class Element {
 public:
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // The slot order below is the interface the rest of the system is built against.
  virtual ~Element();
  virtual Element* resolve(Element* container, int32_t flag);
  virtual Element* getChildRaw(int32_t index) = 0;
  virtual Element* getChildRaw(const std::string& name) = 0;
  virtual std::unique_ptr<ElementIterator> iterator(int32_t flag) = 0;
  [[nodiscard]] virtual Element* addChild(int32_t index, Element* child) = 0;
  [[nodiscard]] virtual Element* addChild(const std::string& name, Element* child) = 0;
  [[nodiscard]] virtual Element* replaceChild(int32_t index, Element* child) = 0;
  [[nodiscard]] virtual Element* replaceChild(const std::string& name, Element* child) = 0;
  [[nodiscard]] virtual Element* removeChild(int32_t index) = 0;
  [[nodiscard]] virtual Element* removeChild(const std::string& name) = 0;
  virtual void removeChildren() = 0;
  virtual uint32_t getNumChildren() const = 0;
  virtual std::string stringValue() const = 0;
  virtual int32_t intValue() const = 0;
  virtual bool booleanValue() const = 0;
  virtual void* objectValue() const;
  virtual const uint8_t* binaryValue() const;
  virtual int32_t binaryLength() const;
  virtual std::string describe() const;
  virtual void added(const std::string& name, Element* container);
  virtual void removed(Element* container);
  virtual std::string getName() const;
  virtual Element* getParent() const;
  virtual Element* copyInto(Element* target);
  [[nodiscard]] virtual Element* clone();
  [[nodiscard]] virtual Element* clonePublic(Element* container) = 0;
  virtual void accept(ElementVisitor& visitor);
  virtual bool isA(const std::string& className) const;

  // getChildRaw, then resolve(this, flag) on the child.
  Element* getChild(const std::string& name);
  Element* getChild(const std::string& name, int32_t flag);
  Element* getChild(int32_t index, int32_t flag);

  // The names from the root down, each ancestor's followed by ".": ".a.b" for a leaf b in a
  // container a in an unnamed root.
  std::string path() const;

 protected:
  Element() = default;

 private:
  friend class ListElem;  // renames its children after a move without touching the parent
  std::string name_;
  Element* parent_ = nullptr;
};

class NonterminalElem : public Element {
 public:
  std::string stringValue() const override;
  int32_t intValue() const override;
  bool booleanValue() const override;
  Element* copyInto(Element* target) override;
  bool isA(const std::string& className) const override;
};

// Every child operation of a leaf fails with code 87 and the leaf's path in the text.
class TerminalElem : public Element {
 public:
  Element* getChildRaw(int32_t index) override;
  Element* getChildRaw(const std::string& name) override;
  std::unique_ptr<ElementIterator> iterator(int32_t flag) override;
  Element* addChild(int32_t index, Element* child) override;
  Element* addChild(const std::string& name, Element* child) override;
  Element* replaceChild(int32_t index, Element* child) override;
  Element* replaceChild(const std::string& name, Element* child) override;
  Element* removeChild(int32_t index) override;
  Element* removeChild(const std::string& name) override;
  void removeChildren() override;
  uint32_t getNumChildren() const override;
  bool isA(const std::string& className) const override;
};

class DataElem : public TerminalElem {
 public:
  Element* clonePublic(Element* container) override;
  bool isA(const std::string& className) const override;
};

// The exception every failure of the element tree raises: no source file, line 0.
[[noreturn]] void throwElementError(const std::string& message, int32_t code = 0);

// "%d" of value.
std::string decimalText(int32_t value);

}  // namespace objstore
