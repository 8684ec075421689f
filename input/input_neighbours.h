// Operations of the debug server that the pad port calls, declared once here with the owner's names.
// The rest of what the port calls (interrupt lines, the cycle counter, the event ring, the debug poll)
// exists in runtime/core and debug/.
#pragma once

#include <cstdint>

// Write-trace hook of every port register write (records nothing in this build).
void debug_server_log_sio_write(uint32_t address, uint32_t value, uint32_t width);

// The button word a pad poll sends; with the debug server's update model off, `buttons` itself.
uint16_t debug_server_update_poll(int port, uint16_t buttons, int pad_type);

// One completed memory-card read (slot, command, sector, checksum, data index, the 128-byte buffer).
void card_read_summary_record(int slot, int command, int sector, int checksum, uint32_t data_index,
                              const uint8_t* data);

// Arms the card-data write check with the byte the guest just read from a streaming card.
void card_data_writes_arm(uint8_t byte, uint32_t card_state, uint32_t data_index, uint32_t slot);
