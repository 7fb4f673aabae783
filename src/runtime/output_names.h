#pragma once

#include <span>
#include <string>

#include <tl/expected.hpp>

namespace orvex::runtime {

// A file named on a command line: the option (or positional) that names it
// and the name as written.
struct NamedFile {
  std::string option;  // "--output", "SNAPSHOT"
  std::string path;
};

// Checks the files of a command line before anything is read or written: no
// output name is empty, no output is one of the inputs, and no two outputs
// are one file. Two names are one file when they are the same path once made
// absolute and normal (symbolic links of existing directories resolved), or
// when both exist and have the same device and inode (a hard or symbolic
// link). Two outputs into one existing file that is not a regular file (a
// device such as /dev/null) are allowed: they overwrite nothing. Returns the
// usage message naming both, such as "--output small.json would overwrite
// SNAPSHOT small.json", or "--output: empty file name".
tl::expected<void, std::string> check_output_names(std::span<const NamedFile> inputs,
                                                   std::span<const NamedFile> outputs);

}  // namespace orvex::runtime
