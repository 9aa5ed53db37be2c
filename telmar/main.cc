#include "startup.h"

int main(int argc, char** argv) { return telmar_main(argc, argv); }
