# add_output_test(NAME STATUS OUTPUT COMMAND ARG... [WORKING_DIRECTORY DIR]
#                 [ENVIRONMENT VAR=VALUE...] [PROPERTIES NAME VALUE...]):
# the test NAME runs COMMAND, with the VARs in its environment, and passes when what it writes on
# both streams matches the regular expression OUTPUT and it ends with the exit status STATUS.
# CTest alone would ignore the status of a test that passes on its output: expect_status.sh
# checks it and writes the line that fails the test. A command that ends with status 77 skips the
# test. OUTPUT is one expression: a semicolon in it is written \; (CTest would read a bare one
# as the end of one expression of a list).
function(add_output_test name status output)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "WORKING_DIRECTORY" "COMMAND;ENVIRONMENT;PROPERTIES")
  if(output MATCHES "(^|[^\\]);")
    message(FATAL_ERROR "${name}: the expected output holds a semicolon not written \\;")
  endif()
  set(directory)
  if(arg_WORKING_DIRECTORY)
    set(directory WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${name}
           COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/expect_status.sh ${status} ${arg_COMMAND}
           ${directory})
  set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${output}"
                       FAIL_REGULAR_EXPRESSION "expect_status: exit status"
                       SKIP_RETURN_CODE 77 ${arg_PROPERTIES})
  if(arg_ENVIRONMENT)
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${arg_ENVIRONMENT})
  endif()
endfunction()
