/*
 * Answers the session query straight from the variable a test sets.
 */
#include "render/gl/tests/fakes/openxr_fake.h"

#include "render/pass/psx_openxr.h"

int g_fake_openxr_session = 0;
int psx_openxr_session_active() { return g_fake_openxr_session; }
