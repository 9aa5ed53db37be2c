// ThreadSanitizer's options for the JACK tests: the suppressions of tsan-jack.supp (its path
// quoted, whatever it holds), to which a run's TSAN_OPTIONS add.
extern "C" const char* __tsan_default_options() { return "suppressions=\"" TSAN_SUPPRESSIONS "\""; }
