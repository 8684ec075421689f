# A slot saved at VBlank 30 and loaded 20 frames later, in the same process and in a fresh one,
# continues exactly as the undisturbed run: its frame log (guest cycle, pc, RAM and VRAM CRC-32 per
# VBlank) equals the undisturbed one from frame 31 on.
# -DPSXRUN=... -DEXE=... -DWORK=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ENV{PSX_HLE_SCHEDULER} 1)

include(${CMAKE_CURRENT_LIST_DIR}/frame_log_run.cmake)

run(plain --vblanks 80)
run(same --vblanks 100 --state-dir ${WORK}/slots --save-slot 1@30 --load-slot 1@50)
run(fresh --vblanks 52 --state-dir ${WORK}/slots --load-slot 1@1)

foreach(want "SAVED slot 1" "LOADED slot 1")
  string(FIND "${same_err}" "savestate: ${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no '${want}' line:\n${same_err}")
  endif()
endforeach()
slice(reference "${plain_lines}" 30 50)
slice(after_same "${same_lines}" 50 50)
slice(after_fresh "${fresh_lines}" 1 50)
if(NOT after_same STREQUAL reference)
  message(FATAL_ERROR "same-process load diverged:\n${after_same}\nwant:\n${reference}")
endif()
if(NOT after_fresh STREQUAL reference)
  message(FATAL_ERROR "fresh-process load diverged:\n${after_fresh}\nwant:\n${reference}")
endif()
