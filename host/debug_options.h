// The debug server's port option, read alike by the program and psxrun ("--debug-port N").
#pragma once

#include <string>

// Decimal digits only, 1..65535. False with the refusal, naming the option and the text, in `error`.
bool host_debug_port_parse(const char* text, int* port, std::string* error);
