// The embedded shader modules: each generated header defines one array, given external linkage by
// the declarations seen first.
#include "render/vk/vk_shaders.h"

#include "render/vk/shaders/blit_frag.h"
#include "render/vk/shaders/blit_vert.h"
#include "render/vk/shaders/geo_frag.h"
#include "render/vk/shaders/geo_tex_frag.h"
#include "render/vk/shaders/geo_tex_vert.h"
#include "render/vk/shaders/geo_vert.h"
#include "render/vk/shaders/overlay_frag.h"
#include "render/vk/shaders/pack_comp.h"
#include "render/vk/shaders/present_frag.h"
#include "render/vk/shaders/present_vert.h"

#define VK_SHADER_SIZE(name) const size_t name##_bytes = sizeof name;
VK_SHADER_LIST(VK_SHADER_SIZE)
