# The demo over 600 VBlanks, booted through the HomeBIOS from its disc, keeps one frame log (guest
# cycle, pc, RAM and VRAM CRC-32 per VBlank) and one end state with the wait-loop skip on, off and
# under PSX_FORCE_INTERP=1: neither the skip nor the interpreter's fast paths change what the guest sees.
# -DPSXRUN=... -DBIOS=... -DDISC=... -DEXE=... -DWORK=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/frame_log_run.cmake)

set(args --bios ${BIOS} --entry 0xBFC00000 --disc ${DISC} --vblanks 600 --headless-host --uncapped --hashes)
unset(ENV{PSX_FORCE_INTERP})
set(ENV{PSX_REPEAT_SKIP} 1)
run(on ${args})
set(ENV{PSX_REPEAT_SKIP} 0)
run(off ${args})
set(ENV{PSX_REPEAT_SKIP} 1)
set(ENV{PSX_FORCE_INTERP} 1)
run(interp ${args})

# The end state but the skip's own count.
function(end_state out text)
  string(REGEX REPLACE "repeat-skip: [^\n]*\n" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
end_state(on_end "${on_out}")
if(NOT on_out MATCHES "repeat-skip: [1-9][0-9]* skips" OR NOT off_out MATCHES "repeat-skip: 0 skips")
  message(FATAL_ERROR "the skip did not run as asked:\n${on_out}\n${off_out}")
endif()
list(LENGTH on_lines frames)
if(NOT frames EQUAL 600)
  message(FATAL_ERROR "${frames} frame-log lines, not 600")
endif()
foreach(mode off interp)
  end_state(mode_end "${${mode}_out}")
  if(NOT ${mode}_lines STREQUAL on_lines)
    message(FATAL_ERROR "the frame log with the skip ${mode} differs from the one with it on")
  endif()
  if(NOT mode_end STREQUAL on_end)
    message(FATAL_ERROR "the end state with the skip ${mode} differs:\n${mode_end}\nwith it on:\n${on_end}")
  endif()
endforeach()
