// The limits a user of the snapshot reader and the scheduler can rely on:
// memory follows the content of a file however large, nesting never reaches
// the call stack and is bounded, numbers out of range and absurd sizes end
// with a clear error or a correct result. Also replays the fuzzers' crash
// fixtures of the snapshot reader.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/problem/snapshot_validation.h"
#include "codegen/publish/schedule_driver.h"
#include "codegen/publish/schedule_validation.h"
#include "snapshot/snapshot_reader.h"

namespace orvex::snapshot {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A read-only FILE* whose bytes are `head`, `body` repeated `repeat` times,
// then `tail`, produced as they are read: the input is never held whole.
class GeneratedFile {
 public:
  GeneratedFile(std::string head, std::string body, uint64_t repeat, std::string tail)
      : parts_{std::move(head), std::move(body), std::move(tail)}, repeat_(repeat) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
      return static_cast<ssize_t>(static_cast<GeneratedFile*>(cookie)->read(buffer, size));
    };
    file_ = fopencookie(this, "r", io);
  }
  ~GeneratedFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  GeneratedFile(const GeneratedFile&) = delete;
  GeneratedFile& operator=(const GeneratedFile&) = delete;

  std::FILE* file() const { return file_; }
  uint64_t size() const { return parts_[0].size() + parts_[1].size() * repeat_ + parts_[2].size(); }

 private:
  size_t read(char* buffer, size_t size) {
    size_t done = 0;
    while (done < size && part_ < 3) {
      const std::string& p = parts_[part_];
      const size_t n = std::min(size - done, p.size() - at_);
      std::memcpy(buffer + done, p.data() + at_, n);
      done += n;
      at_ += n;
      if (at_ < p.size()) continue;
      at_ = 0;
      if (part_ != 1 || ++repeated_ >= repeat_) ++part_;
    }
    return done;
  }

  std::string parts_[3];
  uint64_t repeat_;
  uint64_t repeated_ = 0;
  size_t part_ = 0;
  size_t at_ = 0;
  std::FILE* file_ = nullptr;
};

// The peak resident memory reached while `work` runs, above what the process
// held when it started; nullopt when the system cannot reset the peak.
std::optional<uint64_t> peak_memory_growth(const std::function<void()>& work) {
  const auto peak_kib = []() -> uint64_t {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0;
  };
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    if (!reset) return std::nullopt;
  }
  const uint64_t before = peak_kib();
  if (before == 0) return std::nullopt;
  work();
  return (peak_kib() - std::min(peak_kib(), before)) * 1024;
}

constexpr uint64_t kMiB = 1024 * 1024;

constexpr const char* kOneTransfer =
    R"({"source":0,"source_addresses":[16384],"destinations":[{"tile":1,"address":16384}],)"
    R"("words":4,"width":"Word32"})";

TEST(SnapshotLimitsTest, IgnoredContentOfAHugeFileCostsNoMemory) {
  // Hundreds of megabytes of content the reader skips, streamed from a file
  // that never exists whole.
  const uint64_t target = (kSanitized ? 32 : 320) * kMiB;
  const std::string body = R"([1234567890,-17,3.25e8,"some text \u00e9",{"k":[null,true,false]}],)" "\n";
  GeneratedFile input(fmt::format(R"({{"schema_version":3,"tile_count":2,"phases":[{{"phase":0,"transfers":[{}]}}],)"
                                  R"("padding":[)",
                                  kOneTransfer),
                      body, target / body.size(), "0]}");
  ASSERT_NE(input.file(), nullptr);
  ASSERT_GT(input.size(), target - body.size());

  tl::expected<ExchangeScheduleSnapshot, std::string> snapshot;
  const auto growth = peak_memory_growth([&] { snapshot = read_snapshot(input.file()); });
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->phases.size(), 1u);
  EXPECT_EQ(snapshot->phases[0].transfers.size(), 1u);
  if (!growth) GTEST_SKIP() << "the peak resident memory cannot be reset here";
  EXPECT_LT(*growth, 16 * kMiB) << input.size() << " bytes read";
}

TEST(SnapshotLimitsTest, IgnoredNumbersOfAnySizeOrFormAreSkippedWithoutBeingHeld) {
  // One number of hundreds of megabytes under an unknown key, then numbers no
  // double can hold: none is converted, none is kept.
  const uint64_t digits = (kSanitized ? 32 : 300) * kMiB;
  GeneratedFile input(fmt::format(R"({{"schema_version":3,"tile_count":2,"phases":[{{"phase":0,"transfers":[{}]}}],)"
                                  R"("x":-1)",
                                  kOneTransfer),
                      "9876543210", digits / 10,
                      ".5e+99999999999,\"y\":[1e400,-0.0000E-99999," + std::string(400, '7') + ",0]}");
  ASSERT_NE(input.file(), nullptr);
  tl::expected<ExchangeScheduleSnapshot, std::string> snapshot;
  const auto growth = peak_memory_growth([&] { snapshot = read_snapshot(input.file()); });
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->phases.at(0).transfers.size(), 1u);
  if (!growth) GTEST_SKIP() << "the peak resident memory cannot be reset here";
  EXPECT_LT(*growth, 16 * kMiB) << input.size() << " bytes read";
}

TEST(SnapshotLimitsTest, RecordsCostMemoryProportionalToTheirCount) {
  const uint64_t transfers = kSanitized ? 50'000 : 1'000'000;
  GeneratedFile input(fmt::format(R"({{"schema_version":3,"tile_count":2,"phases":[{{"phase":0,"transfers":[{})",
                                  kOneTransfer),
                      std::string(",") + kOneTransfer, transfers - 1, "]}]}");
  ASSERT_NE(input.file(), nullptr);

  tl::expected<ExchangeScheduleSnapshot, std::string> snapshot;
  const auto growth = peak_memory_growth([&] { snapshot = read_snapshot(input.file()); });
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->phases.at(0).transfers.size(), transfers);
  const ExchangeScheduleTransfer& last = snapshot->phases[0].transfers.back();
  EXPECT_EQ(last.source_addresses, std::vector<uint32_t>{16384});
  EXPECT_EQ(last.words, 4u);
  if (!growth) GTEST_SKIP() << "the peak resident memory cannot be reset here";
  // A transfer record with its two one-element lists is about 160 bytes; the
  // list of transfers doubles as it grows. Its text is 117 bytes.
  EXPECT_LT(*growth, transfers * (kSanitized ? 1024 : 512)) << input.size() << " bytes read";
}

TEST(SnapshotLimitsTest, NestingIsBoundedAndNeverUsesTheCallStack) {
  const std::string head = R"({"schema_version":3,"tile_count":1,"phases":[],"x":)";
  // The root object is the first level, so the value of "x" may open 999,999.
  const auto nested = [&](size_t levels) {
    return head + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const auto deepest = read_snapshot_from_string(nested(999'999));
  EXPECT_TRUE(deepest.has_value()) << deepest.error();

  const auto deeper = read_snapshot_from_string(nested(1'000'000));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(), fmt::format("nesting deeper than 1000000 levels at line 1 column {}", head.size() + 1'000'000));

  // Ten million opening brackets, through the file reader: rejected at the
  // limit, without reading on and without memory for the rest.
  GeneratedFile brackets(head, "[[[[[[[[[[", 1'000'000, "");
  tl::expected<ExchangeScheduleSnapshot, std::string> snapshot;
  const auto growth = peak_memory_growth([&] { snapshot = read_snapshot(brackets.file()); });
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error(), deeper.error());
  if (growth) {
    EXPECT_LT(*growth, 64 * kMiB);
  }

  // Where a record is expected, nesting fails on the record's shape at once.
  const auto in_record = read_snapshot_from_string(R"({"schema_version":3,"tile_count":1,"phases":)" +
                                                   std::string(100'000, '['));
  ASSERT_FALSE(in_record.has_value());
  EXPECT_EQ(in_record.error(), "invalid type: sequence, expected u32 at line 1 column 47");
}

// A one-transfer snapshot with `field` of the transfer (or of the snapshot)
// written as `value`.
std::string snapshot_with(std::string_view field, std::string_view value) {
  std::string json = R"({"schema_version":3,"tile_count":4,"phases":[{"phase":0,"transfers":[{"source":0,)"
                     R"("source_addresses":[16384],"destinations":[{"tile":1,"address":32768}],"words":4,)"
                     R"("width":"Word32"}]}]})";
  const std::string key = fmt::format("\"{}\":", field);
  const size_t at = json.find(key);
  EXPECT_NE(at, std::string::npos) << field;
  const size_t start = at + key.size();
  const size_t end = json.find_first_of(",}]", json[start] == '[' ? json.find(']', start) + 1 : start);
  json.replace(start, end - start, value);
  return json;
}

TEST(SnapshotLimitsTest, NumbersOutOfRangeAreReaderErrors) {
  struct Case {
    std::string_view field;
    std::string_view value;
    std::string_view error;  // before " at line 1 column ..."
  };
  const Case kCases[] = {
      {"tile_count", "65536", "invalid value: integer `65536`, expected u16"},
      {"tile_count", "-1", "invalid value: integer `-1`, expected u16"},
      {"tile_count", "-0", "invalid value: integer `-0`, expected u16"},
      {"words", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"words", "18446744073709551616", "invalid value: integer `18446744073709551616`, expected u32"},
      {"words", "99999999999999999999999999999999999999999999999999",
       "invalid value: integer `99999999999999999999999999999999999999999999999999`, expected u32"},
      {"words", "4.0", "invalid type: floating point `4.0`, expected u32"},
      {"words", "4e0", "invalid type: floating point `4e0`, expected u32"},
      {"words", "1e999999", "number out of range"},
      {"address", "-4", "invalid value: integer `-4`, expected u32"},
      {"source_addresses", "[16384, 4294967296]", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const Case& c : kCases) {
    const auto snapshot = read_snapshot_from_string(snapshot_with(c.field, c.value));
    ASSERT_FALSE(snapshot.has_value()) << c.field << " " << c.value;
    EXPECT_TRUE(snapshot.error().starts_with(std::string(c.error) + " at line 1 column ")) << snapshot.error() << " / " << c.error;
  }
  // The largest values of each type are read exactly.
  const auto largest = read_snapshot_from_string(snapshot_with("address", "4294967295"));
  ASSERT_TRUE(largest.has_value()) << largest.error();
  EXPECT_EQ(largest->phases[0].transfers[0].destinations[0].address, 4294967295u);
}

TEST(SnapshotLimitsTest, MessagesShowLongValuesCutShort) {
  struct Case {
    std::string_view field;
    std::string value;
    std::string error;  // before " at line 1 column ..."
  };
  const std::string long_string(10'000'000, 'W');
  const Case kCases[] = {
      {"width", "\"" + long_string + "\"",
       "unknown variant `" + std::string(64, 'W') + "…` (10000000 bytes), expected `Word32` or `Paired64`"},
      {"tile_count", "\"" + long_string + "\"",
       "invalid type: string \"" + std::string(64, 'W') + "…\" (10000000 bytes), expected u16"},
      {"words", std::string(300, '9'),
       "invalid value: integer `" + std::string(64, '9') + "…` (300 bytes), expected u32"},
      {"words", "1." + std::string(400, '5'),
       "invalid type: floating point `1." + std::string(62, '5') + "…` (402 bytes), expected u32"},
  };
  for (const Case& c : kCases) {
    const auto snapshot = read_snapshot_from_string(snapshot_with(c.field, c.value));
    ASSERT_FALSE(snapshot.has_value()) << c.field;
    EXPECT_TRUE(snapshot.error().starts_with(c.error + " at line 1 column ")) << snapshot.error().substr(0, 300);
    EXPECT_LT(snapshot.error().size(), 400u);
  }
}

TEST(SnapshotLimitsTest, AbsurdSizesAreValidationErrors) {
  struct Case {
    std::string_view field;
    std::string value;
    std::string_view error;  // the message of the validation error
  };
  const Case kCases[] = {
      {"tile_count", "0", "invalid exchange-schedule snapshot: tile count 0 is outside the Q940 topology"},
      {"tile_count", "1473", "invalid exchange-schedule snapshot: tile count 1473 is outside the Q940 topology"},
      {"tile_count", "65535", "invalid exchange-schedule snapshot: tile count 65535 is outside the Q940 topology"},
      {"words", "0", "invalid exchange-schedule snapshot: phase 0 transfer 0 has invalid word count 0"},
      {"words", "4149", "invalid exchange-schedule snapshot: phase 0 transfer 0 has invalid word count 4149"},
      {"words", "4294967295",
       "invalid exchange-schedule snapshot: phase 0 transfer 0 has invalid word count 4294967295"},
      {"address", "4294967292", "exchange address arithmetic overflowed"},
      {"source_addresses", "[16384, 4294967292]", "exchange address arithmetic overflowed"},
      {"source_addresses", "[]", "invalid exchange-schedule snapshot: phase 0 transfer 0 has no source addresses"},
      {"tile", "65535", "invalid exchange-schedule snapshot: phase 0 transfer 0 has invalid destination tile 65535"},
      {"destinations", "[]", "invalid exchange-schedule snapshot: phase 0 transfer 0 has no destinations"},
  };
  for (const Case& c : kCases) {
    const auto snapshot = read_snapshot_from_string(snapshot_with(c.field, c.value));
    ASSERT_TRUE(snapshot.has_value()) << c.field << ": " << snapshot.error();
    const auto valid = codegen::validate_snapshot(*snapshot);
    ASSERT_FALSE(valid.has_value()) << c.field << " " << c.value;
    EXPECT_EQ(valid.error().message(), c.error);
  }

  // A million receivers of one transfer: rejected as soon as one repeats.
  ExchangeScheduleSnapshot many = *read_snapshot_from_string(snapshot_with("words", "4"));
  many.phases[0].transfers[0].destinations.assign(1'000'000, ExchangeScheduleDestination{1, 32768});
  const auto repeated = codegen::validate_snapshot(many);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message(),
            "invalid exchange-schedule snapshot: phase 0 transfer 0 has invalid destination tile 1");
}

// Every tile of a 1,472-tile phase sends the largest payload, 4148 words:
// the scheduler either publishes a phase that passes the independent
// validation, or fails with an error value.
TEST(SnapshotLimitsTest, LargestPayloadOnEveryTransferOfAFullDevicePhase) {
  constexpr uint16_t kTiles = 1472;
  struct Case {
    const char* name;
    std::function<uint16_t(uint16_t)> receiver;
  };
  const Case kCases[] = {
      {"ring", [](uint16_t t) { return static_cast<uint16_t>((t + 1) % kTiles); }},
      {"swap with the tile half the device away",
       [](uint16_t t) { return static_cast<uint16_t>((t + kTiles / 2) % kTiles); }},
      {"every other tile sends to tile 0", [](uint16_t) { return uint16_t{0}; }},
  };
  for (const Case& c : kCases) {
    ExchangeScheduleProblem problem{.phase = 0, .transfers = {}};
    for (uint16_t t = 0; t < kTiles; ++t) {
      if (c.receiver(t) == t) continue;
      problem.transfers.push_back(ExchangeScheduleTransfer{.source = t,
                                                           .source_addresses = {0x20000},
                                                           .destinations = {{c.receiver(t), 0x60000}},
                                                           .words = 4148,
                                                           .width = ExchangeItemWidth::Word32});
    }
    const ExchangeScheduleSnapshot snapshot{.schema_version = 3, .tile_count = kTiles, .phases = {problem}};
    ASSERT_TRUE(codegen::validate_snapshot(snapshot).has_value()) << c.name;
    const auto run = codegen::schedule_exchange_problem(kTiles, problem);
    if (!run) {
      ADD_FAILURE() << c.name << ": " << run.error().message();
      continue;
    }
    const auto valid = codegen::validate_exchange_schedule(kTiles, problem, run->phase);
    EXPECT_TRUE(valid.has_value()) << c.name << ": " << valid.error().message();
    // A receiver takes one word per cycle: the busiest one bounds the phase.
    std::vector<uint64_t> received(kTiles, 0);
    for (const ExchangeScheduleTransfer& t : problem.transfers) received[t.destinations[0].tile] += t.words;
    EXPECT_GE(run->phase.horizon, *std::max_element(received.begin(), received.end())) << c.name;
    EXPECT_GE(run->phase.horizon, run->endpoint_lower_bound) << c.name;
  }
}

// Inputs that once made the snapshot reader fuzzer fail, kept as fixtures in
// fuzz/regressions/snapshot_reader: each is read to a value or an error.
TEST(SnapshotLimitsTest, FuzzerRegressionFixtures) {
  const std::filesystem::path dir = ORVEX_SOURCE_DIR "/fuzz/regressions/snapshot_reader";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    const auto snapshot = read_snapshot_from_string(contents.str());
    if (snapshot) {
      (void)codegen::validate_snapshot(*snapshot);
    } else {
      EXPECT_NE(snapshot.error().find(" at line "), std::string::npos) << entry.path();
    }
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace orvex::snapshot
