#pragma once

#include <string>
#include <vector>

#include "runtime/fatal_error.h"

namespace orvex::corpus {

// One snapshot of a corpus.
struct CorpusItem {
  std::string path;  // as found: the command-line path, joined with the path below it for a directory
  // What its results are kept under: the path below its directory (a file's
  // own name for a file given directly), with "%" written "%25" and "/"
  // written "%2F", and ".json" added when it does not end so. Unique within
  // the corpus.
  std::string name;

  friend bool operator==(const CorpusItem&, const CorpusItem&) = default;
};

// The corpus of `paths`: each is a snapshot file, or a directory searched
// recursively (not following links to directories) for regular files named
// "*.json". Sorted by path (byte order), each path once, so that every
// machine given the same paths sees the same list. Fails with "read {path}"
// (cause: the operating system's message) for a path that cannot be read,
// "no snapshots (*.json) in {paths}" when nothing was found, and "{a} and {b}
// would keep their results under the same name {name}" when two snapshots
// from different paths share a name.
runtime::FatalResult<std::vector<CorpusItem>> list_corpus(const std::vector<std::string>& paths);

// The name a snapshot found at `relative` (below its directory) keeps its results under.
std::string results_name(const std::string& relative);

}  // namespace orvex::corpus
