// The least behaviour of guest-machine modules that are not built yet, so that programs and tools can
// link the whole machine today. Each section goes away when its module lands; none of them records
// anything (tests that need to watch calls use their own fakes).
#include "stubs/pending.h"

// Widescreen linked-list pre-pass.
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
