// ListElem: children addressed by position 0..count-1, each named after its index when a
// list operation attached it.
#pragma once

#include <vector>

#include "elements/Element.h"

namespace objstore {

namespace detail {
struct TreeAccess;
}

class ListElem final : public NonterminalElem {
 public:
  ListElem() = default;
  // Destroys every child it holds, and their children, without recursion.
  ~ListElem() override;

  // Indices are signed and compared as unsigned against the count: a negative one is too large.
  Element* getChildRaw(int32_t index) override;
  // Names are read as by atoi: "2" is index 2, "abc" index 0.
  Element* getChildRaw(const std::string& name) override;
  std::unique_ptr<ElementIterator> iterator(int32_t flag) override;
  // Inserts at index (count appends), moving and renaming the later children; answers null.
  Element* addChild(int32_t index, Element* child) override;
  Element* addChild(const std::string& name, Element* child) override;
  Element* replaceChild(int32_t index, Element* child) override;
  Element* replaceChild(const std::string& name, Element* child) override;
  Element* removeChild(int32_t index) override;
  Element* removeChild(const std::string& name) override;
  // Detaches every child; the children are not destroyed.
  void removeChildren() override;
  uint32_t getNumChildren() const override;
  Element* copyInto(Element* target) override;
  Element* clone() override;
  Element* clonePublic(Element* container) override;
  void accept(ElementVisitor& visitor) override;
  bool isA(const std::string& className) const override;

  // The message reader's append: the child goes to the end as it is, neither named nor
  // attached (it keeps an empty name and no parent).
  void appendDetached(Element* child);

  class ListIterator;

 private:
  friend struct detail::TreeAccess;
  void renameFrom(size_t index);

  std::vector<Element*> children_;
};

class ListElem::ListIterator final : public ElementIterator {
 public:
  explicit ListIterator(ListElem& list) : list_(list) {}
  bool hasNext() override;
  Element* next(int32_t flag) override;
  Element* nextRaw() override;
  // The position in decimal, also past the end.
  std::string nextName() override;
  int32_t nextIndex() override;

 private:
  ListElem& list_;
  int32_t position_ = 0;
};

}  // namespace objstore
