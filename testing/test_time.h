// Time limits of tests that wait for a program they started (or a forked child, or its debug server).
// Sanitizer builds run several times slower, so every such limit goes through here and scales by the
// build's one factor, the same one CTest's limits get.
#pragma once

#include <functional>

// `seconds` as this build's limit: unchanged in the plain builds, times the factor under a sanitizer.
unsigned tv_test_seconds(unsigned seconds);

// Asks `done` every `poll_ms` until it answers true or `seconds` (scaled as above) pass; its last
// answer. A wait on another thread, job or process that never ends then fails the test instead of
// hanging it.
bool tv_wait_until(const std::function<bool()>& done, unsigned seconds, unsigned poll_ms = 2);
