// Descriptor and pipeline layouts, the graphics pipelines made on first use from a four-part key,
// and the pack compute pipeline.
#include <initializer_list>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_shaders.h"

namespace vkr {

// Builds the binding layouts, descriptor sets and pipelines that the drawing code shares through
// the handles below. create_pipeline_objects must succeed first, and itself needs the sampler and
// the raw and VRAM views. get_pipeline then makes graphics pipelines on demand from the kept
// shader modules and caches them, while blit_set hands out descriptor sets from a ring of 64.
// pipelines_destroy undoes this and nulls the handles, so creation can run again.
// vk_fullscreen_pipeline stands apart: it uses the caller's layout and render pass and caches
// nothing.
VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
VkDescriptorPool s_dpool = VK_NULL_HANDLE;
VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE, s_ds_blit_ring[64] = {};
VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                 s_pl_pack = VK_NULL_HANDLE;
VkPipeline s_pipe_pack = VK_NULL_HANDLE;

namespace {

// Kept after creation because get_pipeline needs them whenever a new key comes up.
VkShaderModule s_mod_geo_v, s_mod_geo_f, s_mod_tex_v, s_mod_tex_f, s_mod_blit_v, s_mod_blit_f;
// Indexed by the key from get_pipeline: 3 kinds * 10 blends * 3 stencil modes * 2 colour modes =
// 180 entries. Null means not made yet, or that creation failed.
VkPipeline s_pipe_cache[180] = {};

// Nulls the handle on failure, so that pipelines_destroy can tell what exists.
bool set_layout(const VkDescriptorSetLayoutBinding* b, uint32_t n, VkDescriptorSetLayout* out, const char* what) {
  VkDescriptorSetLayoutCreateInfo li{};
  li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  li.bindingCount = n;
  li.pBindings = b;
  if (vkCreateDescriptorSetLayout(s_dev, &li, nullptr, out) == VK_SUCCESS) return true;
  *out = VK_NULL_HANDLE;
  say(what);
  return false;
}

// push is the byte size of the single push-constant range, and stages must match those given when
// the constants are pushed. A null dsl makes a layout without descriptor sets.
bool pipeline_layout(VkDescriptorSetLayout dsl, VkShaderStageFlags stages, uint32_t push, VkPipelineLayout* out,
                     const char* what) {
  VkPushConstantRange pr{stages, 0, push};
  VkPipelineLayoutCreateInfo li{};
  li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  li.setLayoutCount = dsl ? 1 : 0;
  li.pSetLayouts = &dsl;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pr;
  if (vkCreatePipelineLayout(s_dev, &li, nullptr, out) == VK_SUCCESS) return true;
  *out = VK_NULL_HANDLE;
  say(what);
  return false;
}

// layout names the layout the image must be in when a shader uses it; nothing is transitioned
// here. The set must not be in use by pending GPU work.
void write_set(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkSampler sampler, VkImageView view,
               VkImageLayout layout) {
  VkDescriptorImageInfo ii{sampler, view, layout};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = type;
  w.pImageInfo = &ii;
  vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
}

// The fixed-function state every graphics pipeline of the back-end shares.
struct FixedState {
  VkPipelineInputAssemblyStateCreateInfo ia{};
  VkPipelineViewportStateCreateInfo vp{};
  VkPipelineRasterizationStateCreateInfo rs{};
  VkPipelineMultisampleStateCreateInfo ms{};
  // Viewport and scissor get just a count, as their values are dynamic state. Culling is off, so
  // the winding of a triangle does not matter. Pipeline create infos point into these members, so
  // the object must live until the create call returns.
  FixedState() {
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    vp.viewportCount = vp.scissorCount = 1;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  }
};

}  // namespace

// bytes counts bytes, not 32-bit words. Null means failure and nothing is logged here, so
// reporting is left to the caller, who also owns the module.
VkShaderModule shader_module(const uint32_t* code, size_t bytes) {
  VkShaderModuleCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  ci.codeSize = bytes;
  ci.pCode = code;
  VkShaderModule m = VK_NULL_HANDLE;
  if (vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

// Returns 1 when everything was made. A failure is logged and returns 0 at once; what was made so
// far stays in its handles for pipelines_destroy.
int create_pipeline_objects() {
  const VkDescriptorSetLayoutBinding sampled_frag{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                  VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  const VkDescriptorSetLayoutBinding pack[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  if (!set_layout(&sampled_frag, 1, &s_dsl_tex, "dsl tex") || !set_layout(&sampled_frag, 1, &s_dsl_blit, "dsl blit") ||
      !set_layout(pack, 2, &s_dsl_pack, "dsl pack"))
    return 0;
  // 66 sampler descriptors: 64 for the blit ring, one for s_ds_tex and one for binding 0 of
  // s_ds_pack, whose binding 1 takes the single storage image. A larger ring needs larger numbers
  // here.
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
  VkDescriptorPoolCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pi.maxSets = 66;
  pi.poolSizeCount = 2;
  pi.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_dpool) != VK_SUCCESS)
    return s_dpool = VK_NULL_HANDLE, say("desc pool"), 0;
  const VkDescriptorSetLayout two[2] = {s_dsl_tex, s_dsl_pack};
  VkDescriptorSet sets[2];
  VkDescriptorSetAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  ai.descriptorPool = s_dpool;
  ai.descriptorSetCount = 2;
  ai.pSetLayouts = two;
  if (vkAllocateDescriptorSets(s_dev, &ai, sets) != VK_SUCCESS) return say("desc set alloc"), 0;
  s_ds_tex = sets[0], s_ds_pack = sets[1];
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &s_dsl_blit;
  for (VkDescriptorSet& s : s_ds_blit_ring)
    if (vkAllocateDescriptorSets(s_dev, &ai, &s) != VK_SUCCESS) return say("blit set alloc"), 0;
  // The raw image is sampled through s_ds_tex in read-only layout but written through s_ds_pack in
  // GENERAL, so it has to change layout between the two uses.
  write_set(s_ds_tex, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, s_samp, s_raw_view,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  write_set(s_ds_pack, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, s_samp, s_vram_view,
            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  write_set(s_ds_pack, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL);
  const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  if (!pipeline_layout(VK_NULL_HANDLE, VK_SHADER_STAGE_VERTEX_BIT, 12, &s_pl_geo, "pl geo") ||
      !pipeline_layout(s_dsl_tex, vf, 48, &s_pl_tex, "pl tex") ||
      !pipeline_layout(s_dsl_blit, vf, 48, &s_pl_blit, "pl blit") ||
      !pipeline_layout(s_dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 12, &s_pl_pack, "pl pack"))
    return 0;
  s_mod_geo_v = shader_module(VK_SPV(spv_geo_vert));
  s_mod_geo_f = shader_module(VK_SPV(spv_geo_frag));
  s_mod_tex_v = shader_module(VK_SPV(spv_geo_tex_vert));
  s_mod_tex_f = shader_module(VK_SPV(spv_geo_tex_frag));
  s_mod_blit_v = shader_module(VK_SPV(spv_blit_vert));
  s_mod_blit_f = shader_module(VK_SPV(spv_blit_frag));
  if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
    return say("shader module failed"), 0;
  // The compute pipeline is built right here, so its module can go afterwards, unlike the six
  // above.
  VkShaderModule pack_mod = shader_module(VK_SPV(spv_pack_comp));
  if (!pack_mod) return say("pack module failed"), 0;
  VkComputePipelineCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, pack_mod,
              "main", nullptr};
  ci.layout = s_pl_pack;
  const VkResult r = vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &ci, nullptr, &s_pipe_pack);
  vkDestroyShaderModule(s_dev, pack_mod, nullptr);
  if (r != VK_SUCCESS) return s_pipe_pack = VK_NULL_HANDLE, say("pack pipeline failed"), 0;
  return 1;
}

// Returns null if the pipeline cannot be made; the entry then stays null, so a later call with the
// same key tries again. Arguments must stay within kind 0 to 2, blend 0 to 9, stencil 0 to 2 and
// no_colour 0 or 1, or the key lands on another entry or outside the cache.
VkPipeline get_pipeline(int kind, int blend, int stencil, int no_colour) {
  // Kind 1, blend 3, stencil 2, no_colour 0 gives ((10 + 3) * 3 + 2) * 2 = 82; the highest key,
  // from 2, 9, 2, 1, is 179.
  const int key = ((kind * 10 + blend) * 3 + stencil) * 2 + no_colour;
  if (s_pipe_cache[key]) return s_pipe_cache[key];
  VkPipelineShaderStageCreateInfo st[2]{};
  const VkShaderModule vs = kind == 0 ? s_mod_geo_v : kind == 1 ? s_mod_tex_v : s_mod_blit_v;
  const VkShaderModule fs = kind == 0 ? s_mod_geo_f : kind == 1 ? s_mod_tex_f : s_mod_blit_f;
  st[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, "main", nullptr};
  st[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main",
           nullptr};
  // Strides follow from the attributes: 8 + 16 = 24 bytes for kind 0, and for kind 1 a last float
  // at 72 that ends at 76. Kind 2 reads no vertex buffer.
  VkVertexInputBindingDescription bind{0, kind == 0 ? 24u : 76u, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription geo_attr[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                         {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
  const VkVertexInputAttributeDescription tex_attr[9] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},  {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},  {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
      {3, 0, VK_FORMAT_R32G32_SFLOAT, 32}, {4, 0, VK_FORMAT_R32G32_SFLOAT, 40}, {5, 0, VK_FORMAT_R32_SFLOAT, 48},
      {6, 0, VK_FORMAT_R32_SFLOAT, 52},    {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56}, {8, 0, VK_FORMAT_R32_SFLOAT, 72}};
  VkPipelineVertexInputStateCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  if (kind != 2) {
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &bind;
    vi.vertexAttributeDescriptionCount = kind == 0 ? 2 : 9;
    vi.pVertexAttributeDescriptions = kind == 0 ? geo_attr : tex_attr;
  }
  FixedState fx;
  VkPipelineDepthStencilStateCreateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  ds.stencilTestEnable = VK_TRUE;
  VkStencilOpState so{};
  so.failOp = so.depthFailOp = VK_STENCIL_OP_KEEP;
  so.compareMask = so.writeMask = 1;
  // Mode 0 draws everywhere and writes the reference bit. Mode 1 draws where the bit equals the
  // reference and leaves it. Mode 2 tests the same way, then inverts the bit, so a second fragment
  // on that pixel fails until the bit changes again.
  so.compareOp = stencil == 0 ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
  so.passOp = stencil == 0 ? VK_STENCIL_OP_REPLACE : stencil == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
  ds.front = ds.back = so;
  VkPipelineColorBlendAttachmentState cb{};
  // A zero mask leaves colour untouched while the stencil operation still runs.
  cb.colorWriteMask = no_colour ? 0 : 0xF;
  float constant = 1.0f;
  if (blend) {
    cb.blendEnable = VK_TRUE;
    cb.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    cb.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    cb.alphaBlendOp = VK_BLEND_OP_ADD;
    // With source 0.4 and target 0.6, blend 1 gives 0.2 + 0.3 = 0.5, blend 2 gives 1.0, blend 3
    // gives target minus source = 0.2, and blend 4 gives 0.1 + 0.6 = 0.7. Source alpha replaces
    // the target's alpha in these modes.
    cb.colorBlendOp = blend == 3 ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
    cb.srcColorBlendFactor = (blend == 1 || blend == 4) ? VK_BLEND_FACTOR_CONSTANT_COLOR : VK_BLEND_FACTOR_ONE;
    cb.dstColorBlendFactor = blend == 1 ? VK_BLEND_FACTOR_CONSTANT_COLOR : VK_BLEND_FACTOR_ONE;
    constant = blend == 1 ? 0.5f : blend == 4 ? 0.25f : 1.0f;
  }
  VkPipelineColorBlendStateCreateInfo cbs{};
  cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cbs.attachmentCount = 1;
  cbs.pAttachments = &cb;
  for (float& c : cbs.blendConstants) c = constant;
  // These three are not part of the key, so the recording code must set them before it draws. The
  // blend constants are baked in instead.
  const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dy{};
  dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dy.dynamicStateCount = 3;
  dy.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pi.stageCount = 2;
  pi.pStages = st;
  pi.pVertexInputState = &vi;
  pi.pInputAssemblyState = &fx.ia;
  pi.pViewportState = &fx.vp;
  pi.pRasterizationState = &fx.rs;
  pi.pMultisampleState = &fx.ms;
  pi.pDepthStencilState = &ds;
  pi.pColorBlendState = &cbs;
  pi.pDynamicState = &dy;
  pi.layout = kind == 0 ? s_pl_geo : kind == 1 ? s_pl_tex : s_pl_blit;
  // Ties the cached pipelines to s_rpass, which must exist by now; draws need that pass or a
  // compatible one.
  pi.renderPass = s_rpass;
  if (vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &pi, nullptr, &s_pipe_cache[key]) != VK_SUCCESS) {
    s_pipe_cache[key] = VK_NULL_HANDLE;
    say("graphics pipeline create failed");
  }
  return s_pipe_cache[key];
}

// Counts the cached graphics pipelines; the compute and full-screen pipelines are not in this
// cache.
int pipeline_count_impl() {
  int n = 0;
  for (VkPipeline p : s_pipe_cache) n += p != VK_NULL_HANDLE;
  return n;
}

// source must be in read-only layout when the draw runs. The set is rewritten once the ring comes
// round, so it serves the draw being recorded and must not be kept.
VkDescriptorSet blit_set(VkImageView source) {
  if (s_ds_blit_idx == 64) {
    // The ring is used up: its sets may still be read by recorded work, so wait for it first.
    flush_batches();
    vk_gpu_sync_internal();
  }
  // This function does not set the index back itself: after a wait, the calls above must have put
  // it below 64.
  VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
  write_set(set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, s_samp, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  return set;
}

// The GPU must have finished with these objects. Null handles are skipped, so a partly built state
// and a second call both work.
void pipelines_destroy() {
  for (VkPipeline& p : s_pipe_cache) {
    if (p) vkDestroyPipeline(s_dev, p, nullptr);
    p = VK_NULL_HANDLE;
  }
  if (s_pipe_pack) vkDestroyPipeline(s_dev, s_pipe_pack, nullptr);
  s_pipe_pack = VK_NULL_HANDLE;
  for (VkShaderModule* m : {&s_mod_geo_v, &s_mod_geo_f, &s_mod_tex_v, &s_mod_tex_f, &s_mod_blit_v, &s_mod_blit_f}) {
    if (*m) vkDestroyShaderModule(s_dev, *m, nullptr);
    *m = VK_NULL_HANDLE;
  }
  for (VkPipelineLayout* l : {&s_pl_geo, &s_pl_tex, &s_pl_blit, &s_pl_pack}) {
    if (*l) vkDestroyPipelineLayout(s_dev, *l, nullptr);
    *l = VK_NULL_HANDLE;
  }
  if (s_dpool) vkDestroyDescriptorPool(s_dev, s_dpool, nullptr);
  s_dpool = VK_NULL_HANDLE;
  // The sets went with the pool, so their handles are just cleared.
  s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
  for (VkDescriptorSet& s : s_ds_blit_ring) s = VK_NULL_HANDLE;
  for (VkDescriptorSetLayout* l : {&s_dsl_tex, &s_dsl_blit, &s_dsl_pack}) {
    if (*l) vkDestroyDescriptorSetLayout(s_dev, *l, nullptr);
    *l = VK_NULL_HANDLE;
  }
}

}  // namespace vkr

using namespace vkr;

int vk_test_pipeline_count() { return pipeline_count_impl(); }

// Makes a pipeline without vertex input, depth or stencil, so pass must have no depth-stencil
// attachment and the vertex shader must produce the positions itself. Viewport and scissor have to
// be set while recording. The caller owns *out and should null it on failure.
VkResult vk_fullscreen_pipeline(VkShaderModule vs, VkShaderModule fs, VkPipelineLayout layout, VkRenderPass pass,
                                const VkPipelineColorBlendAttachmentState* blend, VkPipeline* out) {
  VkPipelineShaderStageCreateInfo st[2]{};
  st[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, "main", nullptr};
  st[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main",
           nullptr};
  VkPipelineVertexInputStateCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  FixedState fx;
  VkPipelineColorBlendStateCreateInfo cbs{};
  cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cbs.attachmentCount = 1;
  cbs.pAttachments = blend;
  const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dy{};
  dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pi.stageCount = 2;
  pi.pStages = st;
  pi.pVertexInputState = &vi;
  pi.pInputAssemblyState = &fx.ia;
  pi.pViewportState = &fx.vp;
  pi.pRasterizationState = &fx.rs;
  pi.pMultisampleState = &fx.ms;
  pi.pColorBlendState = &cbs;
  pi.pDynamicState = &dy;
  pi.layout = layout;
  pi.renderPass = pass;
  return vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &pi, nullptr, out);
}
