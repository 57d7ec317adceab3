// Whole-tree work on the element tree without recursion: destruction and deep copies. A
// message of 64 KiB can nest some seven thousand containers deep, which a recursive walk
// would carry on a thread stack of 1 MiB only barely, if at all.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "elements/Element.h"

namespace objstore::detail {

// Which container an element is, answered by its own accept(): no RTTI needed.
struct ContainerOf final : ElementVisitor {
  ListElem* list = nullptr;
  MapElem* map = nullptr;
  void visitElement(Element&) override {}
  void visitMap(MapElem& element) override { map = &element; }
  void visitList(ListElem& element) override { list = &element; }
  void visitInteger(IntegerElem&) override {}
  void visitBoolean(BooleanElem&) override {}
  void visitDouble(DoubleElem&) override {}
  void visitString(StringElem&) override {}
  void visitBinary(BinaryElem&) override {}
  void visitNull(NullElem&) override {}
};

// The containers' storage, for the walks below.
struct TreeAccess {
  // Moves the children out of the container (which is left empty) onto the end of into.
  static void takeChildren(ListElem& list, std::vector<Element*>& into);
  static void takeChildren(MapElem& map, std::vector<Element*>& into);
  static const std::vector<Element*>& children(const ListElem& list);
  static const std::map<std::string, Element*>& children(const MapElem& map);
};

// Destroys the elements and everything they hold; pending is used as the work list.
void destroyElements(std::vector<Element*>& pending);

enum class CopyMode { kAll, kPublic };

// A new detached copy of element: clone() (kAll) or clonePublic() (kPublic) semantics,
// containers copied level by level.
Element* deepCopy(Element& element, CopyMode mode);

}  // namespace objstore::detail
