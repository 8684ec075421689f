# Writes the demo's game.toml with the address of the markers' screen-x test, read from the program's
# symbols, and beside it the native-wide one (HUD boxes at the wide corners). Run with -DNM=, -DELF=,
# -DEXE=, -DOUT= and -DOUT_WIDE=.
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
if(OUT_WIDE)
  file(WRITE ${OUT_WIDE}.tmp "[set]
title = \"Tessivane demo\"

[game]
exe = \"${EXE}\"

[widescreen]
native_wide = true
gte_game_mode = true
nw_hud_corners = true

[widescreen.cull]
screen_x_sites = [\"0x${address}\"]
")
  file(RENAME ${OUT_WIDE}.tmp ${OUT_WIDE})
endif()
