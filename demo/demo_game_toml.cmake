# Writes the demo's game.toml with the address of the markers' screen-x test, read from the program's
# symbols, and beside it the native-wide one (the HUD boxes' packets, and only they, at the wide
# corners). Run with -DNM=, -DELF=, -DEXE=, -DOUT= and -DOUT_WIDE=.
execute_process(COMMAND ${NM} -S ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "demo game.toml: ${NM} ${ELF} failed")
endif()
# (32-bit addresses may be printed sign-extended to 64 bits: the low eight digits are the address.)
set(hex8 "[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]")
string(REGEX MATCH "([0-9a-fA-F]*)(${hex8}) [Tt] demo_marker_cull" found "${symbols}")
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
  # The HUD boxes' packets: s_hud_prims, its address and size.
  string(REGEX MATCH "([0-9a-fA-F]*)(${hex8}) ([0-9a-fA-F]+) [BbDd] s_hud_prims" found "${symbols}")
  if(NOT found)
    message(FATAL_ERROR "demo game.toml: no s_hud_prims in ${ELF}")
  endif()
  set(hud_lo ${CMAKE_MATCH_2})
  math(EXPR hud_hi "0x${CMAKE_MATCH_2} + 0x${CMAKE_MATCH_3}" OUTPUT_FORMAT HEXADECIMAL)
  file(WRITE ${OUT_WIDE}.tmp "[set]
title = \"Tessivane demo\"

[game]
exe = \"${EXE}\"

[widescreen]
native_wide = true
gte_game_mode = true
nw_left_hud_packet_lo = \"0x${hud_lo}\"
nw_left_hud_packet_hi = \"${hud_hi}\"

[widescreen.cull]
screen_x_sites = [\"0x${address}\"]
")
  file(RENAME ${OUT_WIDE}.tmp ${OUT_WIDE})
endif()
