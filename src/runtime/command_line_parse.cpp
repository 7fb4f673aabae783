/*
 * Adapts the CLI11 parser to the project's exit statuses: parse errors are caught here and come
 * back as a returned status, so callers need no exception handling.
 */
#include "runtime/command_line_parse.h"

#include "runtime/exit_status.h"
#include "runtime/program_version.h"
#include "runtime/sharding.h"

namespace orvex::runtime {

void add_version_flag(CLI::App& app) { app.set_version_flag("-V,--version", version_text(app.get_name())); }

CLI::Validator shard_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        tl::expected<Shard, std::string> parsed = parse_shard(text);
        return parsed ? std::string() : parsed.error();
      },
      "", "shard");
}

tl::expected<void, int> parse_arguments(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                        std::ostream& err) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for help and version, with exit code 0. The call to exit prints the text
    // and returns the code; every non-zero code collapses into kExitUsage.
    const int status = app.exit(e, out, err);
    return tl::unexpected(status == 0 ? kExitSuccess : kExitUsage);
  }
  return {};
}

int usage_error(std::string_view message, std::ostream& err) {
  err << message << "\nRun with --help for more information.\n" << std::flush;
  return kExitUsage;
}

}  // namespace orvex::runtime
