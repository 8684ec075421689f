// Time limits of tests that wait for a program they started (or a forked child, or its debug server).
// Sanitizer builds run several times slower, so every such limit goes through here and scales by the
// build's one factor, the same one CTest's limits get.
#pragma once

// `seconds` as this build's limit: unchanged in the plain builds, times the factor under a sanitizer.
unsigned tv_test_seconds(unsigned seconds);
