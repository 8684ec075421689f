// What the debug server's start-up calls of diagnostics modules that live beside it.
#pragma once

#include <cstdint>

void phase_sampler_start();        // the detached phase sampler thread, started once
void fntrace_arm_from_env();       // PSX_FNTRACE_ARM
void guest_cycle_profile_install();
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_count);
