# vexlor_add_fuzzer(NAME SOURCE LIBS...)
# Every fuzz target is also a test: in the normal build it links a replay main that runs the
# committed corpus and crashers under fuzz/corpus/NAME/; with VEXLOR_BUILD_FUZZ it also builds
# the libFuzzer binary NAME (clang only).
function(vexlor_add_fuzzer name source)
  set(libs ${ARGN})
  if(VEXLOR_BUILD_TESTS)
    add_executable(${name}_replay ${source} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    target_link_libraries(${name}_replay PRIVATE ${libs} vexlor_warnings)
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
    add_test(NAME fuzz_replay.${name}
             COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  if(VEXLOR_BUILD_FUZZ)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${libs} vexlor_warnings)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
