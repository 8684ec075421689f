// The replay's per-frame run control and the exit-after-frames counter.
#pragma once

void exit_after_tick();
void replay_run_control(int* pad_word);  // may replace the word with the replayed player-1 buttons
