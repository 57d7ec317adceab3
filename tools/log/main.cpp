// objstore-log: status, on/off, show, rotate and clear of the shared log.
#include <iostream>
#include <string>
#include <vector>

#include "LogTool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return objstore::logtool::runLogTool(args, std::cout, std::cerr);
}
