// orvex-corpus: runs orvex-tests on every snapshot of a corpus.
#include "corpus/command_line.h"
#include "runtime/standard_output.h"

int main(int argc, char** argv) {
  orvex::runtime::reserve_standard_descriptors();
  return orvex::corpus::corpus_main(argc, argv);
}
