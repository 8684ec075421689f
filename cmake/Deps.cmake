# Third-party libraries, all from Debian: the packaged ones straight from the
# system, and SDL3, Dear ImGui and libchdr from the prefix that
# scripts/bootstrap-deps fills. Include after project().
#
# Callers link only the tv:: names, so where a library comes from can change
# without touching the modules that use it.

include_guard(GLOBAL)

# libchdr is C even if the project itself only asked for C++.
enable_language(C)

set(TESSIVANE_DEPS_PREFIX "" CACHE PATH "Prefix built by scripts/bootstrap-deps")
if(NOT TESSIVANE_DEPS_PREFIX)
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/bootstrap-deps" --prefix
    OUTPUT_VARIABLE _tv_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(TESSIVANE_DEPS_PREFIX "${_tv_prefix}" CACHE PATH "Prefix built by scripts/bootstrap-deps" FORCE)
endif()
# A staged prefix (scripts/bootstrap-deps --stage) has everything but SDL3's library: the build makes
# it first, beside the project's own compile, and only the programs' links wait for it.
if(EXISTS "${TESSIVANE_DEPS_PREFIX}/.complete")
  set(TV_DEPS_STAGED OFF)
elseif(EXISTS "${TESSIVANE_DEPS_PREFIX}/.staged")
  set(TV_DEPS_STAGED ON)
else()
  message(FATAL_ERROR
    "Dependency prefix ${TESSIVANE_DEPS_PREFIX} is missing or incomplete: run scripts/bootstrap-deps")
endif()
list(APPEND CMAKE_PREFIX_PATH "${TESSIVANE_DEPS_PREFIX}")
message(STATUS "Tessivane deps: ${TESSIVANE_DEPS_PREFIX}")

# tv_dep_alias(<name> <targets...>): tv::<name> forwarding to the given
# targets. An INTERFACE library keeps the alias visible in every directory.
function(tv_dep_alias name)
  add_library(tv_dep_${name} INTERFACE)
  target_link_libraries(tv_dep_${name} INTERFACE ${ARGN})
  add_library(tv::${name} ALIAS tv_dep_${name})
endfunction()

find_package(PkgConfig REQUIRED)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(Threads REQUIRED)

# ---- SDL3 (static, from the prefix) -----------------------------------------
if(NOT TV_DEPS_STAGED)
  # A build tree configured with an earlier prefix has SDL3_DIR cached there: the new prefix's SDL3
  # must replace it, not the old one stay linked.
  cmake_path(IS_PREFIX TESSIVANE_DEPS_PREFIX "${SDL3_DIR}" NORMALIZE _tv_sdl3_in_prefix)
  if(NOT _tv_sdl3_in_prefix)
    unset(SDL3_DIR CACHE)
  endif()
  # NO_DEFAULT_PATH: never pick up some other SDL3 installed on the machine.
  find_package(SDL3 CONFIG REQUIRED PATHS "${TESSIVANE_DEPS_PREFIX}" NO_DEFAULT_PATH)
else()
  # The targets SDL3's CMake package will define, and the one command that finishes the prefix. The
  # library is that command's output, so every link that takes it waits for it and nothing else does.
  set(_tv_sdl3_lib "${TESSIVANE_DEPS_PREFIX}/lib/libSDL3.a")
  cmake_path(GET TESSIVANE_DEPS_PREFIX PARENT_PATH _tv_deps_root)
  add_custom_command(OUTPUT "${_tv_sdl3_lib}"
    COMMAND ${CMAKE_COMMAND} -E env TESSIVANE_DEPS_ROOT=${_tv_deps_root}
            "${CMAKE_CURRENT_LIST_DIR}/../scripts/bootstrap-deps" --finish
    COMMENT "Building SDL3 into ${TESSIVANE_DEPS_PREFIX}")
  add_custom_target(tv_deps_finish ALL DEPENDS "${_tv_sdl3_lib}")
  add_library(SDL3::Headers INTERFACE IMPORTED)
  # Not SYSTEM, as SDL3's package has it: the compile lines stay the same once the prefix is finished.
  set_target_properties(SDL3::Headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TESSIVANE_DEPS_PREFIX}/include" SYSTEM 0)
  add_library(SDL3::SDL3 STATIC IMPORTED)
  set_target_properties(SDL3::SDL3 PROPERTIES
    IMPORTED_LOCATION "${_tv_sdl3_lib}"
    IMPORTED_LINK_INTERFACE_LANGUAGES "C"
    INTERFACE_LINK_LIBRARIES "$<LINK_ONLY:m>;SDL3::Headers"
    INTERFACE_LINK_OPTIONS "-pthread")
endif()
tv_dep_alias(sdl3 SDL3::SDL3)

# ---- Dear ImGui: core + SDL3 and OpenGL3 back-ends ---------------------------
# imgui_demo.cpp is left out: nothing shows the demo window.
set(_tv_imgui "${TESSIVANE_DEPS_PREFIX}/src/imgui")
add_library(tv_imgui STATIC
  ${_tv_imgui}/imgui.cpp
  ${_tv_imgui}/imgui_draw.cpp
  ${_tv_imgui}/imgui_tables.cpp
  ${_tv_imgui}/imgui_widgets.cpp
  ${_tv_imgui}/backends/imgui_impl_sdl3.cpp
  ${_tv_imgui}/backends/imgui_impl_opengl3.cpp
  ${_tv_imgui}/misc/cpp/imgui_stdlib.cpp)
# SYSTEM so its headers never trip our own warning flags.
target_include_directories(tv_imgui SYSTEM PUBLIC
  ${_tv_imgui} ${_tv_imgui}/backends ${_tv_imgui}/misc/cpp)
# The OpenGL3 back-end loads GL itself through dlopen.
target_link_libraries(tv_imgui PUBLIC SDL3::SDL3 ${CMAKE_DL_LIBS})
target_compile_features(tv_imgui PUBLIC cxx_std_20)
target_compile_options(tv_imgui PRIVATE -w)
# 32-bit glyph codes (emoji above U+FFFF); the test-engine item hooks, answered by the launcher's own
# probe (launcher/launcher_item_probe.cpp, added to this target there), which stays off unless a test
# switches it on.
target_compile_definitions(tv_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_TEST_ENGINE)
set_target_properties(tv_imgui PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(tv::imgui ALIAS tv_imgui)

# tv_dep_static_alias(<name> <archive> <shared target>): tv::<name> links the library's static archive
# where the system has one, else its shared library. Every shared library a program needs is opened and
# relocated at each start; these small C libraries are linked in instead.
function(tv_dep_static_alias name archive shared)
  find_library(TV_${name}_ARCHIVE NAMES ${archive})
  if(TV_${name}_ARCHIVE)
    add_library(tv_dep_${name} INTERFACE)
    target_link_libraries(tv_dep_${name} INTERFACE ${TV_${name}_ARCHIVE})
    target_include_directories(tv_dep_${name} SYSTEM INTERFACE
      $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
    add_library(tv::${name} ALIAS tv_dep_${name})
  else()
    tv_dep_alias(${name} ${shared})
  endif()
endfunction()

# ---- libchdr with its bundled LZMA, system zlib and zstd --------------------
find_package(ZLIB REQUIRED)
pkg_check_modules(TV_ZSTD REQUIRED IMPORTED_TARGET libzstd)
tv_dep_static_alias(zlib libz.a   ZLIB::ZLIB)
tv_dep_static_alias(zstd libzstd.a PkgConfig::TV_ZSTD)
set(_tv_chdr "${TESSIVANE_DEPS_PREFIX}/src/libchdr")
file(GLOB _tv_lzma LIST_DIRECTORIES true "${_tv_chdr}/deps/lzma-*")
# Same file list as libchdr's own deps/lzma-*/CMakeLists.txt.
add_library(tv_chdr STATIC
  ${_tv_chdr}/src/libchdr_bitstream.c
  ${_tv_chdr}/src/libchdr_cdrom.c
  ${_tv_chdr}/src/libchdr_chd.c
  ${_tv_chdr}/src/libchdr_flac.c
  ${_tv_chdr}/src/libchdr_huffman.c
  ${_tv_lzma}/src/Alloc.c
  ${_tv_lzma}/src/Bra.c
  ${_tv_lzma}/src/Bra86.c
  ${_tv_lzma}/src/BraIA64.c
  ${_tv_lzma}/src/CpuArch.c
  ${_tv_lzma}/src/Delta.c
  ${_tv_lzma}/src/LzFind.c
  ${_tv_lzma}/src/Lzma86Dec.c
  ${_tv_lzma}/src/LzmaDec.c
  ${_tv_lzma}/src/LzmaEnc.c
  ${_tv_lzma}/src/Sort.c)
target_include_directories(tv_chdr SYSTEM PUBLIC ${_tv_chdr}/include)
target_include_directories(tv_chdr PRIVATE ${_tv_lzma}/include)
# Z7_ST: single-threaded LZMA, as libchdr builds it.
target_compile_definitions(tv_chdr PRIVATE Z7_ST)
target_link_libraries(tv_chdr PRIVATE tv::zlib tv::zstd)
target_compile_options(tv_chdr PRIVATE -w)
set_target_properties(tv_chdr PROPERTIES
  C_STANDARD 99 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
# libchdr's bit reader shifts bytes into the sign bit of an int: harmless, but UBSan stops on it.
if(TV_SANITIZE)
  target_compile_options(tv_chdr PRIVATE -fno-sanitize=shift)
endif()
add_library(tv::chdr ALIAS tv_chdr)

# ---- Debian-packaged libraries ----------------------------------------------
find_package(fmt REQUIRED)
find_package(toml11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Vulkan REQUIRED)
pkg_check_modules(TV_WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(TV_XXHASH REQUIRED IMPORTED_TARGET libxxhash)

# {fmt} without libfmt.so, which would load the shared C++ runtime at every start: its headers here,
# its compiled part (config/fmt_library.cpp) in tv_config, the one library that formats with it.
add_library(tv_dep_fmt INTERFACE)
target_include_directories(tv_dep_fmt SYSTEM INTERFACE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tv_dep_fmt INTERFACE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
add_library(tv::fmt ALIAS tv_dep_fmt)
tv_dep_alias(toml11 toml11::toml11)
tv_dep_alias(json   nlohmann_json::nlohmann_json)
tv_dep_static_alias(webp   libwebp.a   PkgConfig::TV_WEBP)
tv_dep_static_alias(xxhash libxxhash.a PkgConfig::TV_XXHASH)
tv_dep_alias(vulkan Vulkan::Vulkan)

# Xlib, for the tests that read a window back from a private X server (when its headers are there).
# Looked up directly: CMake's FindX11 also compiles seven probes for the extra libraries old systems
# needed, serial work that was a third of a first configure.
find_library(TV_X11_LIBRARY X11)
find_path(TV_X11_INCLUDE_DIR X11/Xlib.h)
if(TV_X11_LIBRARY AND TV_X11_INCLUDE_DIR)
  add_library(tv_dep_x11 INTERFACE)
  target_include_directories(tv_dep_x11 SYSTEM INTERFACE ${TV_X11_INCLUDE_DIR})
  target_link_libraries(tv_dep_x11 INTERFACE ${TV_X11_LIBRARY})
  add_library(tv::x11 ALIAS tv_dep_x11)
endif()

# Header-only stb; whoever needs an implementation defines it in one .cpp.
add_library(tv_dep_stb INTERFACE)
target_include_directories(tv_dep_stb SYSTEM INTERFACE /usr/include/stb)
add_library(tv::stb ALIAS tv_dep_stb)

# Tests and benchmarks: plain upstream targets (GTest::gtest_main,
# GTest::gmock, benchmark::benchmark).
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
