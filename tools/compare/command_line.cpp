/*
 * Turns the arguments into a validated command, runs the comparison and maps the result to output
 * and an exit status. Parsing checks numbers and names while they are still text and converts them
 * only once the whole line was accepted. The run step returns report, errors and status as data
 * and prints nothing, so the main function alone decides the order on the process's streams: help
 * or report first, then the check that output succeeded, then the errors.
 */
#include "compare/command_line.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <sstream>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "compare/comparison.h"
#include "exports/export_file.h"
#include "runtime/command_line_parse.h"
#include "runtime/fatal_error.h"
#include "runtime/program_exit.h"
#include "runtime/standard_output.h"

namespace orvex::compare {
namespace {

// A plain decimal number ("0.05", "5", "2.5"): no sign, no exponent, no spaces.
std::optional<double> parse_number(const std::string& text) {
  // from_chars by itself would also take "-1", "1e3" and "inf", so other characters are turned
  // away first.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing the end pointer catches text that is only partly a number: "1.2.3" stops at the
  // second dot with 1.2 read.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// `what` is kept as a bare pointer and read at validation time, so pass a string literal or
// something that lives as long. `accept` is a plain function pointer, which only lambdas without
// captures convert to.
CLI::Validator number_check(bool (*accept)(double), const char* what) {
  // CLI11 takes an empty string as acceptance and any other text as the error message.
  return CLI::Validator(
      [accept, what](std::string& text) -> std::string {
        const std::optional<double> value = parse_number(text);
        if (value && accept(*value)) return {};
        return fmt::format("value {} is not {}", text, what);
      },
      "", "number");
}

}  // namespace

tl::expected<CompareCommand, int> parse_compare_command_line(int argc, const char* const* argv, std::ostream& out,
                                                             std::ostream& err) {
  CLI::App app{
      "Compare the results of two builds of orvex-tests (--export-json files or directories of them): schedule "
      "changes per phase, and whether scheduling got faster or slower by a two-sided Mann-Whitney U test of the "
      "per-run times",
      kProgramName};
  runtime::add_version_flag(app);
  // Options copy these defaults when they are added, so this must come before the add_option
  // calls; a repeated option is then an error instead of the last one winning.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  CompareCommand command;
  std::string alpha = "0.05";
  std::string format = "text";
  std::string fail_above;
  app.add_option("BASE", command.base, "Export file or directory of export files of the reference build")
      ->required()
      ->type_name("");
  app.add_option("NEW", command.next, "Export file or directory of export files of the build under test")
      ->required()
      ->type_name("");
  // default_str only sets what help shows. The value in effect is the initializer of `alpha`, so
  // change both together.
  app.add_option("--alpha", alpha, "Significance level of the time comparison, between 0 and 1")
      ->type_name("ALPHA")
      ->default_str("0.05")
      ->check(number_check([](double a) { return a > 0 && a < 1; }, "a number between 0 and 1"));
  app.add_option("--format", format, "Output: an aligned text table, a Markdown table or JSON")
      ->type_name("FORMAT")
      ->default_str("text")
      ->check(CLI::IsMember({"text", "markdown", "json"}));
  // Rejects forms such as --fail-on-longer=false, leaving presence as the only way to set the
  // gate.
  app.add_flag("--fail-on-longer", command.gates.fail_on_longer, "Exit with 1 when any horizon got longer")
      ->disable_flag_override();
  CLI::Option* above =
      app.add_option("--fail-above", fail_above,
                     "Exit with 1 when a phase got significantly slower by more than PCT percent (median change)")
          ->type_name("PCT")
          ->check(number_check([](double p) { return p >= 0; }, "a non-negative percentage"));

  if (tl::expected<void, int> parsed = runtime::parse_arguments(app, argc, argv, out, err); !parsed) {
    return tl::unexpected(parsed.error());
  }
  // The validators accepted every value, so the conversions succeed.
  command.alpha = *parse_number(alpha);
  // Needs an entry for each name the --format check admits, since at() throws on a missing one.
  const std::map<std::string, OutputFormat> formats = {
      {"text", OutputFormat::kText}, {"markdown", OutputFormat::kMarkdown}, {"json", OutputFormat::kJson}};
  command.format = formats.at(format);
  // Asks whether the option was given, not what it holds: --fail-above 0 is a real gate, while an
  // absent option leaves an empty string that parse_number() would turn into nullopt.
  if (above->count() > 0) command.gates.fail_above = *parse_number(fail_above);
  return command;
}

CompareOutcome run_compare(const CompareCommand& command) {
  const auto failed = [](const runtime::FatalError& error) {
    return CompareOutcome{.report = {}, .errors = {error}, .status = runtime::kExitUsage};
  };
  // BASE is read first, so when neither side can be read only its error is reported.
  runtime::FatalResult<std::vector<ExportFile>> base = read_exports(command.base);
  if (!base) return failed(base.error());
  runtime::FatalResult<std::vector<ExportFile>> next = read_exports(command.next);
  if (!next) return failed(next.error());
  runtime::FatalResult<Comparison> comparison = compare_exports(*base, *next, command.alpha);
  if (!comparison) return failed(comparison.error());

  CompareOutcome outcome;
  outcome.report = render_report(*comparison, command.format);
  outcome.errors = tripped_gates(*comparison, command.gates);
  outcome.status = outcome.errors.empty() ? runtime::kExitSuccess : kExitTripped;
  return outcome;
}

int compare_main(int argc, const char* const* argv) {
  return runtime::run_main([&] {
    // Help and version text is buffered so that it leaves through the same output functions as the
    // report.
    std::ostringstream help;
    const tl::expected<CompareCommand, int> command = parse_compare_command_line(argc, argv, help, std::cerr);
    runtime::write_standard_output(help.str());
    if (!command) return command.error() == runtime::kExitSuccess ? runtime::finish_program({}) : command.error();
    const CompareOutcome outcome = run_compare(*command);
    runtime::write_standard_output(outcome.report);
    // A failed write of the report takes precedence: the gate errors are then not printed and
    // their status is not returned.
    if (runtime::FatalResult<void> output = runtime::finish_standard_output(); !output) {
      return runtime::finish_program(output);
    }
    for (const runtime::FatalError& error : outcome.errors) runtime::print_fatal_error(error);
    return outcome.status;
  });
}

}  // namespace orvex::compare
