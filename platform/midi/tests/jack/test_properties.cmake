# Properties of single JACK tests, set once CTest has found them.

# Closing outputs under traffic: short periods make a cycle under way at each close likely.
set_tests_properties(jack/Jack.OutputsCloseSafelyWhileTheirMessagesFlow PROPERTIES
                     ENVIRONMENT WITH_JACKD_PERIOD=64)
