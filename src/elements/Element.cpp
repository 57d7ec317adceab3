// Element, NonterminalElem, TerminalElem and DataElem: bookkeeping and the defaults that the
// concrete classes inherit.
#include "elements/Element.h"

#include <cstdio>
#include <vector>

#include "system/Exception.h"
#include "platform/ErrorCodes.h"

namespace objstore {

// Supplies the shared behaviour under the concrete elements: the link between child and parent,
// child lookup, the path text and the refusals of unsupported operations. A container calls added
// when it takes a child and removed when it lets it go, and these two keep the name and parent
// pointer in step. getChild fetches the raw child through the container's own lookup and then lets
// the child resolve itself. Leaves refuse child operations through one helper that puts the leaf's
// path in the message. Failures end in throwElementError, which raises Win32Exception.
void throwElementError(const std::string& message, int32_t code) { throw Win32Exception(message, code, "", 0); }

std::string decimalText(int32_t value) {
  // Twelve bytes fit the longest result exactly: "-2147483648" has 11 characters, plus the
  // terminating zero.
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
  return buffer;
}

ElementVisitor::~ElementVisitor() = default;
ElementIterator::~ElementIterator() = default;

Element::~Element() = default;

// By default an element stands for itself, so getChild and getChildRaw return the same pointer
// unless a class overrides this.
Element* Element::resolve(Element*, int32_t) { return this; }

void* Element::objectValue() const { throwElementError("Element::objectValue: not supported"); }

const uint8_t* Element::binaryValue() const { throwElementError("Element::binaryValue: not supported"); }

int32_t Element::binaryLength() const { throwElementError("Element::binaryLength: not supported"); }

std::string Element::describe() const { return std::string(); }

void Element::added(const std::string& name, Element* container) {
  // An element can sit in one container at a time. The test comes before any assignment, so a
  // refused child keeps its old name and parent, and containers can call this first and stay
  // unchanged when it raises.
  if (parent_) throwElementError("Element::added: Element already added: " + name);
  name_ = name;
  parent_ = container;
}

void Element::removed(Element* container) {
  // A call from a container that is not the current parent is ignored, so it cannot detach a child
  // that belongs elsewhere.
  if (container != parent_) return;
  name_.clear();
  parent_ = nullptr;
}

std::string Element::getName() const { return name_; }

Element* Element::getParent() const { return parent_; }

// Only resets the target's own link and name; the container overrides call this first and then add
// the children. A container that still holds the target is not told.
Element* Element::copyInto(Element* target) {
  target->parent_ = nullptr;
  target->name_.clear();
  return target;
}

// The default returns the same object, not a copy. Classes that need an independent, separately
// owned clone must override it.
Element* Element::clone() { return this; }

void Element::accept(ElementVisitor&) {}

// The end of each isA chain: a class compares its own name, then asks its base, so a leaf also
// answers to "DataElem", "TerminalElem" and "Element".
bool Element::isA(const std::string& className) const { return className == "Element"; }

// The short form passes flag 0 to the child's resolve.
Element* Element::getChild(const std::string& name) { return getChild(name, 0); }

// A missing child must raise inside getChildRaw, because the result is used at once without a null
// test.
Element* Element::getChild(const std::string& name, int32_t flag) { return getChildRaw(name)->resolve(this, flag); }

Element* Element::getChild(int32_t index, int32_t flag) { return getChildRaw(index)->resolve(this, flag); }

std::string Element::path() const {
  // Built from the root down without recursion: a message can nest thousands deep.
  std::vector<const Element*> chain;
  // The chain runs from this element up to the root, so index 0 is the element itself and the last
  // index is the root.
  for (const Element* e = this; e; e = e->parent_) chain.push_back(e);
  std::string text;
  // The test compares before it decrements, so the body sees the last index down to 1 and the
  // unsigned counter does not wrap inside it. With three entries it handles 2 and 1, and entry 0
  // follows without a dot. An element without a parent gives just its name.
  for (size_t i = chain.size(); i-- > 1;) {
    text += chain[i]->name_;
    text += '.';
  }
  text += name_;
  return text;
}

std::string NonterminalElem::stringValue() const { throwElementError("NonterminalElem::stringValue: not supported"); }

int32_t NonterminalElem::intValue() const { throwElementError("NonterminalElem::intValue: not supported"); }

bool NonterminalElem::booleanValue() const { throwElementError("NonterminalElem::booleanValue: not supported"); }

Element* NonterminalElem::copyInto(Element* target) { return Element::copyInto(target); }

bool NonterminalElem::isA(const std::string& className) const {
  return className == "NonterminalElem" || Element::isA(className);
}

namespace {

// Being noreturn lets the callers below have a return type and no return statement. The path is
// built at the time of the call, so it shows where the leaf sits in the tree at that moment.
[[noreturn]] void notOnLeaf(const Element& leaf, const std::string& operation) {
  throwElementError("TerminalElem::" + operation + " not supported on " + leaf.path(),
                    platform::kErrorInvalidParameter);
}

}  // namespace

Element* TerminalElem::getChildRaw(int32_t index) { notOnLeaf(*this, "getChildRaw(" + decimalText(index) + ")"); }

Element* TerminalElem::getChildRaw(const std::string& name) { notOnLeaf(*this, "getChildRaw(" + name + ")"); }

std::unique_ptr<ElementIterator> TerminalElem::iterator(int32_t) { notOnLeaf(*this, "iterator()"); }

Element* TerminalElem::addChild(int32_t, Element* child) {
  // The child may be null here; the message then has empty parentheses. Its name is read only for
  // the text, and the child stays with the caller.
  notOnLeaf(*this, "addChild(" + (child ? child->getName() : std::string()) + ")");
}

Element* TerminalElem::addChild(const std::string& name, Element*) { notOnLeaf(*this, "addChild(" + name + ")"); }

Element* TerminalElem::replaceChild(int32_t, Element* child) {
  notOnLeaf(*this, "addChild(" + (child ? child->getName() : std::string()) + ")");
}

Element* TerminalElem::replaceChild(const std::string& name, Element*) { notOnLeaf(*this, "addChild(" + name + ")"); }

Element* TerminalElem::removeChild(int32_t index) { notOnLeaf(*this, "removeChild(" + decimalText(index) + ")"); }

Element* TerminalElem::removeChild(const std::string& name) { notOnLeaf(*this, "removeChild(" + name + ")"); }

void TerminalElem::removeChildren() { notOnLeaf(*this, "removeChildren()"); }

uint32_t TerminalElem::getNumChildren() const { notOnLeaf(*this, "getNumChildren()"); }

bool TerminalElem::isA(const std::string& className) const {
  return className == "TerminalElem" || Element::isA(className);
}

// Hands out the element itself, so the result is shared with the tree rather than owned
// separately. The leaves that override this with clone return a new object instead.
Element* DataElem::clonePublic(Element*) { return this; }

bool DataElem::isA(const std::string& className) const {
  return className == "DataElem" || TerminalElem::isA(className);
}

}  // namespace objstore
