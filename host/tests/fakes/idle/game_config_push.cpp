// Idle host (see sw_present.cpp): no game file, no movie skipping, no audio sink configured.
#include "debug/debug_neighbours.h"
#include "host/game_config_push.h"

int32_t g_turbo_audio_sink_enabled = 0;

void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path) {
  if (auto_skip) *auto_skip = 0;
  if (total_table) *total_table = 0;
  if (movie_id) *movie_id = 0;
  if (no_xa_hold) *no_xa_hold = 0;
  if (config_path) *config_path = nullptr;
}
