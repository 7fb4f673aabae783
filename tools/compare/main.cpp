// orvex-compare: compares the JSON exports of two builds of orvex-tests.
#include "compare/command_line.h"

int main(int argc, char** argv) { return orvex::compare::compare_main(argc, argv); }
