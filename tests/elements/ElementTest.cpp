// The element model: attachment, isA, path, the "not supported" failures, describe, accept.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/Trace.h"
#include "ElementTestSupport.h"
#include "elements/DataElems.h"
#include "elements/ListElem.h"
#include "elements/MapElem.h"
#include "system/Exception.h"

namespace objstore {
namespace {

// Runs action and answers the Win32Exception it raised; fails the test when none came.
Win32Exception failureOf(const std::function<void()>& action) {
  // The exception is returned by value, so it outlives the handler. Exceptions of other types are
  // not caught here and end the test on their own.
  try {
    action();
  } catch (const Win32Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no Win32Exception";
  // Something must still be returned after the failure is recorded; code -1 matches neither 0 nor
  // 87, the codes expected in these tests.
  return Win32Exception("(none)", -1, "", 0);
}

// The do/while form makes the macro one statement that needs its semicolon. The action runs once,
// inside a lambda that captures by reference, so it can use the test's locals.
#define EXPECT_FAILS(action, text, errorCode)              \
  do {                                                     \
    Win32Exception failure_ = failureOf([&] { action; });  \
    EXPECT_EQ(failure_.message(), text);                   \
    EXPECT_EQ(failure_.code(), errorCode);                 \
  } while (0)

struct Sample {
  const char* className;
  // Each call makes a new element that the caller has to own.
  std::function<Element*()> make;
};

// The order of the entries matters: the accept test pairs them by position with its own list of
// names.
std::vector<Sample> allClasses() {
  // The BinaryElem entry captures this array by value, so its maker still has the bytes after this
  // function has returned.
  const uint8_t bytes[] = {1, 2, 3};
  return {
      {"ListElem", [] { return new ListElem; }},
      {"MapElem", [] { return new MapElem; }},
      {"StringElem", [] { return new StringElem("s"); }},
      {"IntegerElem", [] { return new IntegerElem(4); }},
      {"BooleanElem", [] { return new BooleanElem(true); }},
      {"DoubleElem", [] { return new DoubleElem(1.5); }},
      {"NullElem", [] { return new NullElem; }},
      {"BinaryElem", [bytes] { return new BinaryElem(bytes, 3); }},
  };
}

bool isContainer(const std::string& className) { return className == "ListElem" || className == "MapElem"; }

TEST(ElementTest, IsAFollowsTheClassTreeAndIsCaseSensitive) {
  for (const Sample& sample : allClasses()) {
    OBJSTORE_TRACE(sample.className);
    std::unique_ptr<Element> e(sample.make());
    const bool container = isContainer(sample.className);
    EXPECT_TRUE(e->isA("Element"));
    EXPECT_TRUE(e->isA(sample.className));
    EXPECT_EQ(e->isA("NonterminalElem"), container);
    EXPECT_EQ(e->isA("TerminalElem"), !container);
    EXPECT_EQ(e->isA("DataElem"), !container);
    EXPECT_FALSE(e->isA("element"));
    EXPECT_FALSE(e->isA("stringelem"));
    EXPECT_FALSE(e->isA(""));
    // Each of the eight classes is checked against the other seven, so a class answering to a
    // sibling's name is caught.
    for (const Sample& other : allClasses()) {
      if (std::string(other.className) == sample.className) continue;
      EXPECT_FALSE(e->isA(other.className)) << other.className;
    }
  }
}

TEST(ElementTest, AddedTwiceFailsWithTheSecondNameAndKeepsTheFirst) {
  MapElem first, second;
  StringElem leaf("v");
  // Calling added directly sets only the leaf's own name and parent. The maps do not list the
  // leaf, which lives on the stack.
  leaf.added("one", &first);
  EXPECT_FAILS(leaf.added("two", &second), "Element::added: Element already added: two", 0);
  EXPECT_EQ(leaf.getName(), "one");
  EXPECT_EQ(leaf.getParent(), &first);
}

TEST(ElementTest, RemovedDetachesOnlyFromTheParent) {
  MapElem parent, stranger;
  IntegerElem leaf(1);
  leaf.added("k", &parent);
  // A removal by an element that is not the parent changes nothing and raises nothing.
  leaf.removed(&stranger);
  EXPECT_EQ(leaf.getName(), "k");
  EXPECT_EQ(leaf.getParent(), &parent);
  leaf.removed(&parent);
  EXPECT_EQ(leaf.getName(), "");
  EXPECT_EQ(leaf.getParent(), nullptr);
  // Once detached it can be attached again.
  leaf.added("again", &stranger);
  EXPECT_EQ(leaf.getParent(), &stranger);
}

TEST(ElementTest, PathNamesEveryAncestorFromTheRoot) {
  MapElem root;
  auto* a = new MapElem;
  auto* b = new StringElem("x");
  ASSERT_EQ(root.addChild("a", a), nullptr);
  ASSERT_EQ(a->addChild("b", b), nullptr);
  // Each attached element adds a dot and its name. The root has no name and adds nothing, so its
  // own path is empty, just like that of an unattached leaf.
  EXPECT_EQ(b->path(), ".a.b");
  EXPECT_EQ(a->path(), ".a");
  EXPECT_EQ(root.path(), "");
  StringElem alone("y");
  EXPECT_EQ(alone.path(), "");
}

TEST(ElementTest, ChildOperationsOnALeafFailWithItsPathAndCode87) {
  MapElem root;
  auto* leaf = new StringElem("v");
  ASSERT_EQ(root.addChild("x", leaf), nullptr);
  StringElem child("c");
  child.added("kid", &root);  // only its name is read by the index forms
  const std::string on = " not supported on .x";
  EXPECT_FAILS(leaf->getChildRaw(3), "TerminalElem::getChildRaw(3)" + on, 87);
  EXPECT_FAILS(leaf->getChildRaw(-12), "TerminalElem::getChildRaw(-12)" + on, 87);
  EXPECT_FAILS(leaf->getChildRaw("n"), "TerminalElem::getChildRaw(n)" + on, 87);
  // getChild goes through getChildRaw, so the message names the latter.
  EXPECT_FAILS(leaf->getChild("n"), "TerminalElem::getChildRaw(n)" + on, 87);
  EXPECT_FAILS(leaf->iterator(1), "TerminalElem::iterator()" + on, 87);
  EXPECT_FAILS((void)leaf->addChild(0, &child), "TerminalElem::addChild(kid)" + on, 87);
  EXPECT_FAILS((void)leaf->addChild("n", &child), "TerminalElem::addChild(n)" + on, 87);
  // Replacing ends in the add operation on a leaf, so the message says addChild. With an index,
  // the name shown is the child's own, kid, and not the index.
  EXPECT_FAILS((void)leaf->replaceChild(0, &child), "TerminalElem::addChild(kid)" + on, 87);
  EXPECT_FAILS((void)leaf->replaceChild("n", &child), "TerminalElem::addChild(n)" + on, 87);
  EXPECT_FAILS((void)leaf->removeChild(5), "TerminalElem::removeChild(5)" + on, 87);
  EXPECT_FAILS((void)leaf->removeChild("n"), "TerminalElem::removeChild(n)" + on, 87);
  EXPECT_FAILS(leaf->removeChildren(), "TerminalElem::removeChildren()" + on, 87);
  EXPECT_FAILS(leaf->getNumChildren(), "TerminalElem::getNumChildren()" + on, 87);
  // The refused adds and replacements must leave the child's attachment as it was.
  EXPECT_EQ(child.getParent(), &root);
  // Undoes the direct call of added above; root itself has no entry for this child.
  child.removed(&root);
}

TEST(ElementTest, ValueOperationsThatDoNotApplyFail) {
  for (const Sample& sample : allClasses()) {
    OBJSTORE_TRACE(sample.className);
    std::unique_ptr<Element> e(sample.make());
    EXPECT_FAILS(e->objectValue(), "Element::objectValue: not supported", 0);
    // BinaryElem has its own versions of these two operations, so the base class failure is
    // expected from the other classes only.
    if (std::string(sample.className) != "BinaryElem") {
      EXPECT_FAILS(e->binaryValue(), "Element::binaryValue: not supported", 0);
      EXPECT_FAILS(e->binaryLength(), "Element::binaryLength: not supported", 0);
    }
    if (isContainer(sample.className)) {
      EXPECT_FAILS(e->stringValue(), "NonterminalElem::stringValue: not supported", 0);
      EXPECT_FAILS(e->intValue(), "NonterminalElem::intValue: not supported", 0);
      EXPECT_FAILS(e->booleanValue(), "NonterminalElem::booleanValue: not supported", 0);
    }
  }
}

TEST(ElementTest, DescribeByClass) {
  const uint8_t bytes[] = {7};
  // Leaves with a text form give a colon, a blank and that text; NullElem has no blank, BinaryElem
  // gives its class name and containers give nothing. The unique_ptr makes a case impossible to
  // copy, so the loop takes it by reference.
  struct Case {
    std::unique_ptr<Element> element;
    const char* text;
  };
  Case cases[] = {
      {std::make_unique<StringElem>("abc"), ": abc"},
      {std::make_unique<IntegerElem>(-5), ": -5"},
      {std::make_unique<BooleanElem>(false), ": false"},
      {std::make_unique<DoubleElem>(0.1), ": 0.100000"},
      {std::make_unique<NullElem>(), ":NULL"},
      {std::make_unique<BinaryElem>(bytes, 1), "BinaryElem"},
      {std::make_unique<ListElem>(), ""},
      {std::make_unique<MapElem>(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.element->describe(), c.text);
}

// Records which visit operation ran, and with which element.
struct Recorder final : ElementVisitor {
  std::string called;
  Element* seen = nullptr;
  void note(const char* name, Element& e) {
    // Appending instead of assigning lets a second visit show: two calls for a map would leave
    // MapMap and fail the comparison.
    called += name;
    seen = &e;
  }
  // Recorded as well, so a class that fell back to the general visit would be noticed.
  void visitElement(Element& e) override { note("Element", e); }
  void visitMap(MapElem& e) override { note("Map", e); }
  void visitList(ListElem& e) override { note("List", e); }
  void visitInteger(IntegerElem& e) override { note("Integer", e); }
  void visitBoolean(BooleanElem& e) override { note("Boolean", e); }
  void visitDouble(DoubleElem& e) override { note("Double", e); }
  void visitString(StringElem& e) override { note("String", e); }
  void visitBinary(BinaryElem& e) override { note("Binary", e); }
  void visitNull(NullElem& e) override { note("Null", e); }
};

TEST(ElementTest, AcceptCallsExactlyTheVisitOfItsClass) {
  // Must stay in the order of allClasses(), since the index simply advances with the loop.
  const char* expected[] = {"List", "Map", "String", "Integer", "Boolean", "Double", "Null", "Binary"};
  size_t i = 0;
  for (const Sample& sample : allClasses()) {
    std::unique_ptr<Element> e(sample.make());
    Recorder recorder;
    e->accept(recorder);
    EXPECT_EQ(recorder.called, expected[i++]);
    EXPECT_EQ(recorder.seen, e.get());
  }
  test::CountedElem plain;  // a class of its own that keeps the default: nothing is visited
  Recorder recorder;
  plain.accept(recorder);
  EXPECT_EQ(recorder.called, "");
}

TEST(ElementTest, GetChildResolvesToTheChildAndPassesFailuresThrough) {
  MapElem map;
  auto* child = new NullElem;
  ASSERT_EQ(map.addChild("k", child), nullptr);
  EXPECT_EQ(map.getChild("k"), child);
  EXPECT_EQ(map.getChild("k", 1), child);
  // A plain element resolves to itself whatever parent and number it is given.
  EXPECT_EQ(child->resolve(&map, 7), child);
  // The key is joined to the message without a blank, hence missingnot.
  EXPECT_FAILS(map.getChild("missing"), "MapElem::getChildRaw:missingnot found", 0);
}

}  // namespace
}  // namespace objstore
