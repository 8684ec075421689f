// A test picture on the real GPU, for the frame loop's tests and benchmarks.
#pragma once

// A 15-bit display of `width` × `height` at VRAM (0, 0) showing four vertical colour bars.
void show_test_display(int width, int height);
