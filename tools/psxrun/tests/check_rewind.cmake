# Rewind every frame: restoring tick 120 at VBlank 200 continues exactly as the undisturbed run from
# VBlank 121 (frame log: guest cycle, pc, RAM and VRAM CRC-32 per VBlank); the history then keeps the
# ticks up to 120 and counts on from there. The browser's panel is written as a PNG.
# -DPSXRUN=... -DEXE=... -DWORK=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ENV{PSX_HLE_SCHEDULER} 1)

include(${CMAKE_CURRENT_LIST_DIR}/frame_log_run.cmake)

run(plain --vblanks 170)
set(ENV{PSX_REWIND} 1)
set(ENV{PSX_REWIND_INTERVAL} 1)
set(ENV{PSX_REWIND_DEPTH} 100)
run(rewound --vblanks 250 --rewind-to 120@200 --rewind-panel-png ${WORK}/panel.png)

# The restore ran before tick 200 was captured, so ticks 100-120 were kept; counting went on from 120
# (the run may overshoot its last VBlank by a few).
string(REGEX MATCH "vblanks: ([0-9]+)" vblanks "${rewound_out}")
math(EXPR want_frame "120 + ${CMAKE_MATCH_1} - 200")
string(REGEX MATCH "rewind: frame=([0-9]+) snaps=([0-9]+) oldest=100 newest=([0-9]+)" line "${rewound_out}")
math(EXPR want_snaps "${CMAKE_MATCH_1} - 99")
if(NOT line OR NOT CMAKE_MATCH_1 EQUAL want_frame OR NOT CMAKE_MATCH_3 EQUAL want_frame
   OR NOT CMAKE_MATCH_2 EQUAL want_snaps)
  message(FATAL_ERROR "history after the restore:\n${rewound_out}")
endif()
slice(reference "${plain_lines}" 120 49)
slice(after "${rewound_lines}" 200 49)
if(NOT after STREQUAL reference)
  message(FATAL_ERROR "the rewound run diverged:\n${after}\nwant:\n${reference}")
endif()
if(NOT EXISTS ${WORK}/panel.png)
  message(FATAL_ERROR "no panel picture")
endif()
