// TreePrinter: writes an element tree as indented lines, one element a line: its key, its
// class and its value.
#pragma once

#include <ostream>
#include <string>

#include "elements/Element.h"

namespace objstore::host {

void printTree(Element& root, std::ostream& out);

}  // namespace objstore::host
