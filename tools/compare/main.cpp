// orvex-compare: compares the JSON exports of two builds of orvex-tests.
#include "compare/command_line.h"
#include "runtime/standard_output.h"

int main(int argc, char** argv) {
  orvex::runtime::reserve_standard_descriptors();
  return orvex::compare::compare_main(argc, argv);
}
