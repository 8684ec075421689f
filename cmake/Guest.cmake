# Guest programs: freestanding MIPS I code built with the Debian cross compiler and packed into
# PS-X EXEs by elf2psx. Plain custom commands keep the host toolchain untouched.
include_guard(GLOBAL)

find_program(TV_GUEST_CC mipsel-linux-gnu-gcc DOC "C compiler for guest (MIPS I) programs")
if(TV_GUEST_CC)
  set(TV_GUEST_TOOLCHAIN_FOUND TRUE)
  message(STATUS "Guest toolchain: ${TV_GUEST_CC}")
else()
  set(TV_GUEST_TOOLCHAIN_FOUND FALSE)
  message(STATUS "Guest toolchain: mipsel-linux-gnu-gcc not found; guest programs and their tests are skipped")
endif()

set(TV_GUEST_DIR ${CMAKE_CURRENT_LIST_DIR}/../guest)
cmake_path(NORMAL_PATH TV_GUEST_DIR)
set(TV_GUEST_CRT0 ${TV_GUEST_DIR}/crt0.S)

# The R3000 has no ll/sc, FPU or trap instructions, and nothing here may pull in libc/libgcc
# (Debian's are mips32r2, PIC); -fno-tree-loop-distribute-patterns stops loops becoming memset calls.
set(TV_GUEST_CFLAGS
  -march=mips1 -mabi=32 -EL -msoft-float -mno-abicalls -fno-pic -mno-shared -G0
  -ffreestanding -fno-builtin -nostdlib -O2 -std=gnu11
  -mno-check-zero-division -fno-stack-protector -fno-tree-loop-distribute-patterns
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-ident
  -Wall -Wextra)

# tv_add_guest_program(<name> SOURCES <files...> [LOAD_ADDRESS <addr>] [CFLAGS <flags...>])
# CFLAGS come after the common flags (e.g. -G8: small data through $gp, as other PS1 toolchains build).
# Builds <name>.elf, <name>.exe (PS-X EXE) and <name>.bin (raw image from the load address) in the
# current binary dir, behind the target guest_<name>, whose properties TV_GUEST_ELF, TV_GUEST_EXE
# and TV_GUEST_BIN hold the output paths. Does nothing without the guest toolchain.
function(tv_add_guest_program name)
  if(NOT TV_GUEST_TOOLCHAIN_FOUND)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 A "" "LOAD_ADDRESS" "SOURCES;CFLAGS")
  if(NOT A_SOURCES)
    message(FATAL_ERROR "tv_add_guest_program(${name}): SOURCES is required")
  endif()
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tv_add_guest_program(${name}): unexpected arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  set(load_args "")
  if(A_LOAD_ADDRESS)
    set(load_args -Wl,--defsym=__tv_load_address=${A_LOAD_ADDRESS})
  endif()

  set(out ${CMAKE_CURRENT_BINARY_DIR})
  set(obj_dir ${out}/${name}.objs)
  set(link_script ${TV_GUEST_DIR}/link.ld)
  set(objects "")
  set(index 0)
  foreach(src IN LISTS TV_GUEST_CRT0 A_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    cmake_path(GET src FILENAME file)
    # The index keeps same-named sources from different folders apart.
    set(obj ${obj_dir}/${index}_${file}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
      COMMAND ${TV_GUEST_CC} ${TV_GUEST_CFLAGS} ${A_CFLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Guest CC ${name}: ${file}"
      VERBATIM)
    list(APPEND objects ${obj})
    math(EXPR index "${index} + 1")
  endforeach()

  add_custom_command(
    OUTPUT ${out}/${name}.elf
    COMMAND ${TV_GUEST_CC} ${TV_GUEST_CFLAGS} ${A_CFLAGS} -static -T ${link_script}
            -Wl,--orphan-handling=error -Wl,--build-id=none -Wl,-z,max-page-size=4096 ${load_args}
            -o ${out}/${name}.elf ${objects}
    DEPENDS ${objects} ${link_script}
    COMMENT "Guest LD ${name}.elf"
    VERBATIM)

  add_custom_command(
    OUTPUT ${out}/${name}.exe ${out}/${name}.bin
    COMMAND $<TARGET_FILE:elf2psx> ${out}/${name}.elf ${out}/${name}.exe --raw ${out}/${name}.bin
    DEPENDS ${out}/${name}.elf elf2psx
    COMMENT "elf2psx ${name}.exe"
    VERBATIM)

  add_custom_target(guest_${name} ALL DEPENDS ${out}/${name}.exe ${out}/${name}.bin)
  set_target_properties(guest_${name} PROPERTIES
    TV_GUEST_ELF ${out}/${name}.elf
    TV_GUEST_EXE ${out}/${name}.exe
    TV_GUEST_BIN ${out}/${name}.bin)
endfunction()
