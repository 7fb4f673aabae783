#include "driver/driver.h"

#include "codegen/production_scheduler.h"

int main(int argc, char** argv) {
  orvex::codegen::ProductionScheduler scheduler;
  return orvex::driver::run_program(argc, argv, scheduler);
}
