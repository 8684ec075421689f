// The host's glue around an online-play core: one exit path for every netplay end, the admit-stall
// limit, re-presentation of the last frame while the core waits, present gaps, and the disc
// expectation of one roster disc. This build links no transport: only the exit after a failed
// start and the disc expectation run. Emulator thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern int g_netplay_from_lobby;                // a netplay end returns to the lobby
extern const char* g_netplay_exit_reason_text;  // the last exit reason's user text
extern std::vector<std::string> g_disc_netplay_fps;  // per roster disc: the required fingerprint, or empty

// Waits until the online core admits the next guest frame (`pad_word`: the VBlank's pad override
// word, or -1). Callers call it only while a match is active and no lobby return is requested.
void netplay_barrier_admit(int pad_word);
// Ends a netplay session; returns only when it goes back to the lobby.
void netplay_soft_exit(const char* reason);

// Releases the overlay tier an online match pinned; nothing when none is pinned.
void netplay_overlay_unpin();
// PSX_NET_ADMIT_STALL_MS when it lies in 2000..600000, else 20000 (read once).
uint32_t netplay_admit_stall_ms();
// The re-presentation interval for a frame period: rounded, limited to 8..33 ms.
int netplay_represent_interval_ms(double frame_period_ms);
int netplay_hold_last_present_tick();
void netplay_note_present();
// Present gaps stored since the last call (at most 128), then cleared.
std::vector<uint32_t> netplay_take_present_gaps();
