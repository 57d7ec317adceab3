// ListElem and its iterator.
#include "elements/ListElem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "elements/TreeWalk.h"
#include "system/Exception.h"

namespace objstore {

namespace {

// atoi with the overflow the C library leaves undefined clamped to the 32-bit range.
int32_t atoiText(const std::string& text) {
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

ListElem::~ListElem() {
  std::vector<Element*> pending = std::move(children_);
  detail::destroyElements(pending);
}

Element* ListElem::getChildRaw(int32_t index) {
  if (static_cast<uint32_t>(index) >= children_.size()) {
    throwElementError("ListElem::getChildRaw:" + decimalText(index) + "not found");
  }
  return children_[static_cast<uint32_t>(index)];
}

Element* ListElem::getChildRaw(const std::string& name) { return getChildRaw(atoiText(name)); }

std::unique_ptr<ElementIterator> ListElem::iterator(int32_t) { return std::make_unique<ListIterator>(*this); }

Element* ListElem::addChild(int32_t index, Element* child) {
  if (static_cast<uint32_t>(index) > children_.size()) {
    throwElementError("ListElem::addChild: Index " + decimalText(index) + " out of bound");
  }
  // Room first, so that once the child is attached nothing can fail; doubled, so that
  // appending stays amortised constant time.
  if (children_.size() == children_.capacity()) children_.reserve(children_.size() * 2 + 4);
  child->added(decimalText(index), this);
  children_.insert(children_.begin() + index, child);
  renameFrom(static_cast<size_t>(index) + 1);
  return nullptr;
}

Element* ListElem::addChild(const std::string& name, Element* child) { return addChild(atoiText(name), child); }

Element* ListElem::replaceChild(int32_t index, Element* child) {
  Element* old = getChildRaw(index);
  // The child already at the place: removed and added again, it stays where it is.
  if (old == child) return old;
  // The new child is attached before anything changes, so a child that already has a parent
  // leaves the list as it was.
  child->added(decimalText(index), this);
  children_[static_cast<uint32_t>(index)] = child;
  old->removed(this);
  return old;
}

Element* ListElem::replaceChild(const std::string& name, Element* child) { return replaceChild(atoiText(name), child); }

Element* ListElem::removeChild(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= children_.size()) {
    throwElementError("ListElem::removeChild:" + decimalText(index) + "not found");
  }
  Element* taken = children_[static_cast<uint32_t>(index)];
  children_.erase(children_.begin() + index);
  taken->removed(this);
  renameFrom(static_cast<size_t>(index));
  return taken;
}

Element* ListElem::removeChild(const std::string& name) { return removeChild(atoiText(name)); }

void ListElem::removeChildren() {
  for (Element* child : children_) child->removed(this);
  children_.clear();
}

uint32_t ListElem::getNumChildren() const { return static_cast<uint32_t>(children_.size()); }

Element* ListElem::copyInto(Element* target) {
  NonterminalElem::copyInto(target);
  // A snapshot: the target may be this list itself.
  const std::vector<Element*> children = children_;
  // What a map target hands back is destroyed at the end, when nothing reads it any more.
  std::vector<std::unique_ptr<Element>> displaced;
  displaced.reserve(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    std::unique_ptr<Element> copy(detail::deepCopy(*children[i], detail::CopyMode::kAll));
    try {
      displaced.emplace_back(target->addChild(static_cast<int32_t>(i), copy.get()));
    } catch (const Win32Exception&) {
      break;
    }
    copy.release();
  }
  return target;
}

Element* ListElem::clone() { return detail::deepCopy(*this, detail::CopyMode::kAll); }

Element* ListElem::clonePublic(Element*) { return detail::deepCopy(*this, detail::CopyMode::kPublic); }

void ListElem::accept(ElementVisitor& visitor) { visitor.visitList(*this); }

bool ListElem::isA(const std::string& className) const {
  return className == "ListElem" || NonterminalElem::isA(className);
}

void ListElem::appendDetached(Element* child) { children_.push_back(child); }

void ListElem::renameFrom(size_t index) {
  for (size_t i = index; i < children_.size(); ++i) {
    children_[i]->name_ = decimalText(static_cast<int32_t>(i));
  }
}

bool ListElem::ListIterator::hasNext() { return static_cast<uint32_t>(position_) < list_.getNumChildren(); }

int32_t ListElem::ListIterator::nextIndex() {
  if (!hasNext()) throwElementError("ListElem::nextIndex: end reached");
  return position_;
}

Element* ListElem::ListIterator::next(int32_t flag) {
  int32_t index = nextIndex();
  Element* child = list_.getChild(index, flag);
  ++position_;
  return child;
}

Element* ListElem::ListIterator::nextRaw() {
  int32_t index = nextIndex();
  Element* child = list_.getChildRaw(index);
  ++position_;
  return child;
}

std::string ListElem::ListIterator::nextName() { return decimalText(position_); }

}  // namespace objstore
