// The whole program through the real executable and the production scheduler,
// on the bundled example snapshots.
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_runner.h"
#include "runtime/child_process.h"

namespace orvex::driver {
namespace {

using testing_support::ProgramOutput;
using testing_support::run_orvex_tests;
using testing_support::temp_path;
using testing_support::write_file;

std::string example(const char* name) { return fmt::format("{}/examples/{}", ORVEX_SOURCE_DIR, name); }

// Splits at newlines and drops them. A final newline adds no empty entry, but an empty line in the
// middle stays as an empty string: "a\n\nb\n" gives "a", "" and "b". The dump tests rely on that
// to find the end of a program.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Twelve groups are captured, numbered as phase_lines reads them: 1 to 10 are the integers from
// phase to maximumRowWords, 11 is reused and 12 the fingerprint. The five times are matched for
// their three decimals but not captured, because their values differ from run to run. A new group
// in the middle shifts the numbers after it.
const std::regex kPhaseLine(
    "phase=([0-9]+) transfers=([0-9]+) destinations=([0-9]+) initialHorizonCycles=([0-9]+) horizonCycles=([0-9]+) "
    "endpointLowerBoundCycles=([0-9]+) lowerBoundGapCycles=([0-9]+) neighborhoodImprovements=([0-9]+) "
    "rowWords=([0-9]+) maximumRowWords=([0-9]+) scheduleCodegenMinMs=[0-9]+\\.[0-9]{3} "
    "scheduleCodegenMedianMs=[0-9]+\\.[0-9]{3} scheduleCodegenP95Ms=[0-9]+\\.[0-9]{3} "
    "scheduleCodegenMaxMs=[0-9]+\\.[0-9]{3} validationMedianMs=[0-9]+\\.[0-9]{3} reused=(true|false) "
    "rowFingerprint=([0-9a-f]{16}) invariants=PASS");

// The fields of a phase line that do not depend on time.
struct PhaseFields {
  uint32_t phase;
  uint64_t transfers, destinations, initial_horizon, horizon, lower_bound, gap, improvements, row_words, max_row_words;
  bool reused;
  std::string fingerprint;
};

// Picks the report lines out of the whole standard output, so headers, dumps and log lines may
// surround them.
std::vector<PhaseFields> phase_lines(const ProgramOutput& r) {
  std::vector<PhaseFields> phases;
  for (const std::string& line : lines_of(r.out)) {
    // Dump lines also start with "phase=", but they carry " transfer=" or no such field at all;
    // the plural tells the report line apart.
    if (!line.starts_with("phase=") || line.find(" transfers=") == std::string::npos) continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kPhaseLine)) << line;
    // A line of the wrong form has already failed the expectation above. Skipping it keeps the
    // conversions below from reading empty groups, and the caller sees one phase too few.
    if (m.empty()) continue;
    const auto n = [&](int i) { return std::stoull(m[i].str()); };
    // The order of the initializers has to follow both the group numbers and the member order of
    // PhaseFields.
    phases.push_back({static_cast<uint32_t>(n(1)), n(2), n(3), n(4), n(5), n(6), n(7), n(8), n(9), n(10),
                      m[11].str() == "true", m[12].str()});
  }
  return phases;
}

TEST(MainTest, EveryExampleRunsWithEveryInvariantChecked) {
  struct Case {
    const char* file;
    const char* header;
    std::vector<uint32_t> phases;
  };
  const Case kCases[] = {
      {"small.json", "tiles=8 phases=2", {0, 1}},
      {"multicast.json", "tiles=32 phases=1", {0}},
      {"paired.json", "tiles=8 phases=1", {0}},
      {"empty_phase.json", "tiles=4 phases=2", {3, 5}},
  };
  for (const Case& c : kCases) {
    const ProgramOutput r = run_orvex_tests({example(c.file), "--warmup", "1", "--iterations", "3"});
    ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    // One header line, one line per phase and the closing total: small.json with two phases gives
    // 4 lines.
    ASSERT_EQ(lines.size(), c.phases.size() + 2) << r.out;
    EXPECT_EQ(lines.front(), fmt::format("snapshot={} {} warmup=1 iterations=3 repeatAware=true", example(c.file),
                                         c.header));
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("totalMs=[0-9]+\\.[0-9]{3}"))) << lines.back();
    const std::vector<PhaseFields> phases = phase_lines(r);
    ASSERT_EQ(phases.size(), c.phases.size());
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const PhaseFields& p = phases[i];
      EXPECT_EQ(p.phase, c.phases[i]);
      // No recipe cache is asked for in these runs, so there is nothing a result could be reused
      // from.
      EXPECT_FALSE(p.reused);
      EXPECT_LE(p.horizon, p.initial_horizon) << c.file;
      // The gap stops at zero instead of wrapping around when the horizon does not exceed the
      // bound.
      EXPECT_EQ(p.gap, p.horizon > p.lower_bound ? p.horizon - p.lower_bound : 0);
      EXPECT_LE(p.max_row_words, p.row_words);
    }
  }
}

TEST(MainTest, PhaseWithoutTransfersHasOneWordPerTile) {
  const ProgramOutput r = run_orvex_tests({example("empty_phase.json"), "--phase", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<PhaseFields> phases = phase_lines(r);
  ASSERT_EQ(phases.size(), 1u);
  EXPECT_EQ(phases[0].transfers, 0u);
  EXPECT_EQ(phases[0].destinations, 0u);
  // Four tiles with one word each make 4 words in total, and the longest row is 1 word.
  EXPECT_EQ(phases[0].row_words, 4u);
  EXPECT_EQ(phases[0].max_row_words, 1u);
}

// The second process runs a different number of iterations, so the comparison also shows that the
// results do not depend on how often a phase was scheduled. Times are left out, since they would
// differ anyway.
TEST(MainTest, SeparateProcessesPrintTheSameResults) {
  const ProgramOutput first = run_orvex_tests({example("small.json")});
  const ProgramOutput second = run_orvex_tests({example("small.json"), "--iterations", "4"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  const std::vector<PhaseFields> a = phase_lines(first);
  const std::vector<PhaseFields> b = phase_lines(second);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].fingerprint, b[i].fingerprint);
    EXPECT_EQ(a[i].horizon, b[i].horizon);
    EXPECT_EQ(a[i].row_words, b[i].row_words);
  }
}

TEST(MainTest, SelectedPhasesRunInSnapshotOrder) {
  // The options name phase 1 before phase 0 on purpose: the output order must come from the
  // snapshot and not from the command line.
  const ProgramOutput r = run_orvex_tests({example("small.json"), "--phase", "1", "--phase", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<PhaseFields> phases = phase_lines(r);
  ASSERT_EQ(phases.size(), 2u);
  EXPECT_EQ(phases[0].phase, 0u);
  EXPECT_EQ(phases[1].phase, 1u);
  const ProgramOutput one = run_orvex_tests({example("small.json"), "--phase", "1"});
  ASSERT_EQ(phase_lines(one).size(), 1u);
  EXPECT_EQ(phase_lines(one)[0].phase, 1u);
  // The header counts the selected phases, not those in the file: small.json has two, and here it
  // says one.
  EXPECT_TRUE(one.out.starts_with(fmt::format("snapshot={} tiles=8 phases=1 ", example("small.json"))));
}

TEST(MainTest, FirstIterationOnlyStillSchedulesEveryTransfer) {
  const ProgramOutput r = run_orvex_tests({example("small.json"), "--first-iteration-only"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" repeatAware=false\n"), std::string::npos);
  const std::vector<PhaseFields> phases = phase_lines(r);
  ASSERT_EQ(phases.size(), 2u);
  // Six is also what a repeat-aware run of this phase prints, as the dump test below checks, so
  // the option drops no transfer from the count.
  EXPECT_EQ(phases[0].transfers, 6u);
}

TEST(MainTest, DumpPrintsActivitiesAndTheDecodedProgramOnce) {
  // Tile 1 of phase 0 receives transfer 0 and sends transfer 1.
  const ProgramOutput r =
      run_orvex_tests({example("small.json"), "--phase", "0", "--dump-tile", "1", "--iterations", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  const std::regex activity(
      "phase=0 logicalTile=1 transfer=([0-9]+) (Send|Receive|PartnerBusy) cycles=([0-9]+)\\.\\.([0-9]+) "
      "memoryEnd=([0-9]+) address=0x([0-9a-f]+) words=([0-9]+)");
  std::vector<std::string> kinds;
  std::size_t i = 1;
  // The loop ends at the first line that is not an activity, which must then be the dump title.
  for (std::smatch m; i < lines.size() && std::regex_match(lines[i], m, activity); ++i) {
    kinds.push_back(fmt::format("{} {} 0x{} {}", m[1].str(), m[2].str(), m[6].str(), m[7].str()));
    // Cycles run in the order start, end, memory end, and any two of them may be equal.
    EXPECT_LE(std::stoull(m[3].str()), std::stoull(m[4].str()));
    EXPECT_LE(std::stoull(m[4].str()), std::stoull(m[5].str()));
  }
  // Sorting by transfer number leaves the printed order of activities out of the test. Exactly two
  // entries also mean that the three iterations did not repeat the dump.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"0 Receive 0x8000 16", "1 Send 0x4000 16"}));
  // Fatal, because lines[i] below would be read past the end if the activities were the last thing
  // printed.
  ASSERT_LT(i, lines.size());
  EXPECT_EQ(lines[i], "phase=0 logicalTile=1");
  std::size_t program_lines = 0;
  // The program has no announced length, so the blank line is what ends it. The counter is kept
  // apart from i to show afterwards that the program has more than one word.
  for (++i; i < lines.size() && !lines[i].empty(); ++i, ++program_lines) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex("word\\+[0-9]+ cycles=[0-9]+\\.\\.[0-9]+ .+"))) << lines[i];
  }
  EXPECT_GT(program_lines, 1u);
  ASSERT_LT(i + 2, lines.size());
  EXPECT_EQ(lines[i], "");
  EXPECT_TRUE(lines[i + 1].starts_with("phase=0 transfers=6 ")) << lines[i + 1];
  EXPECT_TRUE(lines[i + 2].starts_with("totalMs="));
  // Nothing may follow the total, so a second dump after the report would be caught here.
  EXPECT_EQ(i + 3, lines.size());
}

TEST(MainTest, DumpOfAnInactiveTileShowsTheOneWordProgram) {
  const ProgramOutput r = run_orvex_tests({example("empty_phase.json"), "--phase", "3", "--dump-tile", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  // The six lines are the header, the dump title, one program word, the blank line, the report
  // line and the total. An inactive tile has no activity lines before its title.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[1], "phase=3 logicalTile=0");
  EXPECT_EQ(lines[2], "word+0 cycles=0..0 Return");
  EXPECT_EQ(lines[3], "");
}

TEST(MainTest, DumpOfTheTileCountIsOutOfRange) {
  // The snapshot has 8 tiles, numbered 0 to 7, so 8 is the first number that does not exist.
  const ProgramOutput r = run_orvex_tests({example("small.json"), "--dump-tile", "8", "--iterations", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: logical tile 8 is out of range\n");
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;  // the header only
}

TEST(MainTest, DebugLoggingInterleavesRouteEventsWithTheReport) {
  // Log events share standard output with the report, and the search below looks for both there.
  // The report line must still come out whole, or phase_lines would not match it.
  const ProgramOutput r = run_orvex_tests({example("small.json"), "--phase", "1"}, {"ORVEX_LOG=debug", "NO_COLOR=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("assembled multicast exchange"), std::string::npos);
  EXPECT_NE(r.out.find("assembled point-to-point exchange"), std::string::npos);
  EXPECT_EQ(phase_lines(r).size(), 1u);
}

// Width selection goes through the recipe cache, but without the replay option no run may profit
// from an earlier one, even with three iterations.
TEST(MainTest, SelectWidthsNeverReusesWithoutReplay) {
  const ProgramOutput r = run_orvex_tests({example("paired.json"), "--select-widths", "--iterations", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<PhaseFields> phases = phase_lines(r);
  ASSERT_EQ(phases.size(), 1u);
  EXPECT_FALSE(phases[0].reused);
  EXPECT_EQ(phases[0].transfers, 4u);
  EXPECT_EQ(phases[0].destinations, 8u);
  // Every transfer of this example reaches a whole partner pair, so the
  // paired schedule is shorter than the ordinary one and is kept.
  const ProgramOutput plain = run_orvex_tests({example("paired.json")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(phase_lines(plain).size(), 1u);
  // Strictly shorter, not just equal: an equal horizon would not show that the paired schedule was
  // the one kept.
  EXPECT_LT(phases[0].horizon, phase_lines(plain)[0].horizon);
}

TEST(MainTest, ReplayedRunsReportTheReplay) {
  // With 0 the replay meets the same addresses again; with 4096 it has to move the recorded result
  // to other addresses first. Both must count as reuse.
  for (const char* relocate : {"0", "4096"}) {
    const ProgramOutput r =
        run_orvex_tests({example("paired.json"), "--select-widths", "--replay-cache", "--relocate-by", relocate,
                         "--warmup", "1", "--iterations", "2"},
                        {"ORVEX_LOG=orvex_codegen::exchange::reuse=info", "NO_COLOR=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<PhaseFields> phases = phase_lines(r);
    ASSERT_EQ(phases.size(), 1u) << r.out;
    EXPECT_TRUE(phases[0].reused) << relocate;
    // A replayed run does no search of its own, so it reports no improvements and its first
    // horizon is already the final one.
    EXPECT_EQ(phases[0].improvements, 0u);
    EXPECT_EQ(phases[0].initial_horizon, phases[0].horizon);
    EXPECT_NE(r.out.find("reused exchange optimization after validating relocated rows"), std::string::npos)
        << r.out;
  }
}

TEST(MainTest, RelocationOverflowFailsBeforeAnyPhaseLine) {
  const ProgramOutput r = run_orvex_tests(
      {example("paired.json"), "--select-widths", "--replay-cache", "--relocate-by", "4294901760"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: relocated address overflow\n");
  // Only the header is out by then; no phase line may appear for a phase that could not be
  // relocated.
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
}

TEST(MainTest, WidthSelectionRefusesAPairedCapture) {
  const std::string path = temp_path("paired64.json");
  write_file(path, R"({"schema_version": 3, "tile_count": 8, "phases": [{"phase": 2, "transfers": [
      {"source": 0, "source_addresses": [16384], "destinations": [{"tile": 4, "address": 65536},
       {"tile": 5, "address": 65536}], "words": 256, "width": "Paired64"}]}]})");
  // The plain run shows that the file itself is valid, so the failure below can only come from the
  // width option.
  const ProgramOutput plain = run_orvex_tests({path});
  EXPECT_EQ(plain.status, 0) << plain.err;
  const ProgramOutput selected = run_orvex_tests({path, "--select-widths"});
  EXPECT_EQ(selected.status, 1);
  EXPECT_NE(selected.err.find("width selection requires an ordinary-transfer capture"), std::string::npos)
      << selected.err;
}

TEST(MainTest, ReaderMessagesAreBoundedEscapedAndNameWhatWasFound) {
  const std::string head = R"({"schema_version":3,"tile_count":8,"phases":[{"phase":0,"transfers":[{"source":0,)"
                           R"("source_addresses":[16384],"destinations":[[1,16384]],"words":4,"width":)";
  struct Case {
    const char* name;
    std::string json;
    std::string cause;  // the cause of "Error: parse PATH", before " at line"
  };
  const Case kCases[] = {
      {"long string", head + "\"" + std::string(10'000'000, 'W') + "\"}]}]}",
       "unknown variant `" + std::string(64, 'W') + "…` (10000000 bytes), expected `Word32` or `Paired64`"},
      {"nul inside", head + R"("Word32\u0000x"}]}]})",
       "unknown variant `Word32\\u0000x`, expected `Word32` or `Paired64`"},
      {"escape sequence", head + "\"\x1b[2J\"}]}]}", "invalid escape or control character in string"},
      {"escaped escape", head + R"("\u001b[2J"}]}]})", "unknown variant `\\u001b[2J`, expected `Word32` or `Paired64`"},
      {"nul before", std::string("\0", 1) + head, "expected value, found a NUL byte"},
  };
  for (const Case& c : kCases) {
    const std::string path = temp_path("reader_message.json");
    write_file(path, c.json);
    const ProgramOutput r = run_orvex_tests({path});
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string expected = fmt::format("Error: parse {}\n\nCaused by:\n    {} at line 1 column ", path, c.cause);
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << c.name << "\n" << r.err.substr(0, 400);
    EXPECT_TRUE(r.err.ends_with("\n")) << c.name;
    // Leaves room for at most nine more characters: the column number and the newline. A column
    // past ten million has eight digits, so the longest case just fits.
    EXPECT_LT(r.err.size(), expected.size() + 10) << c.name;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.name;
  }
}

TEST(MainTest, NumbersUnderUnknownKeysAreIgnoredWhateverTheirForm) {
  // The first two are too large for a double and the third is too close to zero for one. Under a
  // key that the reader does not know, none of them may be converted and refused.
  for (const std::string& value : {std::string("1e400"), std::string(400, '9'), std::string("-0.5e-99999")}) {
    const std::string path = temp_path("ignored_number.json");
    write_file(path, R"({"schema_version":3,"tile_count":8,"x":)" + value + R"(,"phases":[]})");
    const ProgramOutput r = run_orvex_tests({path});
    EXPECT_EQ(r.status, 0) << value << "\n" << r.err;
  }
}

TEST(MainTest, RunningOutOfMemoryEndsWithAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
#else
  // Two million source addresses, apart from each other so that no two of
  // the transfer's spans merge, on a tile that a second transfer writes to:
  // some megabytes to read, far more to schedule.
  std::string json = R"({"schema_version":3,"tile_count":2,"phases":[{"phase":0,"transfers":[{"source":0,)"
                     R"("source_addresses":[16384)";
  // An address adds at most nine characters with its comma, so two million stay below 18 million
  // and the string does not have to grow while it is filled.
  json.reserve(20'000'000);
  // Starts at 1 because the head already holds the first address. A one-word Word32 span covers 4
  // bytes, so steps of 8 leave a gap of 4 between neighbours.
  for (int i = 1; i < 2'000'000; ++i) json += fmt::format(",{}", 16384 + 8 * i);
  json += R"(],"destinations":[{"tile":1,"address":16384}],"words":1,"width":"Word32"},)"
          R"({"source":1,"source_addresses":[32768],"destinations":[{"tile":0,"address":16384}],"words":1,)"
          R"("width":"Word32"}]}]})";
  const std::string path = temp_path("many_addresses.json");
  write_file(path, json);
  struct Case {
    rlim_t limit;
    const char* error;  // the start of standard error
  };
  const Case kCases[] = {
      {16 << 20, "Error: out of memory while "},
      {64 << 20, "Error: out of memory while scheduling phase 0\n"},
  };
  for (const Case& c : kCases) {
    for (const char* binary : {ORVEX_TESTS_BINARY, ORVEX_TRACE_BINARY}) {
      orvex::testing_support::ChildSetup setup;
      setup.args = {binary, path};
      // Compares the text, since two equal string literals need not have the same address. The
      // trace program also needs a phase and an output path.
      if (std::string(binary) == ORVEX_TRACE_BINARY) {
        setup.args.insert(setup.args.end(), {"--phase", "0", "--output", temp_path("many_addresses_trace.json")});
      }
      // The limit goes to the child only; this process holds the large JSON text itself.
      setup.address_space_bytes = c.limit;
      const orvex::testing_support::ChildResult r = orvex::testing_support::run_child(setup);
      // An abort or a crash would show up as a signal, so zero here is what tells an orderly exit
      // apart.
      EXPECT_EQ(r.signal, 0) << binary << " " << c.limit;
      EXPECT_EQ(r.status, 1) << binary << " " << c.limit;
      EXPECT_TRUE(r.err.starts_with(c.error)) << binary << " " << c.limit << ": " << r.err;
    }
  }
#endif
}

TEST(MainTest, RepeatAddressesCostAFewBytesEachEndToEnd) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer adds its own memory for every allocation";
#else
  // One transfer with one or three million Repeat source addresses: strided
  // so that their spans touch (merged before the dependency sweep), or apart
  // on a tile that nobody writes to. The two million more addresses may cost
  // the whole run, from reading to publishing, a few bytes each.
  const auto snapshot_with = [](int addresses, uint32_t stride) {
    std::string json = R"({"schema_version":3,"tile_count":2,"phases":[{"phase":0,"transfers":[{"source":0,)"
                       R"("source_addresses":[16384)";
    // The unsigned stride makes this unsigned arithmetic. The largest address is about 24 million,
    // for three million addresses at stride 8, far below the 32-bit limit.
    for (int i = 1; i < addresses; ++i) json += fmt::format(",{}", 16384 + stride * i);
    return json + R"(],"destinations":[{"tile":1,"address":16384}],"words":1,"width":"Word32"}]}]})";
  };
  // A span is 4 bytes long: at stride 4 each one begins where the previous one ends, and at stride
  // 8 there are 4 free bytes between them.
  for (const uint32_t stride : {4u, 8u}) {
    long peak_kib[2] = {0, 0};
    for (const int millions : {1, 3}) {
      const std::string path = temp_path(fmt::format("repeat_{}_{}.json", stride, millions));
      write_file(path, snapshot_with(millions * 1'000'000, stride));
      orvex::testing_support::ChildSetup setup;
      setup.args = {ORVEX_TESTS_BINARY, path};
      const orvex::testing_support::ChildResult r = orvex::testing_support::run_child(setup);
      // Removed before the status is checked, because a failing ASSERT leaves the test at once and
      // would leave a file of many megabytes behind.
      std::remove(path.c_str());
      ASSERT_EQ(r.status, 0) << r.err;
      peak_kib[millions == 1 ? 0 : 1] = r.peak_resident_kib;
    }
    // Taking the difference removes what the program needs regardless of the input. The limit of
    // 16 bytes allows 32,000,000 bytes, or 31,250 KiB, between the two peaks.
    const double bytes_per_address = static_cast<double>(peak_kib[1] - peak_kib[0]) * 1024 / 2'000'000;
    EXPECT_LE(bytes_per_address, 16) << "stride " << stride;
  }
#endif
}

TEST(MainTest, ManyMulticastsToEveryTileAreValidatedAndTheirRepetitionsFound) {
  // 300 transfers that each reach all 1,472 tiles (the source in another
  // element), then one whose last receiver repeats a tile.
  const auto multicast = [](int source, bool repeat_last) {
    // The doubled brace is how fmt writes a single one. Destinations use the short [tile,address]
    // form here.
    std::string t = fmt::format(R"({{"source":{},"source_addresses":[32768],"destinations":[)", source);
    for (int tile = 0; tile < 1472; ++tile) t += fmt::format("{}[{},16384]", tile == 0 ? "" : ",", tile);
    if (repeat_last) t += ",[5,16384]";
    return t + R"(],"words":1,"width":"Word32"})";
  };
  std::string transfers;
  // 300 transfers to 1,472 tiles make 441,600 destinations, which a slow check for repeated tiles
  // would make noticeable.
  for (int i = 0; i < 300; ++i) {
    if (i > 0) transfers += ',';
    transfers += multicast(i, false);
  }
  const std::string head = R"({"schema_version":3,"tile_count":1472,"phases":[{"phase":0,"transfers":[)";
  const std::string valid = temp_path("multicasts.json");
  write_file(valid, head + transfers + "]}]}");
  const std::string repeated = temp_path("multicasts_repeated.json");
  // The extra transfer comes after numbers 0 to 299, so the message must name transfer 300, and
  // tile 5 as the one listed twice.
  write_file(repeated, head + transfers + "," + multicast(7, true) + "]}]}");

  // Phase 1 does not exist: the run stops right after the validation.
  const ProgramOutput ok = run_orvex_tests({valid, "--phase", "1"});
  EXPECT_EQ(ok.err, "Error: snapshot does not contain phase 1\n");
  const ProgramOutput bad = run_orvex_tests({repeated, "--phase", "1"});
  // The same missing phase is asked for, yet the validation error wins, so the whole snapshot is
  // validated before phases are selected.
  EXPECT_EQ(bad.err, "Error: invalid exchange-schedule snapshot: phase 0 transfer 300 has invalid destination tile 5\n");
}

}  // namespace
}  // namespace orvex::driver
