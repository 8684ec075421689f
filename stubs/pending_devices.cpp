// Devices that are not built yet: they answer like an idle device with nothing attached.
#include "stubs/pending.h"

// Serial port (pads and memory cards).
uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_tick(uint32_t) {}
void sio_advance(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

// CD-ROM controller.
uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t, uint32_t) {}
void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }

// Sound processor.
uint32_t spu_read(uint32_t) { return 0; }
void spu_write(uint32_t, uint32_t) {}
void psx_spu_sample_event_service() {}
uint32_t psx_spu_sample_event_cycles_to_next() { return 0xFFFFFFFFu; }
