# Writes the demo's game.toml with the address of the markers' screen-x test, read from the program's
# symbols. Run with -DNM=, -DELF=, -DEXE= and -DOUT=.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "demo game.toml: ${NM} ${ELF} failed")
endif()
# (32-bit addresses may be printed sign-extended to 64 bits: the low eight digits are the address.)
string(REGEX MATCH "([0-9a-fA-F]*)([0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]) [Tt] demo_marker_cull" found "${symbols}")
if(NOT found)
  message(FATAL_ERROR "demo game.toml: no demo_marker_cull in ${ELF}")
endif()
set(address ${CMAKE_MATCH_2})
file(WRITE ${OUT}.tmp "[set]
title = \"Tessivane demo\"

[game]
exe = \"${EXE}\"

[widescreen]
native_wide = false
gte_game_mode = true
auto_ui_squash = true

[widescreen.cull]
screen_x_sites = [\"0x${address}\"]
")
file(RENAME ${OUT}.tmp ${OUT})
