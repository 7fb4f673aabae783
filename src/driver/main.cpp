/*
 * Reserves the standard descriptors before anything else, then runs the driver with the production
 * scheduler.
 */
#include "codegen/production_scheduler.h"
#include "driver/driver.h"
#include "runtime/standard_output.h"

int main(int argc, char** argv) {
  orvex::runtime::reserve_standard_descriptors();
  orvex::codegen::ProductionScheduler scheduler;
  return orvex::driver::run_program(argc, argv, scheduler);
}
