#include "driver/interruption.h"

#include <unistd.h>

#include <csignal>

#include <fmt/format.h>

namespace orvex::driver {
namespace {

volatile std::sig_atomic_t received_signal = 0;
volatile std::sig_atomic_t tell_terminal = 0;

constexpr char kNotice[] =
    "\ninterrupted: finishing the current run, then saving what completed (interrupt again to stop at once)\n";

void set_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Writes in progress resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Only async-signal-safe work here: record the signal, restore the default
// action of both signals and write a fixed text.
extern "C" void record_signal(int signal) {
  if (received_signal == 0) received_signal = signal;
  set_handlers(SIG_DFL);
  if (tell_terminal != 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kNotice, sizeof(kNotice) - 1);
  }
}

}  // namespace

void install_interruption_handlers() {
  tell_terminal = ::isatty(STDERR_FILENO) ? 1 : 0;
  set_handlers(&record_signal);
}

int interruption_signal() { return received_signal; }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return fmt::format("signal {}", signal);
  }
}

int interruption_exit_status(int signal) { return 128 + signal; }

}  // namespace orvex::driver
