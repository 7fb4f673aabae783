#include "snapgen/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "snapgen/generator.h"
#include "snapshot/snapshot_writer.h"

namespace orvex::snapgen {
namespace {

constexpr const char* kVersion = "0.1.0";

std::string family_check(const std::string& name) {
  if (parse_workload_family(name)) return {};
  return fmt::format("unknown family \"{}\" (expected all-to-all, broadcast, reduce, halo or mixed)", name);
}

std::string words_check(const std::string& text) {
  const tl::expected<WordRange, std::string> range = parse_word_range(text);
  return range ? std::string() : range.error();
}

}  // namespace

tl::expected<SnapgenCommand, int> parse_snapgen_command_line(int argc, const char* const* argv, std::ostream& out,
                                                             std::ostream& err) {
  CLI::App app{"Write a synthetic exchange-schedule snapshot (schema 3) for orvex-tests", "orvex-snapgen"};
  app.set_version_flag("-V,--version", kVersion);

  SnapgenCommand command;
  SnapgenOptions& o = command.options;
  std::string family;
  std::string words = fmt::format("{}:{}", o.words.min, o.words.max);
  uint32_t tiles = o.tiles;

  app.add_option("--family", family, "Workload family: all-to-all, broadcast, reduce, halo or mixed")
      ->required()
      ->type_name("FAMILY")
      ->check(CLI::Validator(family_check, "", "family"));
  app.add_option("--tiles", tiles, "Logical tiles in use, 1 to 1472")
      ->type_name("N")
      ->check(CLI::Range(1u, 1472u).description(""))
      ->capture_default_str();
  app.add_option("--phases", o.phases, "Exchange phases, numbered from 0")->type_name("N")->capture_default_str();
  app.add_option("--transfers", o.transfers, "Transfers per phase")->type_name("N")->capture_default_str();
  app.add_option("--words", words, "Payload length range MIN:MAX in 32-bit words, 1 to 4148")
      ->type_name("MIN:MAX")
      ->check(CLI::Validator(words_check, "", "words"))
      ->capture_default_str();
  app.add_option("--repeat", o.repeat, "Repeat iterations (source addresses) per transfer, 1 to 64")
      ->type_name("N")
      ->check(CLI::Range(1u, kMaxRepeat).description(""))
      ->capture_default_str();
  app.add_flag("--pairs", o.pairs,
               "Broadcast to whole partner pairs at equal 8-byte-aligned addresses, some transfers as Paired64");
  app.add_option("--seed", o.seed, "Seed of the generator; equal seeds give equal output")
      ->type_name("SEED")->capture_default_str();
  app.add_option("--output", command.output, "File to write (default: standard output)")->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, out, err);
    return tl::unexpected(status == 0 ? kExitSuccess : kExitUsage);
  }

  o.family = *parse_workload_family(family);
  o.tiles = static_cast<uint16_t>(tiles);
  o.words = *parse_word_range(words);
  if (tl::expected<void, std::string> checked = check_snapgen_options(o); !checked) {
    err << checked.error() << "\nRun with --help for more information.\n";
    return tl::unexpected(kExitUsage);
  }
  return command;
}

int run_snapgen(int argc, const char* const* argv) {
  tl::expected<SnapgenCommand, int> command = parse_snapgen_command_line(argc, argv, std::cout, std::cerr);
  if (!command) return command.error();
  const snapshot::ExchangeScheduleSnapshot snapshot = generate_snapshot(command->options);

  if (command->output.empty()) {
    if (!snapshot::write_snapshot_json(snapshot, stdout)) {
      fmt::print(stderr, "Error: write standard output: {}\n", std::strerror(errno));
      return kExitFailure;
    }
    return kExitSuccess;
  }
  const std::string& path = command->output;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    fmt::print(stderr, "Error: open {}: {}\n", path, std::strerror(errno));
    return kExitFailure;
  }
  const bool written = snapshot::write_snapshot_json(snapshot, file);
  const int write_errno = errno;
  if (std::fclose(file) != 0 || !written) {
    fmt::print(stderr, "Error: write {}: {}\n", path, std::strerror(written ? errno : write_errno));
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace orvex::snapgen
