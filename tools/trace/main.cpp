// orvex-trace: draws one scheduled exchange phase for Perfetto, chrome://tracing or as an SVG chart.
#include "trace/command_line.h"

int main(int argc, char** argv) { return orvex::trace::trace_main(argc, argv); }
