#include "common/osd_port.h"

namespace {

void dropped(const char*, int) {}
constexpr OsdPort kIdle = {sizeof(OsdPort), dropped};
const OsdPort* s_port = &kIdle;

}  // namespace

int osd_port_install(const OsdPort* port) {
  if (port && port->size != sizeof(OsdPort)) return 0;
  s_port = port ? port : &kIdle;
  return 1;
}

void osd_push(const char* text, int duration_ms) { s_port->push(text, duration_ms); }
