#pragma once

#include "corpus/command_line.h"
#include "runtime/sharding.h"

namespace orvex::corpus {

// Runs the corpus that `command` names, with `command.shard` already decided
// (see runtime::start_sharding):
//  - lists the corpus (list_corpus) and keeps the shard's snapshots;
//  - runs orvex-tests on each, at most `jobs` at once, as a child with
//    standard output and error in files, `--no-progress`, `--export-json`
//    and the passed-through options, and without the test runners' sharding
//    variables (a child runs every phase of its snapshot); a child still
//    running after the timeout gets SIGTERM, then SIGKILL 5 seconds later;
//  - prints each snapshot's lines as it finishes (snapshot_lines), checks it
//    against the baseline with --expect, writes the JUnit report with
//    --junit, and prints the summary line last.
// Results go to --out, or to a temporary directory that is removed at the end.
// Returns the exit status: 0 when every snapshot of the shard passed (also
// when the shard is empty), 1 when one did not or the results could not be
// written ("Error: ..." on standard error), 2 when the corpus, the baseline
// or the orvex-tests executable cannot be found or read.
int run_corpus(const CorpusCommand& command, const runtime::Environment& environment);

}  // namespace orvex::corpus
