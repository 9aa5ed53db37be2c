#include "startup.h"

int main(int argc, char** argv) {
  take_stop_signals();
  return telmar_main(argc, argv);
}
