// A small shared library that the dynamic-library tests load.
extern "C" __attribute__((visibility("default"))) int ovtest_library_answer() { return 42; }
