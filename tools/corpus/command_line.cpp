/*
 * Turns the arguments of orvex-corpus into a CorpusCommand and starts the run with it. CLI11
 * writes option values into local variables and validates the numbers as text; only after the
 * whole line has parsed are they converted and the child's options collected as words. corpus_main
 * joins the steps: parse, print help or version text, settle the shard, then call run_corpus. A
 * step that fails ends the program with its own exit status.
 */
#include "corpus/command_line.h"

#include <iostream>
#include <limits>
#include <sstream>

#include <CLI/CLI.hpp>

#include "corpus/corpus_run.h"
#include "runtime/command_line_parse.h"
#include "runtime/decimal_option.h"
#include "runtime/exit_status.h"
#include "runtime/program_exit.h"
#include "runtime/standard_output.h"

namespace orvex::corpus {
namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kWordMax = std::numeric_limits<std::size_t>::max();

// Dereferences the parse result unchecked, so `text` must already have passed a decimal_in_range
// validator with the same `min` and with kWordMax as its upper bound.
std::size_t to_word(const std::string& text, uint64_t min) {
  return static_cast<std::size_t>(*runtime::parse_decimal(text, min, kWordMax));
}

}  // namespace

tl::expected<CorpusCommand, int> parse_corpus_command_line(int argc, const char* const* argv, std::ostream& out,
                                                           std::ostream& err) {
  CLI::App app{
      "Run orvex-tests on every snapshot of a corpus, each in a child process, and sum up: a line per snapshot as "
      "it finishes, then \"N passed, N failed\". Exit status 0 only when every snapshot passed",
      kProgramName};
  runtime::add_version_flag(app);
  // Options copy these defaults when they are added, so this must come before the add_option calls
  // below. It makes a repeated single-value option, such as two --out, a usage error; PATH sets
  // its own policy to take many values.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  CorpusCommand command;
  // Converted below even when -j is absent, so it must start as a valid number; default_str only
  // sets what the help text shows.
  std::string jobs = "1";
  std::string timeout;
  std::string out_dir;
  std::string expect;
  std::string junit;
  std::string shard;
  std::string orvex_tests;
  // Stays text to the end: the validators check the range, and the child receives the number as it
  // was typed.
  std::string warmup;
  std::string iterations;
  std::string relocate_by;
  bool first_iteration_only = false;
  bool select_widths = false;
  bool replay_cache = false;

  app.add_option("PATH", command.paths,
                 "Snapshot files, and directories searched recursively for *.json; all of them are run in the order "
                 "of their paths")
      ->required()
      ->type_name("")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("-j,--jobs", jobs,
                 "Children at once. The default is 1 because runs in parallel disturb each other's timings; "
                 "use more when only the schedules matter")
      ->type_name("N")
      ->default_str("1")
      ->check(runtime::decimal_in_range(1, kWordMax));
  app.add_option("--timeout", timeout,
                 "Stop a snapshot's child after this many seconds: SIGTERM (orvex-tests finishes the run in progress "
                 "and writes its export), then SIGKILL 5 seconds later")
      ->type_name("SECONDS")
      ->check(runtime::decimal_in_range(1, kWordMax));
  app.add_option("--out", out_dir,
                 "Keep every snapshot's export (NAME.json, readable by orvex-compare) and the child's standard "
                 "output and error (NAME.stdout, NAME.stderr) in this directory")
      ->type_name("DIR");
  app.add_option("--expect", expect,
                 "Golden check: every phase's exact results (horizons, lower bound, counts, fingerprint) must equal "
                 "those of the same snapshot content and options in this directory of exports (an earlier --out)")
      ->type_name("BASELINE_DIR");
  app.add_option("--junit", junit, "Also write a JUnit XML report, one test case per snapshot phase")
      ->type_name("FILE");
  app.add_option("--shard", shard,
                 "Run only the snapshots at positions i (from 0, in path order) with i mod COUNT = INDEX. Without it "
                 "TEST_TOTAL_SHARDS/TEST_SHARD_INDEX (touching TEST_SHARD_STATUS_FILE), else "
                 "GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX decide; without those every snapshot runs")
      ->type_name("INDEX/COUNT")
      ->check(runtime::shard_check());
  app.add_option("--orvex-tests", orvex_tests,
                 "The orvex-tests executable to run (default: $ORVEX_TESTS, else the one beside orvex-corpus or in "
                 "its build tree)")
      ->type_name("PATH");
  CLI::Option* warmup_option =
      app.add_option("--warmup", warmup, "Passed to orvex-tests: untimed runs per phase")
          ->type_name("WARMUP")
          ->check(runtime::decimal_in_range(0, kWordMax));
  CLI::Option* iterations_option =
      app.add_option("--iterations", iterations, "Passed to orvex-tests: timed runs per phase (at least 1)")
          ->type_name("ITERATIONS")
          ->check(runtime::decimal_in_range(1, kWordMax));
  // With the override disabled, --first-iteration-only=false is refused. A flag is either present
  // or absent, which is all that the single word handed to the child can express.
  app.add_flag("--first-iteration-only", first_iteration_only, "Passed to orvex-tests")->disable_flag_override();
  CLI::Option* select_option =
      app.add_flag("--select-widths", select_widths, "Passed to orvex-tests")->disable_flag_override();
  CLI::Option* replay_option = app.add_flag("--replay-cache", replay_cache, "Passed to orvex-tests")
                                   ->disable_flag_override()
                                   ->needs(select_option);
  // The needs calls form a chain: --relocate-by requires --replay-cache, which requires
  // --select-widths. So --relocate-by 0 alone is refused although 0 is in range.
  CLI::Option* relocate_option = app.add_option("--relocate-by", relocate_by, "Passed to orvex-tests")
                                     ->type_name("RELOCATE_BY")
                                     ->check(runtime::decimal_in_range(0, kU32Max))
                                     ->needs(replay_option);

  if (tl::expected<void, int> parsed = runtime::parse_arguments(app, argc, argv, out, err); !parsed) {
    return tl::unexpected(parsed.error());
  }
  // The validators accepted every value, so the conversions succeed.
  command.jobs = to_word(jobs, 1);
  if (!timeout.empty()) command.timeout_seconds = to_word(timeout, 1);
  // Presence is taken from the option's count and not from the string, so a value that was given
  // but is empty still differs from an option left out.
  if (app.count("--out") > 0) command.out = out_dir;
  if (app.count("--expect") > 0) command.expect = expect;
  if (app.count("--junit") > 0) command.junit = junit;
  if (app.count("--shard") > 0) command.shard = *runtime::parse_shard(shard);
  if (app.count("--orvex-tests") > 0) command.orvex_tests = orvex_tests;
  // The order is set here, not by the command line: --select-widths --warmup 2 gives "--warmup",
  // "2", "--select-widths". The same request therefore compares equal and starts children with the
  // same arguments however it was typed.
  std::vector<std::string>& words = command.child_options;
  if (warmup_option->count() > 0) words.insert(words.end(), {"--warmup", warmup});
  if (iterations_option->count() > 0) words.insert(words.end(), {"--iterations", iterations});
  if (first_iteration_only) words.push_back("--first-iteration-only");
  if (select_widths) words.push_back("--select-widths");
  if (replay_cache) words.push_back("--replay-cache");
  if (relocate_option->count() > 0) words.insert(words.end(), {"--relocate-by", relocate_by});
  return command;
}

int corpus_main(int argc, const char* const* argv) {
  return runtime::run_main([&] {
    std::ostringstream help;
    tl::expected<CorpusCommand, int> command = parse_corpus_command_line(argc, argv, help, std::cerr);
    // Written before the error check because help and version come back as an error holding
    // kExitSuccess. In that case finish_program decides the final status; a usage error keeps its
    // own.
    runtime::write_standard_output(help.str());
    if (!command) return command.error() == runtime::kExitSuccess ? runtime::finish_program({}) : command.error();
    tl::expected<std::optional<runtime::Shard>, int> shard =
        runtime::start_sharding(command->shard, &runtime::process_environment, std::cerr);
    if (!shard) return shard.error();
    // run_corpus looks only at command.shard, so the outcome of --shard and the test runners'
    // variables has to be stored here before the call.
    command->shard = *shard;
    return run_corpus(*command, &runtime::process_environment);
  });
}

}  // namespace orvex::corpus
