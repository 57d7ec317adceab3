// ListElem and MapElem: child operations, iterators, copies, ownership and destruction.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ElementTestSupport.h"
#include "support/Trace.h"
#include "elements/DataElems.h"
#include "elements/ListElem.h"
#include "elements/MapElem.h"
#include "system/Exception.h"

namespace objstore {
namespace {

using test::CountedElem;

using test::failureText;

// "name=value" of every child, in order; a value is its stringValue or [n] for a container
// of n children.
std::string contents(Element& container) {
  // The name is read before nextRaw because nextRaw moves the iterator on while nextName leaves it
  // in place; swapped, each child would be paired with its successor's name.
  std::string text;
  auto it = container.iterator(1);
  while (it->hasNext()) {
    std::string name = it->nextName();
    Element* child = it->nextRaw();
    // Every pair adds at least an equals sign, so an empty text can only mean the first pair and
    // no space is written before it.
    if (!text.empty()) text += ' ';
    // A container shows as its child count, so equal texts do not prove equal subtrees: two lists
    // of two children both give [2]. expectSameShapeAndDistinct descends for that reason.
    text += name + '=' +
            (child->isA("NonterminalElem") ? "[" + std::to_string(child->getNumChildren()) + "]" : child->stringValue());
  }
  return text;
}

// Builds a list by appending: i always equals the current count, an index addChild accepts. A null
// answer means that no child was displaced. The elements then belong to the list.
std::unique_ptr<ListElem> listOf(std::initializer_list<const char*> values) {
  auto list = std::make_unique<ListElem>();
  int32_t i = 0;
  for (const char* v : values) EXPECT_EQ(list->addChild(i++, new StringElem(v)), nullptr);
  return list;
}

TEST(ListElemTest, InsertingAtZeroRenamesTheLaterChildren) {
  auto list = listOf({"a", "b", "c"});
  // Held from before the insertion, so the later checks show that the same object was renamed from
  // 0 to 1 and not replaced by a copy.
  Element* a = list->getChildRaw(0);
  auto* front = new StringElem("z");
  EXPECT_EQ(list->addChild(0, front), nullptr);
  EXPECT_EQ(contents(*list), "0=z 1=a 2=b 3=c");
  EXPECT_EQ(front->getName(), "0");
  EXPECT_EQ(a->getName(), "1");
  EXPECT_EQ(list->getChildRaw(3)->getName(), "3");
  EXPECT_EQ(a->getParent(), list.get());
}

TEST(ListElemTest, AppendAtCountAndRefuseBeyondIt) {
  auto list = listOf({"a", "b"});
  EXPECT_EQ(list->addChild(2, new StringElem("c")), nullptr);
  // Lives on the stack, which is sound because a refused child stays the caller's. Had the list
  // taken it, the list's destruction would delete an object that did not come from new.
  StringElem extra("x");
  // The count is 3 by now, so 0 to 3 are the accepted places and 4 is the first refused one.
  EXPECT_EQ(failureText([&] { (void)list->addChild(4, &extra); }), "ListElem::addChild: Index 4 out of bound");
  EXPECT_EQ(failureText([&] { (void)list->addChild(-1, &extra); }), "ListElem::addChild: Index -1 out of bound");
  EXPECT_EQ(contents(*list), "0=a 1=b 2=c");
  EXPECT_EQ(extra.getParent(), nullptr);
  // An attached child is refused before the list changes.
  MapElem other;
  auto* attached = new StringElem("y");
  ASSERT_EQ(other.addChild("k", attached), nullptr);
  // Index 0 is valid here, so the refusal comes from the child's existing parent. The 0 at the end
  // of the message is the name the child would have received.
  EXPECT_EQ(failureText([&] { (void)list->addChild(0, attached); }), "Element::added: Element already added: 0");
  EXPECT_EQ(contents(*list), "0=a 1=b 2=c");
}

TEST(ListElemTest, LookupByIndexAndByName) {
  auto list = listOf({"a", "b", "c"});
  EXPECT_EQ(list->getChildRaw("2"), list->getChildRaw(2));
  // A name is read as a number leniently: text without digits counts as 0 and a leading space is
  // skipped, so "abc" finds the first child and " 1" the second.
  EXPECT_EQ(list->getChildRaw("abc"), list->getChildRaw(0));
  EXPECT_EQ(list->getChildRaw(" 1"), list->getChildRaw(1));
  EXPECT_EQ(failureText([&] { list->getChildRaw(3); }), "ListElem::getChildRaw:3not found");
  EXPECT_EQ(failureText([&] { list->getChildRaw(-1); }), "ListElem::getChildRaw:-1not found");
  // The value is too large for 32 bits and is held at 2147483647, so the lookup fails as an
  // ordinary missing index and does not wrap round to some existing child.
  EXPECT_EQ(failureText([&] { list->getChildRaw("99999999999"); }), "ListElem::getChildRaw:2147483647not found");
}

TEST(ListElemTest, RemoveChildDetachesAndRenames) {
  auto list = listOf({"a", "b", "c"});
  // removeChild hands ownership to the caller along with a cleared name and parent, hence the
  // unique_ptr. The child c moves down from index 2 to 1.
  std::unique_ptr<Element> b(list->removeChild(1));
  EXPECT_EQ(b->stringValue(), "b");
  EXPECT_EQ(b->getName(), "");
  EXPECT_EQ(b->getParent(), nullptr);
  EXPECT_EQ(contents(*list), "0=a 1=c");
  EXPECT_EQ(list->getChildRaw(1)->getName(), "1");
  EXPECT_EQ(failureText([&] { (void)list->removeChild(-1); }), "ListElem::removeChild:-1not found");
  // Two children are left, so 2 equals the count. addChild would accept that index as an append,
  // but removal needs an existing child.
  EXPECT_EQ(failureText([&] { (void)list->removeChild(2); }), "ListElem::removeChild:2not found");
  std::unique_ptr<Element> c(list->removeChild("1"));
  EXPECT_EQ(c->stringValue(), "c");
}

TEST(ListElemTest, ReplaceChildSwapsAndHandsBackTheOld) {
  auto list = listOf({"a", "b"});
  auto* fresh = new StringElem("n");
  std::unique_ptr<Element> old(list->replaceChild(1, fresh));
  EXPECT_EQ(old->stringValue(), "b");
  EXPECT_EQ(old->getParent(), nullptr);
  EXPECT_EQ(fresh->getName(), "1");
  EXPECT_EQ(fresh->getParent(), list.get());
  EXPECT_EQ(contents(*list), "0=a 1=n");

  StringElem spare("s");
  // replaceChild looks up the old child first, so an index equal to the count fails here, before
  // spare is touched, where addChild would append.
  EXPECT_EQ(failureText([&] { (void)list->replaceChild(2, &spare); }), "ListElem::getChildRaw:2not found");
  // A child that belongs elsewhere (here: the list itself) leaves the list as it was, instead
  // of being stored twice.
  Element* a = list->getChildRaw(0);
  // The 1 in the message is the place asked for, not the 0 under which the child is already
  // stored.
  EXPECT_EQ(failureText([&] { (void)list->replaceChild(1, a); }), "Element::added: Element already added: 1");
  EXPECT_EQ(contents(*list), "0=a 1=n");
  EXPECT_EQ(fresh->getParent(), list.get());
}

// The child already at the place: the old child is removed and the same one stored and added
// again, which changes nothing; the answer is that child, still the container's.
TEST(ContainerTest, ReplacingAChildWithItselfChangesNothing) {
  auto list = listOf({"a", "b"});
  MapElem map;
  // The name "0" is there for the index case below: a map turns index 0 into the name "0".
  for (const char* name : {"0", "j", "k"}) ASSERT_EQ(map.addChild(name, new StringElem(name)), nullptr);
  struct Case {
    const char* name;
    Element& container;
    // Wraps the four overloads, by index and by name on both containers, in one signature so that
    // a single loop can check them.
    std::function<Element*(Element*)> replace;
    Element* child;
    const char* place;
  } cases[] = {
      {"list by index", *list, [&](Element* c) { return list->replaceChild(1, c); }, list->getChildRaw(1), "1"},
      {"list by name", *list, [&](Element* c) { return list->replaceChild("0", c); }, list->getChildRaw(0), "0"},
      {"map by name", map, [&](Element* c) { return map.replaceChild("k", c); }, map.getChildRaw("k"), "k"},
      {"map by index", map, [&](Element* c) { return map.replaceChild(0, c); }, map.getChildRaw("0"), "0"},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.name);
    const std::string before = contents(c.container);
    Element* answer = nullptr;
    EXPECT_EQ(failureText([&] { answer = c.replace(c.child); }), "(no failure)");
    // The answer is compared as a raw pointer and not put in a unique_ptr as in the other replace
    // tests: the container still owns this child, and a second owner would destroy it twice.
    EXPECT_EQ(answer, c.child);
    EXPECT_EQ(c.child->getParent(), &c.container);
    EXPECT_EQ(c.child->getName(), c.place);
    EXPECT_EQ(contents(c.container), before);
  }
  EXPECT_EQ(contents(*list), "0=a 1=b");
  EXPECT_EQ(contents(map), "0=0 j=j k=k");
}

TEST(ListElemTest, RemoveChildrenDetachesWithoutDestroying) {
  auto list = std::make_unique<ListElem>();
  auto* one = new CountedElem;
  auto* two = new CountedElem;
  ASSERT_EQ(list->addChild(0, one), nullptr);
  ASSERT_EQ(list->addChild(1, two), nullptr);
  // The live count is static and shared by the whole test program, so it is compared with a
  // starting value and not with a fixed number.
  const int before = CountedElem::live;
  // A list lets its children go without destroying them, unlike a map, whose removeChildren
  // deletes them. Whoever calls this on a list must still hold the pointers, as the deletes below
  // do.
  list->removeChildren();
  EXPECT_EQ(list->getNumChildren(), 0u);
  EXPECT_EQ(CountedElem::live, before);
  EXPECT_EQ(one->getName(), "");
  EXPECT_EQ(two->getParent(), nullptr);
  delete one;
  delete two;
}

TEST(ListElemTest, IteratorProtocol) {
  auto list = listOf({"a", "b"});
  auto it = list->iterator(0);
  EXPECT_EQ(it->nextName(), "0");
  EXPECT_EQ(it->nextIndex(), 0);
  // Both next and nextRaw advance; nextName and nextIndex above only look. Two advancing calls
  // therefore exhaust this list of two.
  EXPECT_EQ(it->next(0)->stringValue(), "a");
  EXPECT_EQ(it->nextRaw()->stringValue(), "b");
  EXPECT_FALSE(it->hasNext());
  EXPECT_EQ(it->nextName(), "2");  // past the end without failing
  EXPECT_EQ(failureText([&] { it->nextIndex(); }), "ListElem::nextIndex: end reached");
  EXPECT_EQ(failureText([&] { it->next(0); }), "ListElem::nextIndex: end reached");
  EXPECT_EQ(failureText([&] { it->nextRaw(); }), "ListElem::nextIndex: end reached");
}

TEST(MapElemTest, IterationRunsInByteOrder) {
  MapElem map;
  for (const char* name : {"b", "a", "B", "ab", "\xE9", "", "a\xFF"}) ASSERT_EQ(map.addChild(name, new NullElem), nullptr);
  std::vector<std::string> names;
  // The step is nextRaw in the loop header, as reading the name in the body does not advance.
  for (auto it = map.iterator(1); it->hasNext(); it->nextRaw()) names.push_back(it->nextName());
  // Bytes compare as unsigned: 0xE9 is 233 and follows "b" at 98, whereas as a signed char it
  // would be -23 and come before the letters. A prefix sorts before its extensions, so the empty
  // name leads.
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "a", "ab", "a\xFF", "b", "\xE9"}));
}

TEST(MapElemTest, AddingUnderAHeldNameHandsBackTheFormerChild) {
  MapElem map;
  auto* first = new StringElem("1");
  ASSERT_EQ(map.addChild("k", first), nullptr);
  auto* second = new StringElem("2");
  // Unlike replaceChild, addChild stores the new child without detaching the old one, so the
  // former child still points to the map although the map no longer holds it.
  std::unique_ptr<Element> former(map.addChild("k", second));
  EXPECT_EQ(former.get(), first);
  EXPECT_EQ(former->getParent(), &map);  // not told removed
  EXPECT_EQ(former->getName(), "k");
  EXPECT_EQ(map.getNumChildren(), 1u);
  EXPECT_EQ(map.getChildRaw("k"), second);
  // Gives the former child the notice that addChild left out, before it is destroyed at the end of
  // the test.
  former->removed(&map);
  // The index forms use the decimal name.
  ASSERT_EQ(map.addChild(7, new StringElem("seven")), nullptr);
  EXPECT_EQ(map.getChildRaw("7")->stringValue(), "seven");
  EXPECT_EQ(map.getChildRaw(7)->getName(), "7");
}

TEST(MapElemTest, MissingNamesFail) {
  MapElem map;
  StringElem spare("s");
  EXPECT_EQ(failureText([&] { map.getChildRaw("x"); }), "MapElem::getChildRaw:xnot found");
  EXPECT_EQ(failureText([&] { map.getChildRaw(3); }), "MapElem::getChildRaw:3not found");
  // The message names getChildRaw because replaceChild finds the old child through it. The failure
  // comes before spare is attached, as its null parent below confirms.
  EXPECT_EQ(failureText([&] { (void)map.replaceChild("x", &spare); }), "MapElem::getChildRaw:xnot found");
  EXPECT_EQ(failureText([&] { (void)map.removeChild("x"); }), "MapElem::removeChild:xnot found");
  EXPECT_EQ(failureText([&] { (void)map.removeChild(4); }), "MapElem::removeChild:4not found");
  EXPECT_EQ(spare.getParent(), nullptr);
  EXPECT_FALSE(map.hasChild("x"));
}

TEST(MapElemTest, ReplaceAndRemoveHandBackDetachedChildren) {
  MapElem map;
  auto* old = new StringElem("old");
  ASSERT_EQ(map.addChild("k", old), nullptr);
  auto* fresh = new StringElem("new");
  std::unique_ptr<Element> back(map.replaceChild("k", fresh));
  EXPECT_EQ(back.get(), old);
  // replaceChild detaches what it hands back, in contrast to addChild under a held name, which
  // leaves parent and name as they were.
  EXPECT_EQ(old->getParent(), nullptr);
  EXPECT_EQ(old->getName(), "");
  EXPECT_EQ(fresh->getName(), "k");
  EXPECT_EQ(fresh->getParent(), &map);

  std::unique_ptr<Element> removed(map.removeChild("k"));
  EXPECT_EQ(removed.get(), fresh);
  EXPECT_EQ(fresh->getParent(), nullptr);
  EXPECT_EQ(map.getNumChildren(), 0u);
}

TEST(MapElemTest, RemoveChildrenAndDestructionDestroyTheChildren) {
  const int before = CountedElem::live;
  {
    MapElem map;
    ASSERT_EQ(map.addChild("a", new CountedElem), nullptr);
    auto* inner = new ListElem;
    ASSERT_EQ(map.addChild("b", inner), nullptr);
    ASSERT_EQ(inner->addChild(0, new CountedElem), nullptr);
    // One counted element sits directly in the map and one inside the inner list, so the drop back
    // to the starting value shows that destruction reaches nested children.
    EXPECT_EQ(CountedElem::live, before + 2);
    map.removeChildren();
    EXPECT_EQ(CountedElem::live, before);
    EXPECT_EQ(map.getNumChildren(), 0u);
    // The map stays usable after removeChildren. It is filled again with three counted elements at
    // different depths, which this time are left to the map's destructor at the end of the block.
    ASSERT_EQ(map.addChild("c", new CountedElem), nullptr);
    auto* nested = new MapElem;
    ASSERT_EQ(map.addChild("d", nested), nullptr);
    ASSERT_EQ(nested->addChild("e", new CountedElem), nullptr);
    auto* list = new ListElem;
    ASSERT_EQ(nested->addChild("f", list), nullptr);
    list->appendDetached(new CountedElem);  // held without being attached: still owned
  }
  EXPECT_EQ(CountedElem::live, before);
}

TEST(MapElemTest, IteratorProtocol) {
  MapElem map;
  ASSERT_EQ(map.addChild("12", new StringElem("x")), nullptr);
  ASSERT_EQ(map.addChild("k", new StringElem("y")), nullptr);
  auto it = map.iterator(1);
  EXPECT_EQ(it->nextName(), "12");
  EXPECT_EQ(it->nextName(), "12");
  // A map's index is its current name converted to a number, here "12" to 12, and not the
  // position, which would be 0.
  EXPECT_EQ(it->nextIndex(), 12);
  EXPECT_EQ(it->next(1)->stringValue(), "x");
  EXPECT_EQ(it->nextName(), "k");
  // A name that is no number fails strictly, unlike the lenient list lookup, and the failure does
  // not advance: the nextRaw below still returns this child.
  EXPECT_EQ(failureText([&] { it->nextIndex(); }), "StringToi: illegal format: k");
  EXPECT_EQ(it->nextRaw()->stringValue(), "y");
  EXPECT_FALSE(it->hasNext());
  EXPECT_EQ(failureText([&] { it->nextName(); }), "MapElem::ElementIteratorImpl.nextName: end reached");
  // nextIndex obtains its text through nextName, so at the end it fails with that method's
  // message. A list's nextName, by contrast, answers the count there.
  EXPECT_EQ(failureText([&] { it->nextIndex(); }), "MapElem::ElementIteratorImpl.nextName: end reached");
  EXPECT_EQ(failureText([&] { it->next(1); }), "MapElem::ElementIteratorImpl.next: end reached");
  EXPECT_EQ(failureText([&] { it->nextRaw(); }), "MapElem::ElementIteratorImpl.next: end reached");
}

// A map {a: "1", _hidden: "2", list: ["x", {_p: "3", q: "4"}]} inside a parent.
std::unique_ptr<MapElem> sampleTree() {
  auto map = std::make_unique<MapElem>();
  // The second argument is kept apart from stringValue, so contents does not show it;
  // CloneCopiesTheWholeTree checks it separately.
  EXPECT_EQ(map->addChild("a", new StringElem("1", "aux")), nullptr);
  EXPECT_EQ(map->addChild("_hidden", new StringElem("2")), nullptr);
  // Each container is attached before it is filled. The raw pointer stays valid because the parent
  // owns the object and does not copy it.
  auto* list = new ListElem;
  EXPECT_EQ(map->addChild("list", list), nullptr);
  EXPECT_EQ(list->addChild(0, new StringElem("x")), nullptr);
  auto* inner = new MapElem;
  EXPECT_EQ(list->addChild(1, inner), nullptr);
  EXPECT_EQ(inner->addChild("_p", new StringElem("3")), nullptr);
  EXPECT_EQ(inner->addChild("q", new StringElem("4")), nullptr);
  return map;
}

// Every node of the copy is a new object with the same names and values, attached to its
// copied parent.
void expectSameShapeAndDistinct(Element& original, Element& copy) {
  ASSERT_NE(&original, &copy);
  EXPECT_EQ(contents(original), contents(copy));
  auto a = original.iterator(1);
  auto b = copy.iterator(1);
  // The loop stops at the shorter side, so it cannot run past an end. A differing child count has
  // already been reported by the comparison of contents.
  while (a->hasNext() && b->hasNext()) {
    Element* x = a->nextRaw();
    Element* y = b->nextRaw();
    EXPECT_NE(x, y);
    EXPECT_EQ(y->getParent(), &copy);
    EXPECT_EQ(x->getName(), y->getName());
    if (x->isA("NonterminalElem")) expectSameShapeAndDistinct(*x, *y);
  }
}

TEST(CopyTest, CloneCopiesTheWholeTree) {
  MapElem parent;
  auto* tree = sampleTree().release();
  // The tree gets a parent and the name "t" first, so that the empty name and null parent of the
  // copy show that clone does not carry them over.
  ASSERT_EQ(parent.addChild("t", tree), nullptr);
  std::unique_ptr<Element> copy(tree->clone());
  EXPECT_EQ(copy->getParent(), nullptr);
  EXPECT_EQ(copy->getName(), "");
  EXPECT_TRUE(copy->isA("MapElem"));
  expectSameShapeAndDistinct(*tree, *copy);
  EXPECT_EQ(static_cast<StringElem*>(copy->getChildRaw("a"))->auxiliary(), "aux");
}

TEST(CopyTest, ClonePublicLeavesOutUnderscoreNamesAtEveryLevel) {
  auto tree = sampleTree();
  std::unique_ptr<Element> copy(tree->clonePublic(nullptr));
  // The list keeps both entries, since index names have no underscore; what is dropped inside it,
  // _p of the inner map, shows one level further down.
  EXPECT_EQ(contents(*copy), "a=1 list=[2]");
  Element* inner = copy->getChildRaw("list")->getChildRaw(1);
  EXPECT_EQ(contents(*inner), "q=4");
  std::unique_ptr<Element> listCopy(tree->getChildRaw("list")->clonePublic(tree.get()));
  EXPECT_EQ(contents(*listCopy), "0=x 1=[1]");
}

TEST(CopyTest, CopyIntoDetachesTheTargetAndDestroysWhatItDisplaces) {
  auto source = std::make_unique<MapElem>();
  ASSERT_EQ(source->addChild("k", new StringElem("from source")), nullptr);
  MapElem holder;
  auto* target = new MapElem;
  ASSERT_EQ(holder.addChild("t", target), nullptr);
  ASSERT_EQ(target->addChild("k", new CountedElem), nullptr);
  ASSERT_EQ(target->addChild("other", new StringElem("kept")), nullptr);
  const int before = CountedElem::live;
  // Copying into a map merges by name: "k" is held, so its counted element is displaced and
  // destroyed, while "other" has no counterpart in the source and stays.
  EXPECT_EQ(source->copyInto(target), target);
  EXPECT_EQ(target->getParent(), nullptr);
  EXPECT_EQ(target->getName(), "");
  EXPECT_EQ(contents(*target), "k=from source other=kept");
  EXPECT_EQ(CountedElem::live, before - 1);
  // The holder still stores the target; take it back so that it is destroyed once.
  std::unique_ptr<Element> owned(holder.removeChild("t"));
}

TEST(CopyTest, ListCopyIntoItselfAndIntoALeafEndQuietly) {
  auto list = listOf({"a", "b"});
  // A list target receives the copies at its end. The walk must stop after the two original
  // children, or it would go on copying what it has just appended.
  list->copyInto(list.get());
  EXPECT_EQ(contents(*list), "0=a 1=b 2=a 3=b");
  StringElem leaf("v");
  EXPECT_EQ(list->copyInto(&leaf), &leaf);  // the leaf takes no children: the copy stops
}

// Nests depth lists, each the only child of the one before.
std::unique_ptr<ListElem> deepChain(int depth) {
  auto root = std::make_unique<ListElem>();
  ListElem* last = root.get();
  for (int i = 0; i < depth; ++i) {
    auto* next = new ListElem;
    EXPECT_EQ(last->addChild(0, next), nullptr);
    last = next;
  }
  // The innermost list holds one counted element, so each complete copy of the chain adds exactly
  // one to the live count. With the root there are depth + 1 lists.
  EXPECT_EQ(last->addChild(0, new CountedElem), nullptr);
  return root;
}

TEST(CopyTest, DeepTreesAreCopiedAndDestroyedOnASmallStack) {
  // Far deeper than a message can nest: a recursive walk needs tens of megabytes here.
  constexpr int kDepth = 200000;
  const int before = CountedElem::live;
  bool done = false;
  ASSERT_TRUE(test::runWithStack(test::kWindowsDefaultStack, [&] {
    auto chain = deepChain(kDepth);
    std::unique_ptr<Element> copy(chain->clone());
    std::unique_ptr<Element> publicCopy(chain->clonePublic(nullptr));
    Element* e = copy.get();
    int depth = 0;
    // Walks down in a loop, as recursion would exhaust the small stack. It ends at the counted
    // element, after counting the root and the kDepth lists below it.
    while (e->isA("ListElem")) {
      e = e->getChildRaw(0);
      ++depth;
    }
    EXPECT_EQ(depth, kDepth + 1);
    // One counted element each for the chain, the clone and the public clone.
    EXPECT_EQ(CountedElem::live, before + 3);
    // The trees are destroyed here explicitly, on the small stack and before done is set, so done
    // also proves that destruction came through.
    copy.reset();
    publicCopy.reset();
    chain.reset();
    done = true;
  }));
  EXPECT_TRUE(done);
  EXPECT_EQ(CountedElem::live, before);
}

TEST(CopyTest, DeepMapsAreDestroyedOnASmallStack) {
  const int before = CountedElem::live;
  ASSERT_TRUE(test::runWithStack(test::kWindowsDefaultStack, [&] {
    auto root = std::make_unique<MapElem>();
    MapElem* last = root.get();
    for (int i = 0; i < 200000; ++i) {
      auto* next = new MapElem;
      EXPECT_EQ(last->addChild("m", next), nullptr);
      // A counted leaf at every level makes 200000 of them, so a subtree skipped during
      // destruction would show in the final count.
      EXPECT_EQ(last->addChild("v", new CountedElem), nullptr);
      last = next;
    }
    // Takes the whole chain down through removeChildren while the root is still alive, where the
    // list test above goes through the destructor.
    root->removeChildren();
  }));
  EXPECT_EQ(CountedElem::live, before);
}

}  // namespace
}  // namespace objstore
