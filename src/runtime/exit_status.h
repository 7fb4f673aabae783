#pragma once

namespace orvex::runtime {

// Exit statuses of every executable of the project.
inline constexpr int kExitSuccess = 0;  // done, or help or version printed
inline constexpr int kExitFailure = 1;  // a fatal error, printed as "Error: ..." on standard error
inline constexpr int kExitUsage = 2;    // the command line was rejected

}  // namespace orvex::runtime
