/*
 * Holds the table of do-nothing answers and the pointer through which disc_port() reaches the
 * current table.
 */
#include "disc/disc_port.h"

#include "common/port_table.h"

namespace {

uint32_t no_extent() { return 0; }
// Returns the base, as 0 would report an empty disc.
uint32_t count_as_is(uint32_t base) { return base; }
int extent_unread(uint32_t, int, uint8_t*, uint32_t) { return 0; }
void no_patch(uint32_t, int, uint8_t*, uint32_t) {}
int no_tracks() { return 0; }
uint32_t no_track_start(int) { return 0; }
int cdda_unserved(uint32_t, uint8_t*, uint32_t, int32_t*) { return 0; }
void no_scope(int) {}

constexpr DiscPort kIdle = {sizeof(DiscPort), no_extent,     count_as_is,   extent_unread, no_patch,
                            no_tracks,        no_track_start, cdda_unserved, no_scope};

}  // namespace

// Starts at the idle table so disc_port() can be dereferenced before any install.
const DiscPort* g_disc_port = &kIdle;

int disc_port_install(const DiscPort* port) { return port_install(g_disc_port, port, &kIdle); }

const DiscPort& disc_port_idle() { return kIdle; }
