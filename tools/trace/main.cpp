// orvex-trace: draws one scheduled exchange phase for Perfetto, chrome://tracing or as an SVG chart.
#include "runtime/standard_output.h"
#include "trace/command_line.h"

int main(int argc, char** argv) {
  orvex::runtime::reserve_standard_descriptors();
  return orvex::trace::trace_main(argc, argv);
}
