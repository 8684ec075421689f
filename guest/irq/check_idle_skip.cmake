# Runs a program under psxrun with PSX_IDLE_SKIP=0 and =1: the second must have skipped, and both
# must end with the same registers, guest cycles, exit word and RAM/VRAM digests (the instruction
# count differs by the skipped iterations, and the idle skip turns the wait-loop skip off).
foreach(mode 0 1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PSX_IDLE_SKIP=${mode}
                          ${PSXRUN} --stop-at-break --max-insns 200000000 --hashes ${EXE}
                  OUTPUT_VARIABLE out${mode} RESULT_VARIABLE rc${mode})
  if(NOT rc${mode} EQUAL 0)
    message(FATAL_ERROR "psxrun with PSX_IDLE_SKIP=${mode} failed (${rc${mode}}):\n${out${mode}}")
  endif()
  string(REGEX REPLACE "instructions: [0-9]+\n" "" state${mode} "${out${mode}}")
  string(REGEX REPLACE "(idle|repeat)-skip: [^\n]*\n" "" state${mode} "${state${mode}}")
endforeach()
if(NOT out1 MATCHES "idle-skip: [1-9][0-9]* skips")
  message(FATAL_ERROR "nothing was skipped:\n${out1}")
endif()
if(NOT out0 MATCHES "stop: stop-address" OR NOT out0 MATCHES "exit: 0x00....00")
  message(FATAL_ERROR "the program did not finish its checks:\n${out0}")
endif()
if(NOT state0 STREQUAL state1)
  message(FATAL_ERROR "idle skip changed the outcome:\n--- off\n${out0}\n--- on\n${out1}")
endif()
