// TreePrinter: an ElementVisitor over the tree.
#include "TreePrinter.h"

#include "elements/DataElems.h"
#include "elements/ListElem.h"
#include "elements/MapElem.h"

namespace objstore::host {

namespace {

// Walks an element tree by double dispatch: accept calls the visit method for the element's class,
// which ends in line for a leaf or in container for a map or list. container prints its own line
// first and then calls accept on the children, so a parent precedes what it holds. Both indent by
// the shared depth_, which starts at zero because printTree makes a new Printer for every call.
class Printer : public ElementVisitor {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}

  void visitElement(Element& e) override { line(e, "Element", ""); }
  void visitMap(MapElem& e) override { container(e, "MapElem"); }
  void visitList(ListElem& e) override { container(e, "ListElem"); }
  void visitInteger(IntegerElem& e) override { line(e, "IntegerElem", std::to_string(e.intValue())); }
  void visitBoolean(BooleanElem& e) override { line(e, "BooleanElem", e.booleanValue() ? "true" : "false"); }
  void visitDouble(DoubleElem& e) override { line(e, "DoubleElem", e.stringValue()); }
  // The quotes keep an empty string visible as "", since line leaves out an empty value.
  void visitString(StringElem& e) override { line(e, "StringElem", "\"" + e.stringValue() + "\""); }
  void visitBinary(BinaryElem& e) override {
    line(e, "BinaryElem", std::to_string(e.binaryLength()) + " bytes");
  }
  void visitNull(NullElem& e) override { line(e, "NullElem", ""); }

 private:
  void line(Element& e, const char* kind, const std::string& value) {
    out_ << std::string(depth_ * 2, ' ');
    const std::string name = e.getName();
    if (!name.empty()) out_ << name << ": ";
    out_ << kind;
    if (!value.empty()) out_ << " " << value;
    out_ << "\n";
  }
  void container(Element& e, const char* kind) {
    line(e, kind, "(" + std::to_string(e.getNumChildren()) + ")");
    // A container at depth 64 still gets its own line, then dots indented by 65 * 2 = 130 spaces
    // in place of its children.
    if (depth_ >= kMaxDepth) {  // a device may nest thousands deep: the printer's stack is bounded
      out_ << std::string((depth_ + 1) * 2, ' ') << "...\n";
      return;
    }
    ++depth_;
    auto it = e.iterator(0);
    while (it && it->hasNext()) {
      Element* child = it->nextRaw();
      if (child) child->accept(*this);
    }
    --depth_;
  }

  static constexpr int kMaxDepth = 64;
  std::ostream& out_;
  int depth_ = 0;
};

}  // namespace

void printTree(Element& root, std::ostream& out) {
  Printer printer(out);
  root.accept(printer);
}

}  // namespace objstore::host
