// Destruction and deep copies of element trees with work lists in place of recursion.
#include "elements/TreeWalk.h"

#include <memory>
#include <new>

#include "elements/ListElem.h"
#include "elements/MapElem.h"
#include "system/Exception.h"

namespace objstore::detail {

namespace {

// Room for count more entries, grown by doubling: the work list takes the children of one
// container after another, and growing it to the exact size each time would copy it once
// per container.
void makeRoom(std::vector<Element*>& into, size_t count) {
  const size_t needed = into.size() + count;
  if (needed > into.capacity()) into.reserve(needed > 2 * into.capacity() ? needed : 2 * into.capacity());
}

struct CopyTask {
  Element* source;  // a container of the original tree
  Element* target;  // its empty copy, already placed in the copy tree
};

// The copy of one element: a leaf whole; a container empty, filled later by its own task.
Element* startCopy(Element& element, Element* container, CopyMode mode, bool& isContainer) {
  ContainerOf kind;
  element.accept(kind);
  isContainer = kind.list || kind.map;
  if (kind.list) return new ListElem;
  if (kind.map) return new MapElem;
  return mode == CopyMode::kAll ? element.clone() : element.clonePublic(container);
}

void copyListChildren(ListElem& source, ListElem& target, CopyMode mode, std::vector<CopyTask>& tasks) {
  int32_t k = 0;
  for (Element* child : TreeAccess::children(source)) {
    bool nested = false;
    std::unique_ptr<Element> copy(startCopy(*child, &source, mode, nested));
    try {
      (void)target.addChild(k, copy.get());
    } catch (const Win32Exception&) {
      // A full copy ends quietly at the first failure; a public copy skips the child.
      if (mode == CopyMode::kAll) return;
      continue;
    }
    Element* placed = copy.release();
    if (nested) tasks.push_back({child, placed});
    ++k;
  }
}

void copyMapChildren(MapElem& source, MapElem& target, CopyMode mode, std::vector<CopyTask>& tasks) {
  for (const auto& [name, child] : TreeAccess::children(source)) {
    if (mode == CopyMode::kPublic && ((!name.empty() && name[0] == '_') || target.hasChild(name))) continue;
    bool nested = false;
    std::unique_ptr<Element> copy(startCopy(*child, &source, mode, nested));
    try {
      // The target is new and names are unique: nothing is displaced.
      (void)target.addChild(name, copy.get());
    } catch (const Win32Exception&) {
      if (mode == CopyMode::kAll) return;
      continue;
    }
    Element* placed = copy.release();
    if (nested) tasks.push_back({child, placed});
  }
}

}  // namespace

void TreeAccess::takeChildren(ListElem& list, std::vector<Element*>& into) {
  makeRoom(into, list.children_.size());
  into.insert(into.end(), list.children_.begin(), list.children_.end());
  list.children_.clear();
}

void TreeAccess::takeChildren(MapElem& map, std::vector<Element*>& into) {
  makeRoom(into, map.children_.size());
  for (const auto& entry : map.children_) {
    if (entry.second) into.push_back(entry.second);
  }
  map.children_.clear();
}

const std::vector<Element*>& TreeAccess::children(const ListElem& list) { return list.children_; }

const std::map<std::string, Element*>& TreeAccess::children(const MapElem& map) {
  return map.children_;
}

void destroyElements(std::vector<Element*>& pending) {
  while (!pending.empty()) {
    Element* element = pending.back();
    pending.pop_back();
    ContainerOf kind;
    element->accept(kind);
    try {
      if (kind.list) TreeAccess::takeChildren(*kind.list, pending);
      if (kind.map) TreeAccess::takeChildren(*kind.map, pending);
    } catch (const std::bad_alloc&) {
      // No room for the work list: the container then destroys its own children, which
      // recurses only for this one subtree.
    }
    delete element;
  }
}

Element* deepCopy(Element& element, CopyMode mode) {
  bool isContainer = false;
  std::unique_ptr<Element> root(startCopy(element, nullptr, mode, isContainer));
  std::vector<CopyTask> tasks;
  if (isContainer) tasks.push_back({&element, root.get()});
  while (!tasks.empty()) {
    CopyTask task = tasks.back();
    tasks.pop_back();
    ContainerOf kind;
    task.source->accept(kind);
    // Every target was made by startCopy for a source of the same class.
    if (kind.list) copyListChildren(*kind.list, static_cast<ListElem&>(*task.target), mode, tasks);
    if (kind.map) copyMapChildren(*kind.map, static_cast<MapElem&>(*task.target), mode, tasks);
  }
  return root.release();
}

}  // namespace objstore::detail
