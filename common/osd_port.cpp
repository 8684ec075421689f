/*
 * Sends each message through a replaceable table pointer that is never null: the idle table stands
 * in whenever no display is installed.
 */
#include "common/osd_port.h"

#include "common/port_table.h"

namespace {

void dropped(const char*, int) {}
constexpr OsdPort kIdle = {sizeof(OsdPort), dropped};
const OsdPort* s_port = &kIdle;

}  // namespace

int osd_port_install(const OsdPort* port) { return port_install(s_port, port, &kIdle); }

void osd_push(const char* text, int duration_ms) { s_port->push(text, duration_ms); }
