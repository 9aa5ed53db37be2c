# add_xvfb_tests(PROGRAM MODULE): registers each test Suite.Name of PROGRAM as the CTest test
# `xvfb/MODULE/Suite.Name`, run as `with-xvfb PROGRAM --gtest_filter=Suite.Name` on an X server
# of its own, with the label `xvfb`.
function(add_xvfb_tests program module)
  wrapped_tests(${program} xvfb/${module}/
                ${PROJECT_SOURCE_DIR}/platform/toolkit/tests/with-xvfb LABELS xvfb)
endfunction()
