# Shared build settings and the two helpers every folder uses.

set(TV_WARNINGS -Wall -Wextra)
if(TV_SANITIZE)
  set(TV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${TV_SANITIZER_FLAGS})
  add_link_options(${TV_SANITIZER_FLAGS})
endif()
# The fuzz preset: every library is instrumented for libFuzzer's coverage; only the fuzz targets
# (tv_fuzz_targets) are built and run there.
if(TV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(TV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The units that decode outside images with stb_image. Its JPEG decoder sums a crafted file's DC
# differences past an int: those units wrap signed arithmetic (-fwrapv), so such a file gives wrong
# pixels, never undefined behaviour. Two more of its faults are harmless but fatal under UBSan, so
# under the sanitizers those units leave these checks out: it copies a zero-length PNG chunk with
# memcpy(NULL, src, 0), and after a Huffman code missing from its table its bit reader shifts a byte
# by 32 (the count left negative; only bits of the broken scan's pixels are affected). GCC 12 ignores
# -fno-sanitize=shift-exponent alone, so the whole shift check goes.
function(tv_stb_image_units)
  set(options -fwrapv)
  if(TV_SANITIZE)
    list(APPEND options -fno-sanitize=nonnull-attribute -fno-sanitize=shift)
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${options}" SKIP_UNITY_BUILD_INCLUSION ON
                              SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Sanitized code runs several times slower (the ASan preset is also a debug build): every test time
# limit, CTest's (tv_add_tests) and the ones tests wait for their children with (testing/test_time.h),
# is multiplied by this one factor.
if(TV_SANITIZE OR TV_TSAN)
  set(TV_TEST_TIME_SCALE 4)
else()
  set(TV_TEST_TIME_SCALE 1)
endif()

# Every program of a sanitizer build carries the one list of leaks that are not ours
# (testing/lsan_suppressions.cpp): the test programs, and the programs and tools they start.
function(tv_executables_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  foreach(sub IN LISTS subdirs)
    tv_executables_below(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
function(tv_add_lsan_suppressions)
  tv_executables_below(${PROJECT_SOURCE_DIR} programs)
  foreach(p IN LISTS programs)
    target_sources(${p} PRIVATE ${PROJECT_SOURCE_DIR}/testing/lsan_suppressions.cpp)
  endforeach()
endfunction()
if(TV_SANITIZE)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tv_add_lsan_suppressions)
endif()
# The plain optimised build (the default preset), where the compile-time savings below apply; the
# debug and sanitizer builds keep everything for debugging.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT TV_SANITIZE AND NOT TV_TSAN)
  set(TV_PLAIN_OPTIMISED ON)
else()
  set(TV_PLAIN_OPTIMISED OFF)
endif()
# The optimised build keeps line tables and function names (backtraces, perf and callgrind by line)
# but not the types and locals a debugger reads: full information takes a third more compile time on
# the heavy sources. The debug preset keeps it all.
if(TV_PLAIN_OPTIMISED)
  add_compile_options(-g1)
endif()

# gold links the machine-sized programs in about two thirds of ld.bfd's time and, unlike lld, keeps
# its archive order (a test's own definitions still win over a library's). It comes with binutils.
include(CheckLinkerFlag)
# Clang's static sanitizer runtime lists symbols for export that it keeps local, and gold warns
# about each on every link: those builds keep the system linker.
check_linker_flag(CXX -fuse-ld=gold TV_HAVE_GOLD)
if(TV_HAVE_GOLD AND NOT (TV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  add_link_options(-fuse-ld=gold)
endif()

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# tv_pch_compiler_launcher(<target>)
# ccache accepts a source that reads a precompiled header only with this sloppiness, and keeps the
# header's hash per inode so a hit does not read its ~100 MB every time. It caches the header's own
# compile too, so clones that share a cache get the same bytes and their units still hit.
function(tv_pch_compiler_launcher name)
  if(TV_CCACHE)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;CCACHE_INODECACHE=true;${TV_CCACHE}")
  endif()
endfunction()

# The standard headers the service libraries (host, launcher, mods, textures, GL renderer, disc,
# debug server, state, ...) pull into most of their sources, parsed once into one precompiled header:
# up to two fifths of such a source's compile. A target of its own builds it and every library marked
# PCH reuses it (that target links nothing, so a library waits for the header alone, not for another
# library and all it links); GCC reads it only when a library compiles with the same options, and says so otherwise
# (-Winvalid-pch), so a library with options of its own stays unmarked. The builder defines no macro:
# GCC refuses a header built with a macro the reader lacks, not one the reader adds (the definitions a
# library takes from what it links, such as VK_NO_PROTOTYPES or FMT_SHARED). The machine's hot-path
# libraries stay unmarked too: their sources are mostly plain C-style code, for which reading the
# header would cost more than the parse it saves.
set(TV_LIBRARY_PCH_HEADERS <algorithm> <atomic> <chrono> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <sstream> <string> <thread> <unordered_map> <vector>)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch/tv_library_pch.cpp CONTENT "// The libraries' precompiled header.\n")
add_library(tv_library_pch OBJECT ${PROJECT_BINARY_DIR}/pch/tv_library_pch.cpp)
target_compile_options(tv_library_pch PRIVATE ${TV_WARNINGS})
target_precompile_headers(tv_library_pch PRIVATE ${TV_LIBRARY_PCH_HEADERS})
tv_pch_compiler_launcher(tv_library_pch)

# tv_add_library(<name> [UNITY] [PCH] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem folder; its headers are included as "folder/module.h"
# from the repository root. UNITY compiles it a few sources per translation unit (tv_unity_sources),
# for libraries off the machine's hot paths. A unit is one archive member: a source a test fakes, or
# one that calls into a faked neighbour, stays a unit of its own (SKIP_UNITY_BUILD_INCLUSION), else
# the test's link meets both definitions ("multiple definition", never a silent mix). PCH compiles
# its sources with the libraries' shared precompiled header (TV_LIBRARY_PCH_HEADERS).
set(TV_LINK_CIRCLE_PASSES 4)
function(tv_add_library name)
  cmake_parse_arguments(A "UNITY;PCH" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  # Libraries of one layer may call each other in a circle: each names the others, and CMake repeats
  # the circle on a program's link line this many times, enough for the linker's single pass through
  # each archive to meet every member a call chain across the circle needs.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY ${TV_LINK_CIRCLE_PASSES})
  if(A_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tv_unity_sources [[${name}]])")
  endif()
  if(A_PCH)
    target_precompile_headers(${name} REUSE_FROM tv_library_pch)
    tv_pch_compiler_launcher(${name})
  endif()
  # Every library but test support takes part in the layer check (tv_write_layer_manifest).
  set(test_only ON)
  foreach(src IN LISTS A_SOURCES)
    if(NOT src MATCHES "(^|/)tests/")
      set(test_only OFF)
    endif()
  endforeach()
  if(NOT test_only)
    cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE folder)
    set_property(GLOBAL APPEND PROPERTY TV_LAYER_LIBRARIES "${name} ${folder} $<TARGET_FILE:${name}>")
  endif()
endfunction()

# The project's libraries, their folders and archives, for scripts/layer-guard: calls between the
# four layers go downward only.
function(tv_write_layer_manifest)
  get_property(lines GLOBAL PROPERTY TV_LAYER_LIBRARIES)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers/libraries.txt CONTENT "${content}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tv_write_layer_manifest)

# tv_add_tests(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds] [COST seconds])
# A GoogleTest binary beside its library, registered with CTest case by case (300 s a case unless
# TIMEOUT says otherwise). COST, the usual seconds of a case where they are many, lets a parallel run
# with no timings of its own yet (a fresh clone) start these cases first instead of last.
# Test and benchmark programs of the optimised build are linked without debug sections: each links
# the whole machine, and with them one build tree takes more than twice the disk. The debug and
# sanitizer presets keep them for debugging a failure.
# Their own sources are then compiled without debug information too: the link would drop it anyway.
function(tv_strip_test_program name)
  if(TV_PLAIN_OPTIMISED)
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
    target_compile_options(${name} PRIVATE -g0)
  endif()
endfunction()

# tv_test_compile_options(<target>)
# How a test program's own sources compile, and tv_testing with them: every test program takes the
# precompiled header of gtest and the common standard headers that tv_testing builds, and GCC uses it
# only with the same code-generation options. A test program's own sources are mostly gtest's and the
# cases' templates, and the work they drive is the libraries' (optimised): unoptimised they compile in
# about half the time. Reading the header back instead of parsing it takes another third off a unit.
function(tv_test_compile_options name)
  target_compile_options(${name} PRIVATE ${TV_WARNINGS})
  if(TV_PLAIN_OPTIMISED)
    target_compile_options(${name} PRIVATE -g0 -O0)
  endif()
  tv_pch_compiler_launcher(${name})
endfunction()

# tv_unity_sources(<target>)
# A test or benchmark program of several sources, or a library marked UNITY, is compiled a few sources
# per translation unit: most of a source's compile is parsing gtest.h and the machine's headers (and
# instantiating toml11's templates, for the configuration's readers), once per unit. Batches stay
# small so a change to one test source recompiles only its few neighbours. A unit includes its sources
# by their path from the repository root, so ccache shares it between clones like any other source.
# Sources of one unit must not clash in file-local names (the compiler says so) nor define macros that
# change a header a neighbour includes too: a source that defines a macro before an include (a
# single-header library's implementation, a switch for a header) stays a unit of its own, and so does
# one whose file-local names clash with a neighbour's (source property SKIP_UNITY_BUILD_INCLUSION). Runs at the
# end of the folder's CMakeLists.txt, so sources added there with target_sources are batched too.
set(TV_UNITY_BATCH 6 CACHE STRING "Sources per translation unit of a test or benchmark program or a UNITY library (1: one unit a source)")
function(tv_unity_sources target)
  get_target_property(sources ${target} SOURCES)
  set(kept)
  set(batch)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${abs}" NORMALIZE inside)
    set(alone ON)
    # A source with flags of its own, or marked to stand alone, keeps its own unit.
    set(skip OFF)
    foreach(prop SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${src}" ${prop})
      if(value)
        set(skip ON)
      endif()
    endforeach()
    if(src MATCHES "\\.cpp$" AND inside AND NOT src MATCHES "^\\$<" AND NOT skip)
      file(STRINGS "${abs}" directives REGEX "^[ \t]*#[ \t]*(define|include)[ \t]")
      list(JOIN directives "\n" directives)
      string(REGEX MATCH "#[ \t]*define[^\n]*\n([^\n]*\n)*[ \t]*#[ \t]*include" configures "${directives}")
      if(NOT configures)
        set(alone OFF)
      endif()
    endif()
    if(NOT alone)
      cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      list(APPEND batch "#include \"${abs}\"")
    else()
      list(APPEND kept "${src}")
    endif()
  endforeach()
  list(LENGTH batch count)
  if(count LESS 2 OR TV_UNITY_BATCH LESS 2)
    return()
  endif()
  set(units)
  set(i 0)
  while(count GREATER 0)
    list(SUBLIST batch 0 ${TV_UNITY_BATCH} lines)
    if(count GREATER TV_UNITY_BATCH)
      list(SUBLIST batch ${TV_UNITY_BATCH} -1 batch)
    else()
      set(batch)
    endif()
    list(LENGTH batch count)
    list(JOIN lines "\n" content)
    # Written only when it changes, so a reconfigure rebuilds nothing.
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${i}.cpp CONTENT "${content}\n" @ONLY)
    list(APPEND units ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${i}.cpp)
    # GCC takes a class in an included file for one in a header and warns when its base is file-local
    # (a gtest fixture in an anonymous namespace); in a unit of included sources that is no fault.
    # Clang has no such warning, nor the option.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${i}.cpp PROPERTIES
      COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    math(EXPR i "${i} + 1")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${units} ${kept})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(tv_add_tests name)
  cmake_parse_arguments(A "" "TIMEOUT;COST;SANITIZER_OPTIONS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${TV_TEST_TIME_SCALE}")
  if(NOT A_COST)
    set(A_COST 0)
  endif()
  add_executable(${name} ${A_SOURCES})
  # A deferred call reads its arguments when it runs: the name goes in now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tv_unity_sources [[${name}]])")
  tv_test_compile_options(${name})
  # gtest's archives were built against the standard library's own instances of std::string and its
  # kin and ask the shared runtime for them. An unoptimised C++20 object keeps a weak copy of each it
  # uses, so an archive listed after gtest would answer those asks with one of its members, and that
  # member's tree, real modules beside the program's fakes, comes in with it. Named right after gtest,
  # the runtime answers first: a debug build links the members an optimised one does.
  target_link_libraries(${name} PRIVATE ${A_DEPS} tv_testing GTest::gtest GTest::gmock GTest::gtest_main stdc++)
  tv_strip_test_program(${name})
  target_precompile_headers(${name} REUSE_FROM tv_testing)
  set(environment)
  if(TV_SANITIZE AND A_SANITIZER_OPTIONS)
    set(environment ENVIRONMENT "ASAN_OPTIONS=${A_SANITIZER_OPTIONS}")
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT} COST ${A_COST}
                       ${environment})
endfunction()

# tv_add_benchmark(<name> SOURCES ... [DEPS ...]): built, never run by CTest.
function(tv_add_benchmark name)
  if(NOT TV_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # A deferred call reads its arguments when it runs: the name goes in now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tv_unity_sources [[${name}]])")
  target_compile_options(${name} PRIVATE ${TV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  tv_strip_test_program(${name})
endfunction()

# tv_add_fuzz_target(<name> SOURCE <file> SEEDS <folder> [DEPS ...] [MAX_LEN bytes])
# A reader of outside input behind LLVMFuzzerTestOneInput, built as fuzz_<name> and registered with
# CTest as fuzz.<name>. With TV_FUZZ (the fuzz preset: clang, libFuzzer and the sanitizers) the test
# fuzzes for TV_FUZZ_SECONDS starting from the seeds; any other build links the deterministic replay
# of testing/fuzz/fuzz_replay_main.cpp, which runs each seed and a fixed set of its mutants once.
add_custom_target(tv_fuzz_targets)
function(tv_add_fuzz_target name)
  cmake_parse_arguments(A "" "SOURCE;SEEDS;MAX_LEN" "DEPS" ${ARGN})
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 65536)
  endif()
  cmake_path(ABSOLUTE_PATH A_SEEDS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(fuzz_${name} ${A_SOURCE})
  target_compile_options(fuzz_${name} PRIVATE ${TV_WARNINGS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  add_dependencies(tv_fuzz_targets fuzz_${name})
  if(TV_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz.${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-run $<TARGET_FILE:fuzz_${name}>
             ${A_SEEDS} ${TV_FUZZ_SECONDS} ${A_MAX_LEN})
  else()
    target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/fuzz/fuzz_replay_main.cpp)
    tv_strip_test_program(fuzz_${name})
    add_test(NAME fuzz.${name} COMMAND fuzz_${name} ${A_SEEDS})
  endif()
  math(EXPR limit "300 * ${TV_TEST_TIME_SCALE}")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${limit})
endfunction()

# tv_link_host_program(<target>)
# A program that runs the machine through the host: all of tv_host, the same set-up as tessivane's. The
# libraries that call back into the host (the launcher, the debug server) name it plainly.
function(tv_link_host_program target)
  target_link_libraries(${target} PRIVATE tv_host_program)
endfunction()
