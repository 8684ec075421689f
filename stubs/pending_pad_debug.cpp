// Debug-server hooks of the pad port: with no debug server, nothing is recorded and a poll sends the
// pad's own button word.
#include "input/input_neighbours.h"

void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
uint16_t debug_server_update_poll(int, uint16_t buttons, int) { return buttons; }
void card_read_summary_record(int, int, int, int, uint32_t, const uint8_t*) {}
void card_data_writes_arm(uint8_t, uint32_t, uint32_t, uint32_t) {}
