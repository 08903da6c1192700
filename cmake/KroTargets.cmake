# Settings shared by every target of the project.

add_library(kro_settings INTERFACE)
target_compile_definitions(kro_settings INTERFACE
  _WIN32_WINNT=0x0600 WINVER=0x0600 NTDDI_VERSION=0x06000000 NOMINMAX UNICODE _UNICODE
  __USE_MINGW_ANSI_STDIO=0)
target_compile_options(kro_settings INTERFACE
  -Wall -Wextra -Werror -Wno-cast-function-type -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
target_include_directories(kro_settings INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
target_link_options(kro_settings INTERFACE -static)

# kro_folder(NAME LINKS...): the static library of one source folder, linking only the floors below.
function(kro_folder name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC kro_settings ${ARGN})
endfunction()

# kro_test_verdict(TEST): a test program fails on GoogleTest's own verdict as well as on its exit
# status. Under Wine a process whose tests failed has been seen to end with status 0 when another
# of its threads ended while it exited. The time limit only catches a program that hangs beyond
# its tests' own watchdogs: the emulated 32-bit render tests have taken over 600 s under load.
function(kro_test_verdict test)
  set_tests_properties(${test} PROPERTIES TIMEOUT 1800 FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
endfunction()

# kro_test(NAME SOURCES... LIBS...): one test program, one ctest entry.
function(kro_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE kro_settings kro_test_support GTest::gtest_main ${arg_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  kro_test_verdict(${name})
endfunction()
