# Build helpers shared by every native folder.
#
# velmora_library(NAME DEPS...) builds the folder's *.cc (but not *_test.cc,
# *_fuzz.cc) into library NAME, its *_test.cc into NAME_tests (registered with
# CTest), and with VELMORA_FUZZ its *_fuzz.cc into one libFuzzer program each.
# Files listed in VELMORA_EXTRA_SOURCES (an OS folder's, a folder's subfolders) are
# sorted the same way.

set(VELMORA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# The Windows cross build runs its tests under Wine, which maps / to drive Z:.
# Paths handed to tests get that drive; all tests share one prefix in the build.
set(VELMORA_TEST_DRIVE "")
set(VELMORA_TEST_ENV "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(VELMORA_TEST_DRIVE "Z:")
  set(VELMORA_TEST_ENV WINEDEBUG=-all "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
endif()

# Gives a test of the cross build the Wine prefix and the fixture that starts
# Wine for it (tests/wine_server.sh); does nothing in other builds.
function(velmora_wine_test test)
  if(VELMORA_TEST_ENV)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${VELMORA_TEST_ENV})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
endfunction()

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
endfunction()

function(velmora_library name)
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  list(APPEND _all ${VELMORA_EXTRA_SOURCES})
  set(_src ${_all})
  list(FILTER _src EXCLUDE REGEX "_(test|fuzz)\\.cc$")
  set(_tests ${_all})
  list(FILTER _tests INCLUDE REGEX "_test\\.cc$")
  set(_fuzz ${_all})
  list(FILTER _fuzz INCLUDE REGEX "_fuzz\\.cc$")

  if(_src)
    add_library(${name} STATIC ${_src})
    set(_vis PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(_vis INTERFACE)
  endif()
  target_include_directories(${name} ${_vis} "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} ${_vis} ${ARGN})
  if(_src)
    velmora_warnings(${name})
  endif()

  if(_tests)
    add_executable(${name}_tests ${_tests})
    velmora_warnings(${name}_tests)
    target_link_libraries(${name}_tests PRIVATE ${name} velmora_testing GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name}_tests COMMAND ${name}_tests)
    set_tests_properties(${name}_tests PROPERTIES ENVIRONMENT
      "VELMORA_SHARED_DIR=${VELMORA_TEST_DRIVE}${VELMORA_SHARED_DIR};VELMORA_BUILD_DIR=${VELMORA_TEST_DRIVE}${CMAKE_BINARY_DIR}")
    velmora_wine_test(${name}_tests)
  endif()

  if(VELMORA_FUZZ)
    foreach(_f ${_fuzz})
      get_filename_component(_n "${_f}" NAME_WE)
      add_executable(${_n} ${_f})
      target_compile_options(${_n} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${_n} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${_n} PRIVATE ${name})
      set_property(GLOBAL APPEND PROPERTY VELMORA_FUZZ_TARGETS ${_n})
    endforeach()
  endif()
endfunction()
