// Devices that are not built yet: they answer like an idle device with nothing attached.
#include "stubs/pending.h"

// Serial port (pads and memory cards).
uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_tick(uint32_t) {}
void sio_advance(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
uint32_t sio_get_seq() { return 0; }
int sio_card_protocol_active() { return 0; }

// CD-ROM controller.
uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t, uint32_t) {}
void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
int cdrom_dma_ready() { return 0; }
uint32_t cdrom_dma_read() { return 0; }
uint32_t cdrom_dma_read_padded() { return 0; }
uint32_t cdrom_dma_sector_word_count() { return 512; }
void cdrom_debug_snapshot(CdromDebugSnapshot* out) { *out = CdromDebugSnapshot{}; }
int cdrom_get_setloc_lba() { return -1; }
