// The observer's terminal frame, in an object of its own so that a test's own answer can stand in.
#include <cstdint>

extern uint32_t g_input_route_observer_terminal;

int input_route_observer_terminal_frame() { return static_cast<int>(g_input_route_observer_terminal); }
