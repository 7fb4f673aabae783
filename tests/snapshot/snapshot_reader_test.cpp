/*
 * Feeds JSON text to read_snapshot_from_string and read_snapshot and compares the outcome with a
 * snapshot built by hand or with an exact error text. Tables hold the accepted and rejected inputs
 * and a loop runs through the rows, so a new case is mostly one more row. Small helpers splice a
 * fragment into an otherwise valid document, which leaves the fragment as the cause of an error.
 * Later tests cover ignored values, input from a FILE* and a corpus of documents on disk. Expected
 * columns count bytes from 1, so editing a text prefix shifts the numbers that follow from it.
 */
#include "snapshot/snapshot_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::snapshot {
namespace {

using Width = ExchangeItemWidth;

// A complete snapshot in object form, with one multicast transfer.
constexpr const char* kObjectForm = R"({
  "schema_version": 3,
  "tile_count": 4,
  "phases": [
    {"phase": 7, "transfers": [
      {"source": 1, "source_addresses": [64, 128], "words": 2, "width": "Word32",
       "destinations": [{"tile": 2, "address": 256}, {"tile": 3, "address": 512}]}
    ]},
    {"phase": 9, "transfers": []}
  ]
})";

// Builds by hand the value that kObjectForm describes. The braces follow the order source,
// source_addresses, destinations, words, width, while the JSON text puts words and width before
// destinations, so a reader that went by position inside objects would not produce this value.
ExchangeScheduleSnapshot expected_object_form() {
  ExchangeScheduleSnapshot s;
  s.schema_version = 3;
  s.tile_count = 4;
  s.phases.push_back({7, {{1, {64, 128}, {{2, 256}, {3, 512}}, 2, Width::Word32}}});
  s.phases.push_back({9, {}});
  return s;
}

TEST(SnapshotReaderTest, ReadsObjectForm) {
  const auto snapshot = read_snapshot_from_string(kObjectForm);
  // ASSERT leaves the test on failure, because dereferencing an expected that holds an error is
  // undefined behaviour. The same check stands before the other dereferences and, inverted, before
  // the calls of error().
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(*snapshot, expected_object_form());
}

TEST(SnapshotReaderTest, AcceptedForms) {
  struct Case {
    const char* name;
    std::string json;
    ExchangeScheduleSnapshot expected;
  };
  // schema_version keeps its default here. The rows compared with this value carry version 3 in
  // their text, so they also pin the default to 3.
  ExchangeScheduleSnapshot empty;
  empty.tile_count = 1;
  ExchangeScheduleSnapshot paired;
  paired.tile_count = 2;
  paired.phases.push_back({0, {{0, {8}, {{1, 16}}, 128, Width::Paired64}}});
  // 4294967295 is the largest u32 and 65535 the largest u16. The row also shows that fields are
  // not checked against one another: source 65535 is accepted with a tile_count of 65535, and so
  // is a transfer of 0 words.
  ExchangeScheduleSnapshot maxima;
  maxima.schema_version = 4294967295u;
  maxima.tile_count = 65535;
  maxima.phases.push_back({4294967295u, {{65535, {4294967295u}, {{0, 0}}, 0, Width::Word32}}});

  // A record may be an object with keys in free order or an array whose elements stand in field
  // order, and the two may be mixed at different levels. A destination is thus
  // {"address":512,"tile":3} or [3, 512]. Unknown keys are skipped together with their values,
  // even when a nested key is called schema_version or phases.
  const Case kCases[] = {
      {"empty phases", R"({"schema_version":3,"tile_count":1,"phases":[]})", empty},
      {"keys in any order", R"({"phases":[],"tile_count":1,"schema_version":3})", empty},
      {"every record as an array", R"([3, 4, [[7, [[1, [64, 128], [[2, 256], [3, 512]], 2, "Word32"]]], [9, []]]])",
       expected_object_form()},
      {"arrays and objects mixed",
       R"({"schema_version":3,"tile_count":4,"phases":[[7,[{"source":1,"source_addresses":[64,128],"words":2,
           "width":{"Word32":null},"destinations":[[2,256],{"address":512,"tile":3}]}]],{"transfers":[],"phase":9}]})",
       expected_object_form()},
      {"width as a string and as an object",
       R"({"schema_version":3,"tile_count":2,"phases":[{"phase":0,"transfers":[{"source":0,"source_addresses":[8],
           "destinations":[{"tile":1,"address":16}],"words":128,"width":{"Paired64":null}}]}]})",
       paired},
      {"unknown keys at every level, whatever their value",
       R"({"comment":"x","schema_version":3,"extra":{"schema_version":"no","a":[1,{"b":[[[]]]}],"c":null},
           "tile_count":2,"phases":[{"note":[1.5,-2,true,false,null,"s",{}],"phase":0,"transfers":[{"source":0,
           "source_addresses":[8],"destinations":[{"tile":1,"address":16,"why":{"x":[{}]}}],"words":128,
           "width":"Paired64","z":1e99}]}],"more":[{"phases":5}]})",
       paired},
      {"largest values of each range",
       R"([4294967295, 65535, [[4294967295, [[65535, [4294967295], [[0, 0]], 0, "Word32"]]]]])", maxima},
      {"surrounding whitespace", " \n\t\r{\"schema_version\":3,\"tile_count\":1,\"phases\":[]}\r\n \n", empty},
  };
  for (const Case& c : kCases) {
    // The trace adds the row's name to a failure message. A failing ASSERT below returns from the
    // whole test, so the rows after it do not run.
    SCOPED_TRACE(c.name);
    const auto snapshot = read_snapshot_from_string(c.json);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_EQ(*snapshot, c.expected);
  }
}

// Wraps one transfer into an otherwise valid snapshot, on one line.
std::string with_transfer(const std::string& transfer) {
  return R"({"schema_version":3,"tile_count":4,"phases":[{"phase":1,"transfers":[)" + transfer + "]}]}";
}
// A valid transfer with one replaced member text.
std::string transfer_with(const std::string& source, const std::string& destinations, const std::string& words,
                          const std::string& width) {
  // The arguments are JSON text, not values: a string argument has to bring its own quotes, as in
  // R"("Word32")", and "-0" reaches the reader with its sign intact. source_addresses is fixed to
  // [0].
  return with_transfer(R"({"source":)" + source + R"(,"source_addresses":[0],"destinations":)" + destinations +
                       R"(,"words":)" + words + R"(,"width":)" + width + "}");
}
// A valid destination list for the rows that test another member, so that the reader gets past
// destinations without an error before it meets the faulty text.
const std::string kDest = R"([{"tile":2,"address":0}])";

// Inputs rejected on one line. The error names the byte at which `at` ends
// (`at` occurs once in the input; empty: the end of the input).
TEST(SnapshotReaderTest, RejectedInputs) {
  // json and at are std::string rather than const char* because some rows contain NUL bytes, which
  // would cut a C string short. message leaves out the position, which the loop below derives from
  // at.
  struct Case {
    std::string json;
    const char* message;
    std::string at;
  };
  // The rows fix where an error points as well as its text. A missing field or a wrong array
  // length is reported at the closing bracket, after surplus elements have been read; a wrong
  // scalar at its last byte; a wrong container at its opening bracket; a duplicate key at the
  // closing quote of its second occurrence.
  const Case kCases[] = {
      // Required and duplicate keys.
      {R"({"schema_version":3,"phases":[]})", "missing field `tile_count`", "[]}"},
      {with_transfer(R"({"source":1,"source_addresses":[0],"destinations":[],"words":1})"), "missing field `width`",
       "\"words\":1}"},
      {R"({"schema_version":3,"tile_count":1,"phases":[{"phase":1,"phase":2,"transfers":[]}]})",
       "duplicate field `phase`", "1,\"phase\""},
      {transfer_with("1", R"([{"tile":2,"tile":3,"address":0}])", "1", R"("Word32")"), "duplicate field `tile`",
       "2,\"tile\""},
      // Records as arrays of the wrong length.
      {transfer_with("1", "[[2]]", "1", R"("Word32")"),
       "invalid length 1, expected struct ExchangeScheduleDestination with 2 elements", "[[2]"},
      {transfer_with("1", "[[2,0,5]]", "1", R"("Word32")"),
       "invalid length 3, expected struct ExchangeScheduleDestination with 2 elements", "[[2,0,5]"},
      {"[3,1]", "invalid length 2, expected struct ExchangeScheduleSnapshot with 3 elements", "[3,1]"},
      {"[3,1,[[0]]]", "invalid length 1, expected struct ExchangeScheduleProblem with 2 elements", "[[0]"},
      {"[3,1,[[0,[[0,[0],[],1]]]]]", "invalid length 4, expected struct ExchangeScheduleTransfer with 5 elements",
       "[],1]"},
      {"[3,1,[],{\"a\":[]}]", "invalid length 4, expected struct ExchangeScheduleSnapshot with 3 elements", "[]}]"},
      // Widths.
      {transfer_with("1", kDest, "1", R"("Word64")"), "unknown variant `Word64`, expected `Word32` or `Paired64`",
       "\"Word64\""},
      {transfer_with("1", kDest, "1", R"({"Word64":null})"),
       "unknown variant `Word64`, expected `Word32` or `Paired64`", "{\"Word64\""},
      {transfer_with("1", kDest, "1", R"({"Word32":1})"), "invalid type: integer `1`, expected unit", "\"Word32\":1"},
      {transfer_with("1", kDest, "1", R"({"Word32":null,"Paired64":null})"),
       "invalid length 2, expected map with a single key", "\"Paired64\":null}"},
      {transfer_with("1", kDest, "1", "{}"), "invalid length 0, expected map with a single key", "{}"},
      {transfer_with("1", kDest, "1", "0"), "invalid type: integer `0`, expected variant identifier", "\"width\":0"},
      {transfer_with("1", kDest, "1", R"(["Word32"])"), "invalid type: sequence, expected variant identifier",
       "\"width\":["},
      // Integer ranges.
      {R"({"schema_version":3,"tile_count":65536,"phases":[]})", "invalid value: integer `65536`, expected u16",
       "65536"},
      {R"({"schema_version":4294967296,"tile_count":1,"phases":[]})",
       "invalid value: integer `4294967296`, expected u32", "4294967296"},
      {R"({"schema_version":99999999999999999999999,"tile_count":1,"phases":[]})",
       "invalid value: integer `99999999999999999999999`, expected u32", "99999999999999999999999"},
      {transfer_with("1", kDest, "-4", R"("Word32")"), "invalid value: integer `-4`, expected u32", "-4"},
      {transfer_with("-0", kDest, "1", R"("Word32")"), "invalid value: integer `-0`, expected u16", "-0"},
      {transfer_with("1", kDest, "1.0", R"("Word32")"), "invalid type: floating point `1.0`, expected u32", "1.0"},
      {transfer_with("1", kDest, "1e3", R"("Word32")"), "invalid type: floating point `1e3`, expected u32", "1e3"},
      {transfer_with("1", kDest, "\"1\"", R"("Word32")"), "invalid type: string \"1\", expected u32",
       "\"words\":\"1\""},
      // Type errors name the expected record.
      {with_transfer(R"("x")"), "invalid type: string \"x\", expected struct ExchangeScheduleTransfer", "\"x\""},
      {R"({"schema_version":3,"tile_count":1,"phases":["x\"y"]})",
       "invalid type: string \"x\\\"y\", expected struct ExchangeScheduleProblem", "\"x\\\"y\""},
      {R"({"schema_version":3,"tile_count":1,"phases":{}})", "invalid type: map, expected a sequence", ":{"},
      {transfer_with("1", R"([null])", "1", R"("Word32")"),
       "invalid type: null, expected struct ExchangeScheduleDestination", "null"},
      {"true", "invalid type: boolean `true`, expected struct ExchangeScheduleSnapshot", "true"},
      {"7", "invalid type: integer `7`, expected struct ExchangeScheduleSnapshot", "7"},
      {R"({"schema_version":[3],"tile_count":1,"phases":[]})", "invalid type: sequence, expected u32",
       "\"schema_version\":["},
      // Syntax errors.
      {R"({"schema_version":3,"tile_count":1,"phases":[],"x":1} {})", "trailing characters", "} {"},
      {"", "the document is empty", ""},
      {"{", "expected a string key, found end of input", ""},
      {R"({"schema_version" 3})", "expected `:`", "\" 3"},
      {"[3,1,[]", "expected `,` or `]`, found end of input", ""},
      {R"({"schema_version":3,"tile_count":1,"phases":[],"x":tru})", "expected value", "tru}"},
      {R"({"schema_version":03})", "expected `,` or `}`", "03"},
      {R"({"schema_version":+3})", "expected value", ":+"},
      {R"({"schema_version":3,"tile_count":1,"phases":[],"x":"\q"})", "invalid escape or control character in string",
       "\"\\"},
      {"{\"schema_version\":3,\"tile_count\":1,\"phases\":[],\"x\":\"a\tb\"}",
       "invalid escape or control character in string", "\"a\t"},
      // Invalid UTF-8, also inside an ignored value or key.
      {"{\"schema_version\":3,\"tile_count\":1,\"phases\":[],\"x\":\"\xff\"}", "invalid UTF-8", "\"\xff"},
      {"{\"schema_version\":3,\"tile_count\":1,\"phases\":[],\"\xc0\xaf\":1}", "invalid UTF-8", "\"\xc0"},
      // A NUL byte is not the end of the input.
      {std::string(R"({"schema_version":3,"tile_count":1,"phases":[]})") + '\0', "trailing characters",
       std::string("]}") + '\0'},
      {std::string("{\0}", 3), "expected a string key, found a NUL byte", std::string("{\0", 2)},
  };
  for (const Case& c : kCases) {
    // An error at the end of the input points one past the last byte: "{" is one byte long and
    // gives column 2, and the empty document gives column 1.
    size_t column = c.json.size() + 1;
    if (!c.at.empty()) {
      const size_t found = c.json.find(c.at);
      ASSERT_NE(found, std::string::npos) << c.json;
      // Finding the same offset from both ends proves that the fragment occurs once. Without this
      // check a repeated fragment could yield the column of the wrong occurrence.
      ASSERT_EQ(found, c.json.rfind(c.at)) << c.json;
      // A zero-based offset plus the length is the one-based column of the fragment's last byte.
      // For the first row "[]}" starts at offset 29, so the missing tile_count is expected at
      // column 29 + 3 = 32, the closing brace.
      column = found + c.at.size();
    }
    const auto snapshot = read_snapshot_from_string(c.json);
    ASSERT_FALSE(snapshot.has_value()) << c.json;
    EXPECT_EQ(snapshot.error(), fmt::format("{} at line 1 column {}", c.message, column)) << c.json;
  }
}

// When the first byte after whitespace cannot start a value, the error says what was found: a NUL
// byte by name, a printable character in backquotes, other bytes in hexadecimal. A UTF-8 byte
// order mark is not skipped, so it is reported by its first byte, 0xef.
TEST(SnapshotReaderTest, WhatIsNotJsonFromTheFirstByteIsNamed) {
  struct Case {
    std::string json;
    const char* error;
  };
  const Case kCases[] = {
      {std::string(1, '\0'), "expected value, found a NUL byte at line 1 column 1"},
      {std::string("\0{}", 3), "expected value, found a NUL byte at line 1 column 1"},
      {std::string(" \n \0", 4), "expected value, found a NUL byte at line 2 column 2"},
      {"x", "expected value, found `x` at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value, found byte 0xef at line 1 column 1"},
      {"\x1b[2J", "expected value, found byte 0x1b at line 1 column 1"},
      {"", "the document is empty at line 1 column 1"},
  };
  for (const Case& c : kCases) {
    const auto snapshot = read_snapshot_from_string(c.json);
    ASSERT_FALSE(snapshot.has_value()) << c.error;
    EXPECT_EQ(snapshot.error(), c.error);
  }
}

TEST(SnapshotReaderTest, ControlCharactersInMessagesAreEscaped) {
  // These raw strings contain the six-character JSON escapes, not the control bytes. The reader
  // decodes them while parsing the width, so the name it quotes really holds a NUL and an ESC,
  // which it has to escape again for the message.
  const auto nul = read_snapshot_from_string(with_transfer(R"({"source":0,"source_addresses":[0],)"
                                                           R"("destinations":[[1,0]],"words":1,)"
                                                           R"("width":"Word32\u0000x\u001b[31m"})"));
  ASSERT_FALSE(nul.has_value());
  EXPECT_TRUE(nul.error().starts_with("unknown variant `Word32\\u0000x\\u001b[31m`, expected `Word32` or `Paired64` "
                                      "at line 1 column "))
      << nul.error();
  // The prefix check above covers the variant name alone; these two searches make sure that no raw
  // control byte remains in the rest of the message either.
  EXPECT_EQ(nul.error().find('\0'), std::string::npos);
  EXPECT_EQ(nul.error().find('\x1b'), std::string::npos);
}

TEST(SnapshotReaderTest, IgnoredNumbersAreSkippedWhateverTheirSize) {
  // The exponents and digit counts go beyond a double, whose largest value is about 1.8e308. A
  // reader that converted ignored numbers would refuse them, so they may be checked for syntax but
  // not evaluated. The last value repeats this inside nested containers.
  for (const std::string& value : std::vector<std::string>{"1e400", "-1E+999999999999", "2e308", std::string(400, '9'), "-0.0e-99999",
                                  "[1e400,[" + std::string(1000, '1') + "],{\"a\":-5e-5000}]"}) {
    const auto ignored =
        read_snapshot_from_string(R"({"schema_version":3,"tile_count":8,"x":)" + value + R"(,"phases":[]})");
    EXPECT_TRUE(ignored.has_value()) << value << ": " << ignored.error();
  }
  // Surplus values of a record written as an array are ignored too.
  const auto surplus = read_snapshot_from_string("[3,8,[],1e400]");
  // The fourth element is too large for a double, yet the error is about the length. It points to
  // column 14, the closing bracket, which shows that the surplus number was skipped first.
  ASSERT_FALSE(surplus.has_value());
  EXPECT_EQ(surplus.error(), "invalid length 4, expected struct ExchangeScheduleSnapshot with 3 elements at line 1 column 14");
  // A number the snapshot keeps is still checked against its field.
  const auto kept = read_snapshot_from_string(R"({"schema_version":1e400,"tile_count":8,"phases":[]})");
  // The text before the number is 18 bytes long, so column 19 is its first byte. The range error
  // thus points to the start of the number, while the type and value errors of RejectedInputs
  // point to the end.
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "number out of range at line 1 column 19");
}

// Skipping a number without converting it must not loosen the grammar: leading zeros, a bare minus
// sign and a point or exponent without digits are still errors, both directly under the key and
// inside nested arrays.
TEST(SnapshotReaderTest, IgnoredNumbersKeepTheirSyntaxErrors) {
  struct Case {
    const char* value;
    const char* error;
  };
  // Positions count from the start of the document; the value starts at column 41.
  const Case kCases[] = {
      {"01", "expected `,` or `}` at line 1 column 41"},
      {"1.", "expected digits after the decimal point at line 1 column 42"},
      {"-", "expected value at line 1 column 41"},
      {"1e", "expected digits in the exponent at line 1 column 42"},
      {"1e+", "expected digits in the exponent at line 1 column 43"},
      {"-01", "expected `,` or `}` at line 1 column 42"},
      {"--1", "expected value at line 1 column 41"},
      {"1.5.3", "expected `,` or `}` at line 1 column 43"},
      {"0x1", "expected `,` or `}` at line 1 column 41"},
      {"[1,-]", "expected value at line 1 column 44"},
      {"[01]", "expected `,` or `]` at line 1 column 42"},
      {"[[1],02]", "expected `,` or `]` at line 1 column 46"},
      {"1.e3", "expected digits after the decimal point at line 1 column 42"},
  };
  for (const Case& c : kCases) {
    // The text in front of the value is 39 bytes long. In 01 the 0 therefore stands in column 40
    // and is already a complete number, and the 1 in column 41 is the byte that cannot follow it.
    // For 1. the error falls on column 42, the closing brace found where a digit is needed.
    const auto snapshot =
        read_snapshot_from_string(std::string(R"({"schema_version":3,"tile_count":8,"x":)") + c.value + "}");
    ASSERT_FALSE(snapshot.has_value()) << c.value;
    EXPECT_EQ(snapshot.error(), c.error) << c.value;
  }
}

TEST(SnapshotReaderTest, PositionsCountLines) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case kCases[] = {
      {"  \n  ", "the document is empty at line 2 column 3"},
      {"{\n  \"schema_version\": 3\n  \"tile_count\": 1}", "expected `,` or `}` at line 3 column 3"},
      {"{\"schema_version\": 3,\r\n\"tile_count\": 1,\n\n  \"phases\": [\n    [1, {}]]\n}",
       "invalid type: map, expected a sequence at line 5 column 9"},
      {"{\n\"schema_version\": 3,\n\"tile_count\": 1\n}", "missing field `phases` at line 4 column 1"},
  };
  for (const Case& c : kCases) {
    const auto snapshot = read_snapshot_from_string(c.json);
    ASSERT_FALSE(snapshot.has_value()) << c.json;
    EXPECT_EQ(snapshot.error(), c.error);
  }
}

TEST(SnapshotReaderTest, DeeplyNestedIgnoredValuesNeedNoStack) {
  // Large enough that a reader using one stack frame per level would probably overflow the stack,
  // so ignored values have to be skipped without recursion.
  constexpr size_t kDepth = 200000;
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  const auto ok = read_snapshot_from_string(R"({"schema_version":3,"tile_count":1,"phases":[],"x":)" + nested + "}");
  ASSERT_TRUE(ok.has_value()) << ok.error();

  const auto unclosed = read_snapshot_from_string(R"({"x":)" + std::string(kDepth, '['));
  ASSERT_FALSE(unclosed.has_value());
  // The text {"x": takes 5 bytes and the brackets kDepth more, so the end of the input is at
  // column kDepth + 6, or 200006.
  EXPECT_EQ(unclosed.error(), fmt::format("expected value, found end of input at line 1 column {}", kDepth + 6));
}

// Writes `contents` to a temporary file and reads it back through a FILE*.
tl::expected<ExchangeScheduleSnapshot, std::string> read_through_file(const std::string& contents) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  std::fwrite(contents.data(), 1, contents.size(), file);
  // Besides returning to the start, the rewind is required by the C library: a stream opened for
  // update may not be read straight after a write without a flush or a reposition.
  std::rewind(file);
  auto result = read_snapshot(file);
  // The caller keeps ownership of the FILE*, also when reading fails. Closing a tmpfile deletes
  // it.
  std::fclose(file);
  return result;
}

TEST(SnapshotReaderTest, ReadsFilesLargerThanTheBuffer) {
  ExchangeScheduleSnapshot expected;
  expected.tile_count = 1472;
  std::string json = "{\"schema_version\": 3, \"tile_count\": 1472, \"phases\": [\n";
  for (uint32_t phase = 0; phase < 300; ++phase) {
    ExchangeScheduleProblem problem{phase, {}};
    for (uint16_t t = 0; t < 3; ++t) {
      // Addresses grow with the phase, so data lost or repeated where one buffer load ends and the
      // next begins would change the result. The cast is needed because t + 1 is an int, which
      // braces refuse to narrow to uint16_t.
      problem.transfers.push_back({t, {4u * phase}, {{static_cast<uint16_t>(t + 1), 8u * phase}}, 1, Width::Word32});
    }
    json += fmt::format("{}  {{\"phase\": {}, \"transfers\": [", phase == 0 ? "" : ",\n", phase);
    for (size_t i = 0; i < problem.transfers.size(); ++i) {
      const ExchangeScheduleTransfer& t = problem.transfers[i];
      // Destinations are written as arrays inside object transfers, so the large input mixes both
      // record forms too.
      json += fmt::format(
          "{}{{\"source\": {}, \"source_addresses\": [{}], \"destinations\": [[{}, {}]], "
          "\"words\": 1, \"width\": \"Word32\"}}",
          i == 0 ? "" : ", ", t.source, t.source_addresses[0], t.destinations[0].tile, t.destinations[0].address);
    }
    json += "]}";
    // The move must come after the loop above, which still reads problem.transfers to write the
    // text.
    expected.phases.push_back(std::move(problem));
  }
  json += "\n]}\n";
  // Guards the purpose of the test: if the generator were shortened, a document of 65536 bytes or
  // less would fail here instead of passing without crossing a buffer boundary.
  ASSERT_GT(json.size(), 8 * 8192u);
  const auto snapshot = read_through_file(json);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(*snapshot, expected);

  // An error far into the file reports its line and column there.
  std::string broken = json;
  const size_t at = broken.find("\"phase\": 250");
  broken.replace(at, 12, "\"phase\": 2x0");
  const auto error = read_through_file(broken);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), "expected `,` or `}` at line 252 column 14");
}

TEST(SnapshotReaderTest, ReportsReadErrorsOfTheSystem) {
  // On Linux fopen accepts a directory for reading and the first read then fails with EISDIR,
  // which gives a read error without special hardware. Systems that refuse the open skip the test.
  std::FILE* directory = std::fopen(ORVEX_SOURCE_DIR, "rb");
  if (directory == nullptr) GTEST_SKIP() << "directories cannot be opened as files here";
  const auto result = read_snapshot(directory);
  std::fclose(directory);
  ASSERT_FALSE(result.has_value());
  // A failed read is reported as the bare system text, without the line and column that parse
  // errors carry.
  EXPECT_EQ(result.error(), std::strerror(EISDIR));
}

// Reads the bytes unchanged; binary mode prevents line-end translation, which would shift columns.
// An empty file sets the failbit of out, but str() still returns the empty string.
std::string file_contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A shape error comes from the records: the JSON itself was accepted.
bool is_shape_error(const std::string& error) {
  // Classifies by the start of the message, so rewording one of these errors in the reader means
  // changing this list as well. Syntax messages such as "expected value" or "invalid UTF-8" match
  // none of the prefixes.
  return error.starts_with("invalid type: ") || error.starts_with("invalid length ") ||
         error.starts_with("missing field ") || error.starts_with("invalid value: ");
}

// Every document of the corpus is read bare and as an ignored value inside a
// valid snapshot. y_ documents are valid JSON: bare they fail only on the
// snapshot's shape, and as an ignored value they are accepted. n_ documents
// are invalid JSON: as an ignored value they fail on syntax. i_ documents may
// go either way. Nothing crashes, and files read like strings.
TEST(SnapshotReaderTest, JsonConformanceCorpus) {
  const std::filesystem::path corpus = ORVEX_SOURCE_DIR "/tests/data/json-conformance";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting makes failures appear in the same order on
  // every run.
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 100u);
  size_t valid = 0, invalid = 0;
  for (const std::filesystem::path& path : files) {
    const std::string name = path.filename().string();
    const std::string contents = file_contents(path);
    const auto bare = read_snapshot_from_string(contents);
    // Even a valid corpus document has to fail when read bare, since none of them describes a
    // snapshot.
    ASSERT_FALSE(bare.has_value()) << name;
    EXPECT_NE(bare.error().find(" at line "), std::string::npos) << name << ": " << bare.error();
    // The document becomes the value of an unknown key in a snapshot that is otherwise complete,
    // so acceptance depends on its syntax alone. The line break puts the final brace on a line of
    // its own.
    const auto wrapped =
        read_snapshot_from_string(R"({"schema_version":3,"tile_count":1,"phases":[],"x":)" + contents + "\n}");
    if (name.starts_with("y_")) {
      ++valid;
      EXPECT_TRUE(is_shape_error(bare.error())) << name << ": " << bare.error();
      EXPECT_TRUE(wrapped.has_value()) << name << ": " << wrapped.error();
    } else if (name.starts_with("n_")) {
      ++invalid;
      ASSERT_FALSE(wrapped.has_value()) << name;
      EXPECT_FALSE(is_shape_error(wrapped.error())) << name << ": " << wrapped.error();
    }

    // This part also runs for the i_ documents, which enter neither branch above: whatever the
    // verdict on them, a file and a string with the same bytes must give the same error, position
    // included.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const auto from_file = read_snapshot(file);
    std::fclose(file);
    ASSERT_FALSE(from_file.has_value()) << name;
    EXPECT_EQ(from_file.error(), bare.error()) << name;
  }
  // Guards against a corpus whose names no longer carry the prefixes, in which case the branches
  // above would check nothing and the test would still pass.
  EXPECT_GT(valid, 50u);
  EXPECT_GT(invalid, 50u);
}

}  // namespace
}  // namespace orvex::snapshot
