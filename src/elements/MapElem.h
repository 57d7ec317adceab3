// MapElem: children addressed by name, unique, kept in byte-wise name order (unsigned
// bytes; a prefix sorts first). Iteration runs in that order, never in insertion order.
//
// The entries are a balanced tree: a map filled in any order, even each name in front of
// all the others, costs a logarithmic step per child.
#pragma once

#include <map>
#include <string>

#include "elements/Element.h"

namespace objstore {

namespace detail {
struct TreeAccess;
}

class MapElem final : public NonterminalElem {
 public:
  MapElem() = default;
  // As removeChildren(): every child is destroyed, with everything it holds, without recursion.
  ~MapElem() override;

  Element* getChildRaw(int32_t index) override;
  Element* getChildRaw(const std::string& name) override;
  std::unique_ptr<ElementIterator> iterator(int32_t flag) override;
  // Stores child under name and answers the child it displaced (or null). The displaced
  // child is neither told removed nor destroyed: it is the caller's now.
  Element* addChild(int32_t index, Element* child) override;
  Element* addChild(const std::string& name, Element* child) override;
  Element* replaceChild(int32_t index, Element* child) override;
  Element* replaceChild(const std::string& name, Element* child) override;
  Element* removeChild(int32_t index) override;
  Element* removeChild(const std::string& name) override;
  // Detaches and destroys every child.
  void removeChildren() override;
  uint32_t getNumChildren() const override;
  Element* copyInto(Element* target) override;
  Element* clone() override;
  // A copy without the entries whose names begin with "_".
  Element* clonePublic(Element* container) override;
  void accept(ElementVisitor& visitor) override;
  bool isA(const std::string& className) const override;

  bool hasChild(const std::string& name) const;

  class ElementIteratorImpl;

  using Children = std::map<std::string, Element*>;

 private:
  friend struct detail::TreeAccess;

  // Destroys every child and its subtree with a work list, the map left empty.
  void destroyChildren();

  Children children_;
};

class MapElem::ElementIteratorImpl final : public ElementIterator {
 public:
  explicit ElementIteratorImpl(MapElem& map) : map_(map), at_(map.children_.begin()) {}
  bool hasNext() override;
  Element* next(int32_t flag) override;
  Element* nextRaw() override;
  std::string nextName() override;
  // The upcoming name read by StringToi.
  int32_t nextIndex() override;

 private:
  MapElem& map_;
  Children::const_iterator at_;  // the upcoming entry in name order
};

}  // namespace objstore
