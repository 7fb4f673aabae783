/*
 * Turns command-line text into SnapgenOptions, then generates and writes the snapshot.
 * parse_snapgen_command_line seeds its option texts from the defaults in SnapgenOptions, lets
 * CLI11 validate what the user gave, and converts the texts to values only after parsing has
 * succeeded. Checks on the output name and on the options as a whole follow. run_snapgen drives
 * these steps and maps their outcome to an exit status.
 */
#include "snapgen/command_line.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "runtime/command_line_parse.h"
#include "runtime/decimal_option.h"
#include "runtime/exit_status.h"
#include "runtime/out_of_memory.h"
#include "runtime/output_file.h"
#include "runtime/output_names.h"
#include "runtime/program_exit.h"
#include "runtime/standard_output.h"
#include "snapgen/generator.h"
#include "snapshot/snapshot_writer.h"

namespace orvex::snapgen {
namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// CLI11 reads an empty string from a validator as acceptance and other text as the error message.
std::string family_check(const std::string& name) {
  if (parse_workload_family(name)) return {};
  return fmt::format("unknown family \"{}\" (expected all-to-all, broadcast, reduce, halo or mixed)", name);
}

// Only checks the text; the range itself is parsed again once the whole command line has been
// accepted.
std::string words_check(const std::string& text) {
  const tl::expected<WordRange, std::string> range = parse_word_range(text);
  return range ? std::string() : range.error();
}

// A number option: its text as given (the default when absent), checked to be
// a plain decimal in min..max.
struct NumberOption {
  std::string text;
  uint64_t min;
  uint64_t max;

  // Dereferences without a test, so call it only after parsing has succeeded. A default must lie
  // in min..max as well, because CLI11 does not run the check on an option that was not given.
  uint64_t value() const { return *runtime::parse_decimal(text, min, max); }
};

// CLI11 keeps a reference to number.text and fills it during the parse, so the NumberOption has to
// outlive that call. The default is shown in the help text.
CLI::Option* add_number(CLI::App& app, const char* name, NumberOption& number, const char* help) {
  return app.add_option(name, number.text, help)
      ->type_name("N")
      ->default_str(number.text)
      ->check(runtime::decimal_in_range(number.min, number.max));
}

// Writes the snapshot to `output`, or to standard output when absent.
runtime::FatalResult<void> write_snapshot(const snapshot::ExchangeScheduleSnapshot& snapshot,
                                          const std::optional<std::string>& output) {
  if (!output) {
    // The failure is noted with the runtime and not returned, so this branch yields success either
    // way. errno is passed on at once, before another call can change it.
    if (!snapshot::write_snapshot_json(snapshot, stdout)) runtime::note_standard_output_failure(errno);
    return {};
  }
  runtime::FatalResult<runtime::OutputFile> file = runtime::OutputFile::open(*output);
  if (!file) return tl::unexpected(std::move(file.error()));
  // A failed write does not return early: it is noted on the file, and commit is still called and
  // supplies the result.
  if (!snapshot::write_snapshot_json(snapshot, file->stream())) file->note_failure(errno);
  return file->commit();
}

}  // namespace

tl::expected<SnapgenCommand, int> parse_snapgen_command_line(int argc, const char* const* argv, std::ostream& out,
                                                             std::ostream& err) {
  CLI::App app{"Write a synthetic exchange-schedule snapshot (schema 3) for orvex-tests", "orvex-snapgen"};
  runtime::add_version_flag(app);

  SnapgenCommand command;
  // An alias, so values stored through it land in the command that is returned. The --pairs flag
  // is bound to it directly and is set during parsing.
  SnapgenOptions& o = command.options;
  std::string family;
  std::string words = fmt::format("{}:{}", o.words.min, o.words.max);
  NumberOption tiles{std::to_string(o.tiles), 1, kMaxTiles};
  // The limit kU32Max here and for transfers is what makes the later casts to uint32_t lossless.
  NumberOption phases{std::to_string(o.phases), 0, kU32Max};
  NumberOption transfers{std::to_string(o.transfers), 0, kU32Max};
  NumberOption repeat{std::to_string(o.repeat), 1, kMaxRepeat};
  NumberOption seed{std::to_string(o.seed), 0, kU64Max};
  std::string output;

  app.add_option("--family", family, "Workload family: all-to-all, broadcast, reduce, halo or mixed")
      ->required()
      ->type_name("FAMILY")
      ->check(CLI::Validator(family_check, "", "family"));
  add_number(app, "--tiles", tiles, "Logical tiles in use, 1 to 1472");
  add_number(app, "--phases", phases, "Exchange phases, numbered from 0");
  add_number(app, "--transfers", transfers, "Transfers per phase");
  app.add_option("--words", words, "Payload length range MIN:MAX in 32-bit words, 1 to 4148")
      ->type_name("MIN:MAX")
      ->check(CLI::Validator(words_check, "", "words"))
      ->capture_default_str();
  add_number(app, "--repeat", repeat, "Repeat iterations (source addresses) per transfer, 1 to 64");
  app.add_flag("--pairs", o.pairs,
               "Broadcast to whole partner pairs at equal 8-byte-aligned addresses, some transfers as Paired64");
  add_number(app, "--seed", seed, "Seed of the generator; equal seeds give equal output")->type_name("SEED");
  // The option handle is kept so that a missing --output can be told from one given with an empty
  // name.
  CLI::Option* output_option =
      app.add_option("--output", output, "File to write (default: standard output)")->type_name("FILE");

  if (tl::expected<void, int> parsed = runtime::parse_arguments(app, argc, argv, out, err); !parsed) {
    return tl::unexpected(parsed.error());
  }

  // --family is required and has passed family_check, so the result holds a value. The same goes
  // for the word range below, whose text is either validated or the formatted default.
  o.family = *parse_workload_family(family);
  o.tiles = static_cast<uint16_t>(tiles.value());
  o.phases = static_cast<uint32_t>(phases.value());
  o.transfers = static_cast<uint32_t>(transfers.value());
  o.words = *parse_word_range(words);
  o.repeat = static_cast<uint32_t>(repeat.value());
  o.seed = seed.value();
  // Tests whether the option was given, not whether its text is empty. An explicit empty name thus
  // reaches check_output_names and does not silently select standard output.
  if (output_option->count() > 0) {
    const runtime::NamedFile outputs[] = {{"--output", output}};
    if (tl::expected<void, std::string> named = runtime::check_output_names({}, outputs); !named) {
      return tl::unexpected(runtime::usage_error(named.error(), err));
    }
    command.output = output;
  }
  // Comes last because it takes the complete set of options, which the validators of single
  // options cannot see.
  if (tl::expected<void, std::string> checked = check_snapgen_options(o); !checked) {
    return tl::unexpected(runtime::usage_error(checked.error(), err));
  }
  return command;
}

int run_snapgen(int argc, const char* const* argv) {
  return runtime::run_main([&] {
    std::ostringstream help;
    tl::expected<SnapgenCommand, int> command = parse_snapgen_command_line(argc, argv, help, std::cerr);
    runtime::write_standard_output(help.str());
    // A missing command is not always a failure: help and version arrive here as kExitSuccess and
    // still go through finish_program, while a usage error returns its own status directly.
    if (!command) return command.error() == runtime::kExitSuccess ? runtime::finish_program({}) : command.error();

    return runtime::finish_program(
        runtime::guard_allocation("generating the snapshot", [&]() -> runtime::FatalResult<void> {
          // The snapshot is both built and written inside the guarded function, so running out of
          // memory in either step is covered.
          const snapshot::ExchangeScheduleSnapshot snapshot = generate_snapshot(command->options);
          return write_snapshot(snapshot, command->output);
        }));
  });
}

}  // namespace orvex::snapgen
