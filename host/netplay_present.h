// Online play's present pacing: what a frame shows while peers catch up.
#pragma once

void netplay_vblank_pace(int present_skipped, int admit_pad_word);
int netplay_fmv_present_skip();
