/*
 * Shifts every address of an exchange problem by one offset, working on a copy so that an overflow
 * halfway leaves the caller's problem untouched.
 */
#include "bench/relocation.h"

namespace orvex::bench {
namespace {

bool relocate(uint32_t& address, uint32_t offset) {
  // Tested before adding because unsigned addition would wrap silently. With offset 0x10 the limit
  // is 0xffffffef, which moves to 0xffffffff; 0xfffffff0 is refused.
  if (address > UINT32_MAX - offset) return false;
  address += offset;
  return true;
}

}  // namespace

DriverResult<codegen::ExchangeScheduleProblem> relocate_problem(const codegen::ExchangeScheduleProblem& problem,
                                                                uint32_t offset) {
  codegen::ExchangeScheduleProblem moved = problem;
  for (codegen::ExchangeScheduleTransfer& transfer : moved.transfers) {
    for (uint32_t& address : transfer.source_addresses) {
      if (!relocate(address, offset)) return fatal("relocated address overflow");
    }
    for (codegen::ExchangeScheduleDestination& destination : transfer.destinations) {
      if (!relocate(destination.address, offset)) return fatal("relocated address overflow");
    }
  }
  return moved;
}

}  // namespace orvex::bench
