include(${CMAKE_CURRENT_LIST_DIR}/output_tests.cmake)

# add_shell_tests(PREFIX GLOB [ENVIRONMENT VAR=VALUE...] [PROPERTIES NAME VALUE...]): every file
# NAME.sh that GLOB matches is the test PREFIX/NAME, with the test PROPERTIES given. bash runs it
# in its folder with the VARs in its environment; what it writes on both streams must be exactly
# NAME.out beside it, and it must end with status 0, or with the status that NAME.status beside
# it holds. One that exits with status 77 is skipped.
function(add_shell_tests prefix glob)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENVIRONMENT;PROPERTIES")
  file(GLOB cases CONFIGURE_DEPENDS ${glob})
  foreach(case IN LISTS cases)
    get_filename_component(dir ${case} DIRECTORY)
    get_filename_component(name ${case} NAME_WLE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${name}.out)
    file(READ ${dir}/${name}.out expected)
    string(REGEX REPLACE "([][\\\\.*+?^$()|])" "\\\\\\1" expected "${expected}")
    string(REPLACE ";" "\\;" expected "${expected}")
    set(status 0)
    if(EXISTS ${dir}/${name}.status)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${name}.status)
      file(STRINGS ${dir}/${name}.status status LIMIT_COUNT 1)
    endif()
    add_output_test(${prefix}/${name} ${status} "^${expected}$" COMMAND bash ${case}
                    WORKING_DIRECTORY ${dir}
                    ENVIRONMENT ${arg_ENVIRONMENT} PROPERTIES ${arg_PROPERTIES})
  endforeach()
endfunction()
