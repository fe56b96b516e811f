// A shared object without ENTRYPOINT1.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 1; }
