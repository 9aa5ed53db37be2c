# add_shell_tests(PREFIX GLOB [ENVIRONMENT VAR=VALUE...] [PROPERTIES NAME VALUE...]): every file
# NAME.sh that GLOB matches is the test PREFIX/NAME, with the test PROPERTIES given. bash runs it
# in its folder with the VARs in its environment, and what it writes on both streams must be
# exactly NAME.out beside it; one that exits with status 77 is skipped.
function(add_shell_tests prefix glob)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENVIRONMENT;PROPERTIES")
  file(GLOB cases CONFIGURE_DEPENDS ${glob})
  foreach(case IN LISTS cases)
    get_filename_component(dir ${case} DIRECTORY)
    get_filename_component(name ${case} NAME_WLE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${name}.out)
    file(READ ${dir}/${name}.out expected)
    string(REGEX REPLACE "([][\\\\.*+?^$()|])" "\\\\\\1" expected "${expected}")
    add_test(NAME ${prefix}/${name} COMMAND bash ${case} WORKING_DIRECTORY ${dir})
    set_tests_properties(${prefix}/${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}"
                         SKIP_RETURN_CODE 77 PASS_REGULAR_EXPRESSION "^${expected}$"
                         ${arg_PROPERTIES})
  endforeach()
endfunction()
