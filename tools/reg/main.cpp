// objstore-reg: query, add, delete, export and import keys of the POSIX registry store.
#include <iostream>
#include <string>
#include <vector>

#include "RegTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return objstore::tools::runRegTool(args, std::cin, std::cout, std::cerr);
}
