/*
 * Makes two setup calls in order, then exits with telmar_main's result.
 */
#include "process.h"
#include "startup.h"

int main(int argc, char** argv) {
  host::keep_standard_descriptors();
  take_stop_signals();
  return telmar_main(argc, argv);
}
