// Fuzz target: the command lines of orvex-tests, orvex-snapgen and
// orvex-trace, read by their real parsers. Whatever the arguments, a parser
// returns a command, or ends with status 0 having printed help or a version,
// or with status 2 having printed a usage message; never a crash. The input's
// first byte chooses the executable; the rest, split at NUL bytes, are the
// arguments (at most 32).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "runtime/exit_status.h"
#include "snapgen/command_line.h"
#include "trace/command_line.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// What a parser left behind: its result's status (-1 for a command) and its
// two streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

template <typename Parse>
Outcome parse_with(Parse&& parse, const std::vector<const char*>& argv) {
  std::ostringstream out;
  std::ostringstream err;
  const auto result = parse(static_cast<int>(argv.size()), argv.data(), out, err);
  return {result ? -1 : result.error(), out.str(), err.str()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size == 0) return 0;
  const uint8_t which = data[0] % 3;
  static const char* const kNames[] = {"orvex-tests", "orvex-snapgen", "orvex-trace"};

  std::vector<std::string> words;
  std::string word;
  for (size_t i = 1; i < size && words.size() < 32; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (words.size() < 32 && size > 1) words.push_back(word);
  std::vector<const char*> argv = {kNames[which]};
  for (const std::string& w : words) argv.push_back(w.c_str());

  Outcome o{};
  switch (which) {
    case 0: o = parse_with(driver::parse_command_line, argv); break;
    case 1: o = parse_with(snapgen::parse_snapgen_command_line, argv); break;
    default: o = parse_with(trace::parse_trace_command_line, argv); break;
  }
  if (o.status == -1) {
    check(o.out.empty() && o.err.empty());
  } else if (o.status == runtime::kExitSuccess) {
    check(!o.out.empty() && o.err.empty());
  } else {
    check(o.status == runtime::kExitUsage);
    check(o.out.empty() && !o.err.empty());
    check(o.err.ends_with("Run with --help for more information.\n"));
    // Usage messages show what the user typed escaped and cut short.
    check(o.err.size() < 4096);
  }
  return 0;
}
