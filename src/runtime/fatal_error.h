#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace orvex::runtime {

// An error that ends a program: a message and the chain of its causes,
// outermost first. Errors of the libraries arrive with their display text as
// the message and no causes.
struct FatalError {
  std::string message;
  std::vector<std::string> causes;

  FatalError() = default;
  explicit FatalError(std::string msg, std::vector<std::string> chain = {})
      : message(std::move(msg)), causes(std::move(chain)) {}
  // Any library error converts through its display text.
  template <typename E>
    requires requires(const E& e) {
      { e.message() } -> std::convertible_to<std::string>;
    }
  FatalError(const E& e) : message(e.message()) {}  // NOLINT(google-explicit-constructor)

  friend bool operator==(const FatalError&, const FatalError&) = default;
};

template <typename T>
using FatalResult = tl::expected<T, FatalError>;

inline tl::unexpected<FatalError> fatal(std::string message, std::vector<std::string> causes = {}) {
  return tl::unexpected(FatalError(std::move(message), std::move(causes)));
}

// The text printed on standard error: "Error: {message}\n"; with causes a
// blank line, "Caused by:" and every cause on its own line indented by four
// spaces, numbered "0: ", "1: ", ... when there are two or more.
std::string render_fatal_error(const FatalError& error);

// The operating system's message for the error number `error`, as every
// program prints it: "No such file or directory (os error 2)".
std::string os_error_message(int error);

}  // namespace orvex::runtime
