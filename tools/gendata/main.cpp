/*
 * Hands the arguments after the program name to gendata::run and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "gendata.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return gendata::run(args, std::cout, std::cerr);
}
