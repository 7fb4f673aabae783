/*
 * Pins how a fatal error is printed and how a library's own error type turns into one.
 */
#include "runtime/fatal_error.h"

#include <gtest/gtest.h>

namespace orvex::runtime {
namespace {

// The layout depends on the number of causes: with none the "Caused by" block is missing, a single
// one stands unnumbered, and several are numbered from 0.
TEST(FatalErrorTest, RendersMessageAndCauses) {
  struct Case {
    FatalError error;
    const char* text;
  };
  const Case kCases[] = {
      {FatalError("--iterations must be nonzero"), "Error: --iterations must be nonzero\n"},
      {FatalError("open x.json", {"No such file or directory (os error 2)"}),
       "Error: open x.json\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {FatalError("a", {"b", "c", "d"}), "Error: a\n\nCaused by:\n    0: b\n    1: c\n    2: d\n"},
  };
  for (const Case& c : kCases) EXPECT_EQ(render_fatal_error(c.error), c.text);
}

TEST(FatalErrorTest, LibraryErrorsKeepTheirDisplayTextWithoutCauses) {
  struct LibraryError {
    std::string message() const { return "phase 3 broke"; }
  };
  // Copy-initialization needs an implicit conversion, which takes its text from message().
  const FatalError e = LibraryError{};
  EXPECT_EQ(e.message, "phase 3 broke");
  EXPECT_TRUE(e.causes.empty());
}

}  // namespace
}  // namespace orvex::runtime
