# Shared build settings and the two helpers every folder uses.

set(TV_WARNINGS -Wall -Wextra)
if(TV_SANITIZE)
  set(TV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${TV_SANITIZER_FLAGS})
  add_link_options(${TV_SANITIZER_FLAGS})
endif()
if(TV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# gold links the machine-sized programs in about two thirds of ld.bfd's time and, unlike lld, keeps
# its archive order (a test's own definitions still win over a library's). It comes with binutils.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold TV_HAVE_GOLD)
if(TV_HAVE_GOLD)
  add_link_options(-fuse-ld=gold)
endif()

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# tv_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem folder; its headers are included as "folder/module.h"
# from the repository root.
function(tv_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# tv_add_tests(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds])
# A GoogleTest binary beside its library, registered with CTest case by case (300 s a case unless
# TIMEOUT says otherwise).
# Test and benchmark programs of the optimised build are linked without debug sections: each links
# the whole machine, and with them one build tree takes more than twice the disk. The debug and
# sanitizer presets keep them for debugging a failure.
# Their own sources are then compiled without debug information too: the link would drop it anyway.
function(tv_strip_test_program name)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT TV_SANITIZE AND NOT TV_TSAN)
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
    target_compile_options(${name} PRIVATE -g0)
  endif()
endfunction()

# tv_take_idle_host(<target>)
# A test program runs the machine over the idle host (host/tests/fakes/idle/), linked in the machine's
# group: what it links of the real tv_host itself, or fakes itself, comes first.
function(tv_take_idle_host target)
  set_target_properties(${target} PROPERTIES TV_IDLE_HOST ON)
endfunction()

function(tv_add_tests name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  if(TV_SANITIZE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/lsan_suppressions.cpp)
  endif()
  target_compile_options(${name} PRIVATE ${TV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} tv_testing GTest::gtest GTest::gmock GTest::gtest_main)
  tv_strip_test_program(${name})
  tv_take_idle_host(${name})
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT})
endfunction()

# tv_add_benchmark(<name> SOURCES ... [DEPS ...]): built, never run by CTest.
function(tv_add_benchmark name)
  if(NOT TV_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  tv_strip_test_program(${name})
  tv_take_idle_host(${name})
endfunction()

# tv_link_host_program(<target>)
# A program that runs the machine through the host: all of tv_host, the same set-up as tessivane's. The
# mark tells tv_machine and tv_launcher, which call back into the host, not to add tv_host a second time
# as a plain library, and a test program not to take the idle host.
function(tv_link_host_program target)
  target_link_libraries(${target} PRIVATE tv_host_program)
  set_target_properties(${target} PROPERTIES TV_HOST_ONCE ON TV_IDLE_HOST OFF)
endfunction()
