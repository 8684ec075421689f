// Idle host (see sw_present.cpp): the screenshots the OpenGL swap publishes; none is requested.
#include "host/sw_present.h"

int present_shot_take(char*, int) { return 0; }
int present_shot_pending() { return 0; }
void present_shot_done(int) {}
