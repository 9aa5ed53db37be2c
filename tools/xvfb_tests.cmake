# add_xvfb_tests(PROGRAM MODULE SOURCE...): registers one CTest test `xvfb/MODULE/Name` per
# `TEST(Xvfb..., Name)` or `TEST_F(Xvfb..., Name)` line of the SOURCEs. Each runs
# `with-xvfb PROGRAM --gtest_filter=Suite.Name` on an X server of its own, with the label `xvfb`.
# A change of a SOURCE configures again, so new tests are registered.
function(add_xvfb_tests program module)
  set(with_xvfb ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../platform/toolkit/tests/with-xvfb)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(STRINGS ${path} cases REGEX "^TEST(_F)?\\(Xvfb[A-Za-z0-9_]*, [A-Za-z0-9_]+\\)")
    foreach(case IN LISTS cases)
      string(REGEX REPLACE "^TEST(_F)?\\((Xvfb[A-Za-z0-9_]*), ([A-Za-z0-9_]+)\\).*" "\\2;\\3"
             parts "${case}")
      list(GET parts 0 suite)
      list(GET parts 1 name)
      add_test(NAME xvfb/${module}/${name}
               COMMAND ${with_xvfb} $<TARGET_FILE:${program}> --gtest_filter=${suite}.${name})
      set_tests_properties(xvfb/${module}/${name} PROPERTIES LABELS xvfb TIMEOUT 60)
    endforeach()
  endforeach()
endfunction()
