// The observer's output files, in an object of their own so that a test's own folder can stand in.
#include "input/input_route.h"
#include "input/input_route_internal.h"

FILE* input_route_observer_output(const char* name) { return input_route_observer_create_output(name); }
