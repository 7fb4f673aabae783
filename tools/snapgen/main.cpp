// orvex-snapgen: writes a synthetic exchange-schedule snapshot for orvex-tests.
#include "snapgen/command_line.h"

int main(int argc, char** argv) { return orvex::snapgen::run_snapgen(argc, argv); }
