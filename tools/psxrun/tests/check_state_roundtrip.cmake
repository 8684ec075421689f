# A slot saved at VBlank 30 and loaded 20 frames later, in the same process and in a fresh one,
# continues exactly as the undisturbed run: its frame log (guest cycle, pc, RAM and VRAM CRC-32 per
# VBlank) equals the undisturbed one from frame 31 on.
# -DPSXRUN=... -DEXE=... -DWORK=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ENV{PSX_HLE_SCHEDULER} 1)

function(run name)
  execute_process(COMMAND ${PSXRUN} ${EXE} ${ARGN} --frame-log ${WORK}/${name}.log
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "psxrun ${name} failed (${rc}):\n${out}\n${err}")
  endif()
  set(${name}_err "${err}" PARENT_SCOPE)
  file(STRINGS ${WORK}/${name}.log lines)
  set(${name}_lines "${lines}" PARENT_SCOPE)
endfunction()

# Lines [first, first + count) of a list.
function(slice out list first count)
  set(r "")
  math(EXPR last "${first} + ${count} - 1")
  foreach(i RANGE ${first} ${last})
    list(GET list ${i} item)
    list(APPEND r "${item}")
  endforeach()
  set(${out} "${r}" PARENT_SCOPE)
endfunction()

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
