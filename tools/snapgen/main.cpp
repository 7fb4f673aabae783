// orvex-snapgen: writes a synthetic exchange-schedule snapshot for orvex-tests.
#include "runtime/standard_output.h"
#include "snapgen/command_line.h"

int main(int argc, char** argv) {
  orvex::runtime::reserve_standard_descriptors();
  return orvex::snapgen::run_snapgen(argc, argv);
}
