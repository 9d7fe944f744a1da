// A library that carries the module's version note and ends any process
// that loads it, with status 7: reading its version must not load it.
#include <unistd.h>

__attribute__((constructor)) static void end_whoever_loads_this() { _exit(7); }
