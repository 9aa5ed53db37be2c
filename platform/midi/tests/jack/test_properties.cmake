# Properties of single JACK tests, set once CTest has found the tests. A test named here that the
# program no longer holds adds the failing test jack/test-properties, so that no property is
# lost without a word.

function(jack_test_properties name)
  list(FIND platform_midi_jack_tests_TESTS ${name} found)
  if(found LESS 0)
    add_test(jack/test-properties sh -c "echo 'test_properties.cmake: no test ${name}'; exit 1")
  else()
    set_tests_properties(${name} PROPERTIES ${ARGN})
  endif()
endfunction()

# Closing outputs under traffic: short periods make a cycle under way at each close likely.
jack_test_properties(jack/Jack.OutputsCloseSafelyWhileTheirMessagesFlow
                     ENVIRONMENT WITH_JACKD_PERIOD=64)
# Five rounds of 40 devices opened and closed, each port given up with a few requests.
jack_test_properties(jack/Jack.ClosedDevicesLeaveTheGraphWithoutCostingAnotherDeviceANote
                     TIMEOUT 150)
# Four rounds of closes with the server stopped, each up to about 8 s.
jack_test_properties(jack/Jack.ACloseTheServerDoesNotAnswerReturnsAndIsReported TIMEOUT 150)
# A client stopped 3 s, then up to a minute for the server to answer again (kServerRecovery).
jack_test_properties(jack/Jack.DevicesOpenAgainOnceAStoppedProgramGoesOn TIMEOUT 150)
# Twelve restarts of the test's own server, each taking some seconds on a loaded machine.
jack_test_properties(jack/Jack.PortsOpenedAgainAfterTheServerRestartsCarryMessages TIMEOUT 150)
# 150 holds of the test process, each followed by a helper process's signal and a message.
jack_test_properties(jack/Jack.AHeldUpProcessLosesNoInputUnseen TIMEOUT 150)
jack_test_properties(jack/Jack.ADeviceClosesSafelyWhileAUserConnectsItsInputByHand
                     ENVIRONMENT WITH_JACKD_PERIOD=64)
# A port table smaller than the devices the test opens in turn.
jack_test_properties(jack/Jack.AClosedDevicesPortsLeaveTheGraph
                     ENVIRONMENT WITH_JACKD_PORT_MAX=32)
