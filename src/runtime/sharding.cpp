/*
 * Decides which shard of a test run this process executes. An explicit option wins, then the TEST_
 * variables, then the GTEST_ ones; with none of them the result holds no shard. Variables are read
 * through a passed-in lookup function, so the choice itself doesn't depend on the real process
 * environment. The entry point at the end runs the choice, touches the status file if one was
 * named, and turns failures into exit statuses.
 */
#include "runtime/sharding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "runtime/command_line_parse.h"
#include "runtime/decimal_option.h"
#include "runtime/exit_status.h"

namespace orvex::runtime {
namespace {

// A plain unsigned decimal number that fits a machine word.
std::optional<std::size_t> parse_count(std::string_view text) {
  const std::optional<uint64_t> value = runtime::parse_decimal(text, 0, std::numeric_limits<std::size_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

// A pair of test-runner variables, e.g. TEST_TOTAL_SHARDS and TEST_SHARD_INDEX.
struct VariablePair {
  // Names of the variables, not their values; they also appear in the error messages.
  const char* count;
  const char* index;
};

// Reads one pair: nothing when neither variable is set.
tl::expected<std::optional<Shard>, std::string> shard_from_variables(const VariablePair& names,
                                                                     const Environment& environment) {
  const char* count_text = environment(names.count);
  const char* index_text = environment(names.index);
  // Neither variable set is a normal result, but half a pair is an error, so a misconfigured
  // runner isn't taken for an unsharded run.
  if (count_text == nullptr && index_text == nullptr) return std::nullopt;
  if (count_text == nullptr) return tl::unexpected(fmt::format("{} is set without {}", names.index, names.count));
  if (index_text == nullptr) return tl::unexpected(fmt::format("{} is set without {}", names.count, names.index));
  const std::optional<std::size_t> count = parse_count(count_text);
  // Zero is refused here, so the comparison below works with a count that has at least one valid
  // index.
  if (!count || *count == 0) {
    return tl::unexpected(fmt::format("{}={} is not an unsigned decimal number of at least 1", names.count, count_text));
  }
  const std::optional<std::size_t> index = parse_count(index_text);
  if (!index) return tl::unexpected(fmt::format("{}={} is not an unsigned decimal number", names.index, index_text));
  // Indexes start at 0: a count of 4 allows 0 to 3.
  if (*index >= *count) {
    return tl::unexpected(
        fmt::format("{}={} is not below {}={}", names.index, index_text, names.count, count_text));
  }
  return Shard{.index = *index, .count = *count};
}

}  // namespace

tl::expected<Shard, std::string> parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const std::optional<std::size_t> index = parse_count(text.substr(0, slash));
    const std::optional<std::size_t> count = parse_count(text.substr(slash + 1));
    // "2/3" is the last of three shards, while "3/3" falls through to the error, as does a text
    // without a slash.
    if (index && count && *index < *count) return Shard{.index = *index, .count = *count};
  }
  return tl::unexpected(fmt::format("value {} is not INDEX/COUNT with INDEX below COUNT", text));
}

const char* process_environment(const char* name) { return std::getenv(name); }

tl::expected<ShardChoice, std::string> choose_shard(const std::optional<Shard>& option, const Environment& environment) {
  if (option) return ShardChoice{.shard = option, .status_file = std::nullopt};
  tl::expected<std::optional<Shard>, std::string> test =
      shard_from_variables({.count = "TEST_TOTAL_SHARDS", .index = "TEST_SHARD_INDEX"}, environment);
  // A faulty TEST_ pair ends the choice here, even if the GTEST_ pair is complete; that one is
  // consulted only when neither TEST_ variable is set.
  if (!test) return tl::unexpected(std::move(test.error()));
  if (*test) {
    const char* status = environment("TEST_SHARD_STATUS_FILE");
    ShardChoice choice{.shard = *test, .status_file = std::nullopt};
    // An empty value counts as unset. A status file is taken only along with the TEST_ pair, not
    // with the option or the GTEST_ pair.
    if (status != nullptr && *status != '\0') choice.status_file = status;
    return choice;
  }
  tl::expected<std::optional<Shard>, std::string> gtest =
      shard_from_variables({.count = "GTEST_TOTAL_SHARDS", .index = "GTEST_SHARD_INDEX"}, environment);
  if (!gtest) return tl::unexpected(std::move(gtest.error()));
  return ShardChoice{.shard = *gtest, .status_file = std::nullopt};
}

FatalResult<void> touch_file(const std::string& path) {
  // Without O_TRUNC an existing file keeps its content. Opening it wouldn't change its times, so
  // futimens with a null argument sets them to now.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::futimens(fd, nullptr) != 0) {
    // Kept before close can overwrite it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return fatal("touch " + path, {os_error_message(error)});
  }
  ::close(fd);
  return {};
}

// The error side carries an exit status for the caller to return, while the explanation goes to
// `err`. Success with an empty optional means no sharding was requested.
tl::expected<std::optional<Shard>, int> start_sharding(const std::optional<Shard>& option,
                                                       const Environment& environment, std::ostream& err) {
  tl::expected<ShardChoice, std::string> choice = choose_shard(option, environment);
  if (!choice) {
    return tl::unexpected(runtime::usage_error(choice.error(), err));
  }
  if (choice->status_file) {
    // Touched before the shard is returned, so a caller gets a shard only once the status file is
    // in place.
    if (FatalResult<void> touched = touch_file(*choice->status_file); !touched) {
      err << runtime::render_fatal_error(touched.error()) << std::flush;
      return tl::unexpected(kExitFailure);
    }
  }
  return choice->shard;
}

}  // namespace orvex::runtime
