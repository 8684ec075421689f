// A stand-in HD texture provider for the OpenGL tests: every textured draw gets the image set here
// (none while it is null), every movie-frame lookup the movie image, and the calls are counted. Images
// are given back to the real release.
#pragma once
#include "textures/gpu_fmv_hd.h"
#include "textures/gpu_hd_textures.h"

extern const GpuHdTextureImage* g_hd_fake_image;
extern int g_hd_fake_acquired, g_hd_fake_applied;
extern const FmvHdFrame* g_hd_fake_movie;
extern int g_hd_fake_movie_lookups;
