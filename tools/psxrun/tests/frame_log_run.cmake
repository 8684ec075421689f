# Shared by the psxrun frame-log checks: run(NAME ARGS...) runs psxrun on ${EXE} with a frame log and
# sets NAME_out, NAME_err and NAME_lines; slice(OUT LIST FIRST COUNT) takes lines [FIRST, FIRST + COUNT).
function(run name)
  execute_process(COMMAND ${PSXRUN} ${EXE} ${ARGN} --frame-log ${WORK}/${name}.log
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "psxrun ${name} failed (${rc}):\n${out}\n${err}")
  endif()
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  file(STRINGS ${WORK}/${name}.log lines)
  set(${name}_lines "${lines}" PARENT_SCOPE)
endfunction()

function(slice out list first count)
  set(r "")
  math(EXPR last "${first} + ${count} - 1")
  foreach(i RANGE ${first} ${last})
    list(GET list ${i} item)
    list(APPEND r "${item}")
  endforeach()
  set(${out} "${r}" PARENT_SCOPE)
endfunction()
