#include "testing/test_time.h"

unsigned tv_test_seconds(unsigned seconds) { return seconds * TV_TEST_TIME_SCALE; }
