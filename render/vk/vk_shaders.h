// The SPIR-V 1.3 modules built from shaders/ at build time and embedded in the program.
#pragma once
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#define VK_SHADER_LIST(X) \
  X(spv_geo_vert) X(spv_geo_frag) X(spv_geo_tex_vert) X(spv_geo_tex_frag) X(spv_blit_vert) X(spv_blit_frag) \
  X(spv_pack_comp) X(spv_present_vert) X(spv_present_frag) X(spv_overlay_frag)
#define VK_SHADER_DECLARE(name) extern const uint32_t name[]; extern const size_t name##_bytes;
VK_SHADER_LIST(VK_SHADER_DECLARE)
#undef VK_SHADER_DECLARE
#define VK_SPV(name) name, name##_bytes

// A pipeline drawing one full-screen triangle (no vertex input) into subpass 0 of `pass`, with a
// dynamic viewport and scissor and the given colour blending.
VkResult vk_fullscreen_pipeline(VkShaderModule vs, VkShaderModule fs, VkPipelineLayout layout, VkRenderPass pass,
                                const VkPipelineColorBlendAttachmentState* blend, VkPipeline* out);
