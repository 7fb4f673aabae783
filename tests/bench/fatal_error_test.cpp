/*
 * Pins the exact text rendered for a fatal error and how a library error converts into one.
 */
#include "bench/fatal_error.h"

#include <gtest/gtest.h>

namespace orvex::bench {
namespace {

TEST(FatalErrorTest, RendersMessageAndCauses) {
  struct Case {
    FatalError error;
    const char* text;
  };
  // A single cause is indented without a number; with several, each gets an index from 0, so three
  // run from 0 to 2.
  const Case kCases[] = {
      {FatalError("--iterations must be nonzero"), "Error: --iterations must be nonzero\n"},
      {FatalError("open x.json", {"No such file or directory (os error 2)"}),
       "Error: open x.json\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {FatalError("a", {"b", "c", "d"}), "Error: a\n\nCaused by:\n    0: b\n    1: c\n    2: d\n"},
  };
  for (const Case& c : kCases) EXPECT_EQ(render_fatal_error(c.error), c.text);
}

TEST(FatalErrorTest, LibraryErrorsKeepTheirDisplayTextWithoutCauses) {
  // The library error's display text becomes the whole message, with nothing split off into the
  // cause list.
  const FatalError e(codegen::ExchangeLoweringError::invariant("phase 3 broke"));
  EXPECT_EQ(e.message, codegen::ExchangeLoweringError::invariant("phase 3 broke").message());
  EXPECT_TRUE(e.causes.empty());
}

}  // namespace
}  // namespace orvex::bench
