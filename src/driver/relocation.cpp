#include "driver/relocation.h"

namespace orvex::driver {
namespace {

bool relocate(uint32_t& address, uint32_t offset) {
  if (address > UINT32_MAX - offset) return false;
  address += offset;
  return true;
}

}  // namespace

runtime::FatalResult<snapshot::ExchangeScheduleProblem> relocate_problem(const snapshot::ExchangeScheduleProblem& problem,
                                                                uint32_t offset) {
  snapshot::ExchangeScheduleProblem moved = problem;
  for (snapshot::ExchangeScheduleTransfer& transfer : moved.transfers) {
    for (uint32_t& address : transfer.source_addresses) {
      if (!relocate(address, offset)) return runtime::fatal("relocated address overflow");
    }
    for (snapshot::ExchangeScheduleDestination& destination : transfer.destinations) {
      if (!relocate(destination.address, offset)) return runtime::fatal("relocated address overflow");
    }
  }
  return moved;
}

}  // namespace orvex::driver
