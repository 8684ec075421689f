// The run's video and enhancement settings, composed once before the window opens: the title's video
// defaults, then the PSX_ environment overrides, pushed into the GPU dispatcher.
#pragma once

#include "render/wide/pgxp_session.h"

// Composes and pushes the settings for `renderer` (0 software, 1 OpenGL, 2 Vulkan); `online` keeps
// the simulation at native scale; `wide_profile`: the game's entry is known, so widening can engage.
void video_start_compose(int renderer, bool online, bool wide_profile);
// The post look alone (post anti-aliasing with PSX_AA_MODE over it, bloom, post shader), for a
// program that draws the machine's picture without the rest of the composition.
void video_start_post_look();
// 16. Arms the precise-geometry session from the video settings (the environment's values it
// reports replace the settings, so that they persist) and returns its four decisions.
PgxpSessionDecision video_arm_precise_geometry(bool online, PgxpSessionReport* report);
// The composed enhanced-audio setting (the SPU float shadow): a plug-in's request or the title's.
extern bool g_video_enhanced_audio;

// PSX_SUPERSAMPLE's text as a factor in thousandths (1000..4000), or 0 when it is not understood.
int video_supersample_parse(const char* text);
// The scale limited to the renderer's maximum (software and Vulkan 4, OpenGL 32), with a line when
// it had to be clamped.
int video_scale_clamp(int scale, int renderer);

// The renderer switches of the environment (PSX_PGXP_*, PSX_FMV_*, PSX_TEXTURE_LOD, PSX_ANISO, the
// render and present threads, frame generation, scanlines) over the composed values, pushed to the
// GPU and the OpenGL renderer.
void video_start_renderer_switches();
