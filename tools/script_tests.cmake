# add_script_tests(PREFIX HOST DIR OPTIONS): every DIR/NAME.qo or DIR/NAME.args is the test
# PREFIX/NAME, run through the program HOST by tools/run_script_test.sh, with OPTIONS as the
# host's options when the test has no NAME.args.
function(add_script_tests prefix host dir options)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.qo ${dir}/*.args)
  set(names)
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME_WLE)
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  foreach(name IN LISTS names)
    add_test(NAME ${prefix}/${name}
             COMMAND bash ${PROJECT_SOURCE_DIR}/tools/run_script_test.sh $<TARGET_FILE:${host}>
                     ${dir} ${name} "${options}")
  endforeach()
endfunction()
