# Helpers shared by tests/, bench/ and fuzz/.
find_package(GTest REQUIRED)
include(GoogleTest)

# Tests that the ThreadSanitizer build runs are collected here.
add_custom_target(threaded_tests)

# tavrel_test(NAME SOURCES... LIBS libs... [THREADS] [FIXTURE name])
# One executable per component; THREADS marks tests that run real threads,
# so the ThreadSanitizer build picks them up. FIXTURE names a ctest fixture
# (made once per run by a setup test) that every test of it needs. SERIAL runs
# its tests with no other test beside them: tests that count the console's
# underruns at its real pace, which another test's kernel work can hold up on
# a kernel that preempts no kernel code.
function(tavrel_test name)
  cmake_parse_arguments(T "THREADS;SERIAL" "FIXTURE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(labels unit)
  if(T_THREADS)
    set(labels threads)
    add_dependencies(threaded_tests ${name})
  endif()
  set(fixture)
  if(T_FIXTURE)
    set(fixture FIXTURES_REQUIRED ${T_FIXTURE})
  endif()
  if(T_SERIAL)
    list(APPEND fixture RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" ${fixture} DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# tavrel_bench(NAME SOURCES... LIBS libs...)
function(tavrel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tavrel_fuzz(NAME SOURCES... LIBS libs... [SMOKE_RUNS N])
# A libFuzzer target; ctest runs it briefly (SMOKE_RUNS executions, default 20000).
function(tavrel_fuzz name)
  cmake_parse_arguments(F "" "SMOKE_RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SMOKE_RUNS)
    set(F_SMOKE_RUNS 20000)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz.${name} COMMAND ${name} -runs=${F_SMOKE_RUNS} -seed=1 -max_len=65536)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
