#pragma once

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "codegen/error.h"
#include "exchange/error.h"

namespace orvex::bench {

// An error that ends the program: a message and the chain of its causes,
// outermost first. Errors of the libraries arrive with their display text as
// the message and no causes.
struct FatalError {
  std::string message;
  std::vector<std::string> causes;

  FatalError() = default;
  explicit FatalError(std::string msg, std::vector<std::string> chain = {})
      : message(std::move(msg)), causes(std::move(chain)) {}
  FatalError(const codegen::ExchangeLoweringError& e) : message(e.message()) {}  // NOLINT
  FatalError(const exchange::ExchangeError& e) : message(e.message()) {}         // NOLINT

  friend bool operator==(const FatalError&, const FatalError&) = default;
};

template <typename T>
using DriverResult = tl::expected<T, FatalError>;

inline tl::unexpected<FatalError> fatal(std::string message, std::vector<std::string> causes = {}) {
  return tl::unexpected(FatalError(std::move(message), std::move(causes)));
}

// The text printed on standard error: "Error: {message}\n"; with causes a
// blank line, "Caused by:" and every cause on its own line indented by four
// spaces, numbered "0: ", "1: ", ... when there are two or more.
std::string render_fatal_error(const FatalError& error);

}  // namespace orvex::bench
