// The dynamic-resolution cases that set environment switches, in a binary of their own.
#define DYNRES_ENV_ONLY
#include "host/tests/dynres_test.cpp"
