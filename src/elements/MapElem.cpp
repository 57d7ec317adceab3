// MapElem and its iterator.
#include "elements/MapElem.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "elements/StringToi.h"
#include "elements/TreeWalk.h"
#include "system/Exception.h"

namespace objstore {

// Keeps children under text keys and owns them from the moment they are accepted until they are
// handed back or destroyed. Integer forms turn the index into decimal text and use the same keyed
// path, so both kinds of access share one table. Adding and replacing attach the child before
// touching the table, which leaves the map as it was when the child already has a parent. Copying
// makes deep copies, and destruction first collects the children in a work list. The iterator
// walks the table directly and fetches each child through the map's lookup.
MapElem::~MapElem() { destroyChildren(); }

// Used by both the destructor and removeChildren. The children are gathered in a list and
// destroyed from there, so that a deep tree does not have to be torn down by nested destructor
// calls.
void MapElem::destroyChildren() {
  std::vector<Element*> pending;
  try {
    detail::TreeAccess::takeChildren(*this, pending);
  } catch (const std::bad_alloc&) {
    // No room for the work list: each child destroys its own subtree.
    for (auto& entry : children_) delete entry.second;
    // The pointers just deleted must leave the table, since the map itself may live on after
    // removeChildren.
    children_.clear();
  }
  detail::destroyElements(pending);
}

Element* MapElem::getChildRaw(const std::string& name) {
  auto found = children_.find(name);
  if (found == children_.end()) throwElementError("MapElem::getChildRaw:" + name + "not found");
  return found->second;
}

// Index 2 finds the key "2" and nothing else: a child stored as "02" is a different entry. The
// index is a key, not a position.
Element* MapElem::getChildRaw(int32_t index) { return getChildRaw(decimalText(index)); }

std::unique_ptr<ElementIterator> MapElem::iterator(int32_t) { return std::make_unique<ElementIteratorImpl>(*this); }

Element* MapElem::addChild(const std::string& name, Element* child) {
  // Raises before the table is touched if the child already has a parent, even if that parent is
  // this map.
  child->added(name, this);
  // One search serves both cases: it finds the entry if the name exists, or else the place where
  // it belongs, which is then used as the insertion hint.
  auto slot = children_.lower_bound(name);
  // An existing name is not an error. The new child takes the slot and the previous one goes back
  // to the caller, who now owns it and must not drop the result.
  if (slot != children_.end() && slot->first == name) return std::exchange(slot->second, child);
  try {
    children_.emplace_hint(slot, name, child);
  } catch (...) {
    // Insertion can run out of memory. Undoing the attachment leaves the child without a parent
    // and still owned by the caller, who can add it again or destroy it.
    child->removed(this);
    throw;
  }
  return nullptr;
}

Element* MapElem::addChild(int32_t index, Element* child) { return addChild(decimalText(index), child); }

Element* MapElem::replaceChild(const std::string& name, Element* child) {
  // Replacing needs an existing entry and raises otherwise, where addChild would create one.
  auto found = children_.find(name);
  if (found == children_.end()) throwElementError("MapElem::getChildRaw:" + name + "not found");
  // The child already under the name: removed and added again, it stays where it is.
  if (found->second == child) return child;
  // Attach first: a child that already has a parent leaves the map as it was.
  child->added(name, this);
  Element* old = found->second;
  // Clears the old child's name and parent, so the caller can add it to another container.
  old->removed(this);
  found->second = child;
  return old;
}

Element* MapElem::replaceChild(int32_t index, Element* child) { return replaceChild(decimalText(index), child); }

Element* MapElem::removeChild(const std::string& name) {
  auto found = children_.find(name);
  if (found == children_.end()) throwElementError("MapElem::removeChild:" + name + "not found");
  Element* child = found->second;
  // Detached before the entry goes, so the returned child carries no pointer back to this map.
  child->removed(this);
  children_.erase(found);
  return child;
}

Element* MapElem::removeChild(int32_t index) { return removeChild(decimalText(index)); }

// Destroys the children, whereas the list's operation of the same name only detaches them.
// Pointers to them that a caller has kept are invalid afterwards.
void MapElem::removeChildren() {
  for (auto& entry : children_) {
    if (entry.second) entry.second->removed(this);
  }
  destroyChildren();
}

uint32_t MapElem::getNumChildren() const { return static_cast<uint32_t>(children_.size()); }

Element* MapElem::copyInto(Element* target) {
  NonterminalElem::copyInto(target);
  // A snapshot: the target may be this map itself.
  const Children children = children_;
  // What the target hands back is destroyed at the end, when nothing reads it any more.
  std::vector<std::unique_ptr<Element>> displaced;
  // Room is reserved up front so that storing a returned child cannot fail and lose the only
  // pointer to it.
  displaced.reserve(children.size());
  for (const auto& [name, child] : children) {
    std::unique_ptr<Element> copy(detail::deepCopy(*child, detail::CopyMode::kAll));
    try {
      // The target decides what the name means. A map uses it as the key and may hand back a child
      // it displaced; a list reads it as a number, so "abc" inserts at index 0.
      displaced.emplace_back(target->addChild(name, copy.get()));
    } catch (const Win32Exception&) {
      // A refusal ends the copying without an error. The current copy is still owned here and is
      // destroyed, while the children added before it stay in the target.
      break;
    }
    // Released only after the target has accepted the copy; from here on the target owns it.
    copy.release();
  }
  return target;
}

Element* MapElem::clone() { return detail::deepCopy(*this, detail::CopyMode::kAll); }

Element* MapElem::clonePublic(Element*) { return detail::deepCopy(*this, detail::CopyMode::kPublic); }

void MapElem::accept(ElementVisitor& visitor) { visitor.visitMap(*this); }

bool MapElem::isA(const std::string& className) const {
  return className == "MapElem" || NonterminalElem::isA(className);
}

// Lets a caller test for a name first, since getChildRaw raises when it is absent.
bool MapElem::hasChild(const std::string& name) const { return children_.count(name) != 0; }

bool MapElem::ElementIteratorImpl::hasNext() { return at_ != map_.children_.end(); }

Element* MapElem::ElementIteratorImpl::next(int32_t flag) {
  if (!hasNext()) throwElementError("MapElem::ElementIteratorImpl.next: end reached");
  Element* child = map_.getChild(at_->first, flag);
  // Advances only after the lookup and the child's resolve have succeeded, so an exception leaves
  // the iterator on the same child.
  ++at_;
  return child;
}

Element* MapElem::ElementIteratorImpl::nextRaw() {
  if (!hasNext()) throwElementError("MapElem::ElementIteratorImpl.next: end reached");
  Element* child = map_.getChildRaw(at_->first);
  ++at_;
  return child;
}

std::string MapElem::ElementIteratorImpl::nextName() {
  if (!hasNext()) throwElementError("MapElem::ElementIteratorImpl.nextName: end reached");
  return at_->first;
}

// Converts the current key without advancing. At the end nextName raises first, so no conversion
// is tried.
int32_t MapElem::ElementIteratorImpl::nextIndex() { return StringToi(nextName()); }

}  // namespace objstore
