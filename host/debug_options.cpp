/*
 * Reads a port number from text, digit by digit.
 */
#include "host/debug_options.h"

bool host_debug_port_parse(const char* text, int* port, std::string* error) {
  long value = 0;
  const char* p = text ? text : "";
  // Stops once the value passes 65535, so a long run of digits cannot overflow.
  for (; *p >= '0' && *p <= '9' && value <= 65535; ++p) value = value * 10 + (*p - '0');
  if (p == text || *p || value < 1 || value > 65535) {
    if (error) *error = std::string("--debug-port ") + (text ? text : "") + ": not a port number (1..65535)";
    return false;
  }
  *port = static_cast<int>(value);
  return true;
}
