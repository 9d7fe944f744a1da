// A library that loads but registers no module: mmi-host must refuse it.
int silent_module_marker() { return 0; }
