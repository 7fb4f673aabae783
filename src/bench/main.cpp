/*
 * Runs the benchmark driver with a ProductionScheduler and returns its status.
 */
#include "bench/driver.h"
#include "bench/production_scheduler.h"

int main(int argc, char** argv) {
  orvex::bench::ProductionScheduler scheduler;
  return orvex::bench::run_program(argc, argv, scheduler);
}
