#pragma once

#include <string>

#include "driver/run_observer.h"

namespace orvex::driver {

// Lets SIGINT and SIGTERM end a benchmark between two runs instead of at once,
// so that what completed can still be saved.
//
// The handler only records the signal (and, when standard error is a
// terminal, says so there); the runs ask for it before each run, so a run
// already in progress finishes first. The handler is one-shot: it restores
// the default action of both signals, so a second SIGINT or SIGTERM ends the
// process at once.
//
// Installed once per process; the recorded signal stays for its lifetime.
void install_interruption_handlers();

// The signal recorded by the handlers, 0 when none arrived.
int interruption_signal();

// "SIGINT" or "SIGTERM" for those signals, else "signal N".
std::string signal_name(int signal);

// The exit status of a program ended by `signal`: 128 + its number
// (130 for SIGINT, 143 for SIGTERM).
int interruption_exit_status(int signal);

// Asks the runs to stop once a signal was recorded.
class InterruptionWatch final : public RunObserver {
 public:
  bool stop_requested() override { return interruption_signal() != 0; }
};

}  // namespace orvex::driver
