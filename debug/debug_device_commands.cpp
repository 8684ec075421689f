// Device state commands: the interrupt controller, the scheduler's view, the root counters and the
// SPU with its voices, RAM and event ring. Each reads its device's accessors on the emulator thread
// and answers with one JSON line; only spu_events_reset changes anything.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "runtime/core/dma.h"
#include "runtime/core/dma_gpu_ll.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_check.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"

namespace {

// This family's error replies name their text "err".
void send_err(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text); }

// The signed comparison with low comes first so that a negative request turns into low; cast
// straight to unsigned it would become huge and come out as high. With bounds 1 and 4096, -5 gives
// 1, 9000 gives 4096 and 16 stays 16. low has to fit in an int for the cast to hold.
uint32_t clamp_count(int value, uint32_t low, uint32_t high) {
  if (value < static_cast<int>(low)) return low;
  if (static_cast<uint32_t>(value) > high) return high;
  return static_cast<uint32_t>(value);
}

}  // namespace

void handle_irq_state(int id, const char*) {
  // debug_cpu_ptr may be null, and then sr is 0, so IEc, IM2 and BEV read 0 as well. A zero
  // cop0_sr in the reply can therefore mean that no CPU state was attached.
  const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
  // The format and its arguments are matched by position, so a new key needs its value at the same
  // place in the list. The three flags are bits 0, 10 and 22 of the MIPS status register: an SR of
  // 0x00400401 gives 1 for all three. pending keeps the interrupts that are both raised and
  // enabled, so i_stat 0x5 with i_mask 0x4 gives 0x4.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
      "\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u, dma_get_dpcr(),
      dma_get_dicr());
}

void handle_cycles_to_next_event(int id, const char*) {
  // The mask is copied once, so the printed i_mask is the same value that the four device
  // estimates are worked out for. cycles_to_next_event() takes no mask; its figure stands beside
  // the four so that a caller can see which device accounts for it.
  const uint32_t mask = i_mask;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
      "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      id, i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask),
      dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

void handle_timers_state(int id, const char*) {
  uint16_t counters[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  // One call fills the five arrays. counters and targets have the same type, as do modes, toggles
  // and fracs, so two arguments swapped by mistake would still compile and show up just as wrong
  // values in the reply.
  timers_get_snapshot(counters, modes, targets, toggles, fracs);
  ReplyText out(1024);
  out.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
  // The comma is written before an entry when ch is not 0, which leaves none after the last one.
  // The mode is cut to its low 13 bits before printing, and toggles is what the reply calls
  // irq_line.
  for (int ch = 0; ch < 3; ++ch)
    out.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}", ch ? "," : "",
            ch, counters[ch], modes[ch] & 0x1FFFu, targets[ch], toggles[ch], fracs[ch]);
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_spu_status(int id, const char*) {
  SpuDebugInfo info;
  SpuGlobalState g;
  // The reply is put together from two snapshots: info supplies the volumes, frame counts and
  // peaks, g the per-voice masks, the IRQ, reverb and capture positions, the noise state and the
  // sweeps. Both have to be filled before the format call below.
  spu_debug_info(&info);
  spu_get_global_state(&g);
  // The masks cut values to the width of their field: 24 bits for one bit per voice, 20 bits for a
  // RAM address, 12 bits for the capture position. Some keys differ from the member behind them:
  // "eon" prints g.reverb_on, while "reverb_on" prints g.reverb_writes. The casts to unsigned long
  // long are there because a 64-bit type may be a plain long on some platforms, and %llu needs
  // long long.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
      "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
      "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
      "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
      "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
      "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
      "\"sweep_main\":%u}",
      id, info.spucnt & 0xFFFFu, info.active_mask & 0xFFFFFFu, info.main_vol_l, info.main_vol_r, info.cd_vol_l,
      info.cd_vol_r, info.key_on_count, static_cast<unsigned long long>(info.render_frames),
      static_cast<unsigned long long>(info.nonzero_frames), info.last_peak, info.peak, info.cd_frame_count,
      static_cast<unsigned long long>(info.cd_push_frames), static_cast<unsigned long long>(info.cd_overflow_frames),
      static_cast<unsigned long long>(info.cd_underflow_frames), g.pmon & 0xFFFFFFu, g.noise_on & 0xFFFFFFu,
      g.reverb_on & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.irq_flag, g.irq_addr & 0xFFFFFu, g.reverb_writes,
      g.reverb_base & 0xFFFFFu, g.rev_cur & 0xFFFFFu, g.capture_pos & 0xFFFu, g.noise_lfsr, g.sweep_mask_l & 0xFFFFFFu,
      g.sweep_mask_r & 0xFFFFFFu, g.main_sweep);
}

void handle_spu_voices(int id, const char*) {
  ReplyText out(16 * 1024);
  // The text buffer is tested before the SPU state is gathered, and the error goes out through
  // send_err, which does not use that buffer. Returning send_err's void result sends the error and
  // leaves the handler in one step.
  if (!out.ok()) return send_err(id, "alloc");
  SpuGlobalState g;
  spu_get_global_state(&g);
  out.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"noise_lfsr\":\"0x%04X\","
          "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
          id, g.spucnt, g.main_vol_l, g.main_vol_r, g.kon_latch & 0xFFFFFFu, g.koff_latch & 0xFFFFFFu,
          g.pmon & 0xFFFFFFu, g.noise_on & 0xFFFFFFu, g.reverb_on & 0xFFFFFFu, g.noise_lfsr, g.endx & 0xFFFFFFu,
          g.active_mask & 0xFFFFFFu);
  // The loop covers the 24 hardware voices, with the same numbering as the bits of the masks
  // above: voice 3 is bit 3, or 0x000008, in kon, endx and active_mask. One entry takes a few
  // hundred characters, so 24 of them fit in the 16 KiB buffer; new keys eat into that margin 24
  // times over.
  for (uint32_t v = 0; v < 24; ++v) {
    SpuVoiceState s;
    spu_get_voice_state(v, &s);
    // start and repeat are held in units of 8 bytes and are multiplied to give byte addresses, so
    // a start of 0x0200 is shown as 0x01000. cur_addr and repeat_addr are printed as they stand.
    // "loop" and "repeat_addr" come from separate members and can differ.
    out.add("%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
            "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
            "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,\"phase\":\"0x%04X\",\"env\":\"0x%04X\","
            "\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
            v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, static_cast<uint32_t>(s.start) * 8u,
            static_cast<uint32_t>(s.repeat) * 8u, s.adsr_lo, s.adsr_hi, s.cur_addr, s.repeat_addr, s.flags,
            s.sample_idx, s.phase, s.env, s.env_phase, s.cur_vol_l, s.cur_vol_r);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_spu_ram(int id, const char* request) {
  const uint32_t addr = static_cast<uint32_t>(json_get_int(request, "addr", 0));
  // A request without len gets 16 bytes, and the clamp keeps the length between 1 and 4096. This
  // bounds both allocations below and rules out a zero-sized read.
  const uint32_t len = clamp_count(json_get_int(request, "len", 16), 1, 4096);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[len]);
  // A byte becomes two hex digits, and 128 characters are set aside for the text around them. The
  // largest request, 4096 bytes, needs a buffer of 8320.
  ReplyText out(len * 2 + 128);
  if (!bytes || !out.ok()) return send_err(id, "alloc");
  // The peek reports how many bytes it delivered, and both "len" and the loop follow that number
  // instead of the requested one. The array is not cleared when it is allocated, so bytes past got
  // must not be printed.
  const uint32_t got = spu_ram_peek(addr, bytes.get(), len);
  out.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr, got);
  for (uint32_t i = 0; i < got; ++i) out.add("%02X", bytes[i]);
  out.add("\"}");
  debug_server_send_line(out.c_str());
}

void handle_spu_events(int id, const char* request) {
  // The clamp bounds the array to 4096 events; a missing count asks for 256, and zero or a
  // negative count asks for one.
  const uint32_t want = clamp_count(json_get_int(request, "count", 256), 1, 4096);
  std::unique_ptr<SpuEvent[]> events(new (std::nothrow) SpuEvent[want]);
  if (!events) return send_err(id, "alloc");
  const uint32_t got = spu_event_get(events.get(), want);
  // The text buffer is sized after the fetch, from the events that really arrived, so a large
  // count on a nearly empty ring costs little: 10 events need 2816 characters. The 256 per event
  // has to stay above the longest entry the loop writes, so raise it when adding keys. The cast
  // makes the product a size_t.
  ReplyText out(static_cast<size_t>(got) * 256 + 256);
  if (!out.ok()) return send_err(id, "alloc");
  // "total" comes from the ring's own counter and "count" is what this reply carries. A caller
  // that sees total above count knows that there were more events than it has been given.
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          static_cast<unsigned long long>(spu_event_total()), got);
  for (uint32_t i = 0; i < got; ++i) {
    const SpuEvent& e = events[i];
    // The kind is turned into a name by spu_event_kind_name and goes between the quotes without
    // escaping, so those names must not contain quotes or backslashes.
    out.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
            "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
            i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, spu_event_kind_name(e.kind), e.voice,
            e.pitch, e.addr, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_spu_events_reset(int id, const char*) {
  spu_event_reset();
  debug_send_ok(id);
}

void handle_sio_state(int id, const char*) {
  // The status, control and receive values go through the peek accessors, because a guest read of
  // the SIO data register takes the received byte with it and a debug command must not do that.
  // The 18 values after the id are matched to the keys by position alone; many share a type, so a
  // swap would not be noticed by the compiler.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,"
      "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\","
      "\"mc_max_state\":%u,\"tx_writes\":%u,\"tx_gated\":%u,\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data() & 0xFFu, sio_get_pad_buttons(),
      sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(),
      sio_get_mc_read_done(), sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(),
      sio_get_mc_abort_ctrl(), sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(),
      sio_get_last_ctrl_on_tx());
}

void handle_mc_status(int id, const char*) {
  ReplyText out(4096);
  out.add("{\"id\":%d,\"ok\":true", id);
  for (int slot = 0; slot < 2; ++slot) {
    // These are declared inside the loop so that slot 1 starts from null and zero again and cannot
    // show what was read for slot 0.
    const char* path = nullptr;
    uint8_t magic[2] = {0, 0};
    int present = 0, dirty = 0;
    // A nonzero result drops the path but does not end the loop. The slot is still listed, with an
    // empty path, so a client finds both slot0 and slot1 in the reply.
    if (memcard_debug_info(slot, &path, magic, &present, &dirty) != 0) path = nullptr;
    char escaped[1024];
    psx::json_escape(escaped, sizeof escaped, path ? path : "");
    const auto shown = [](uint8_t c) { return c >= 32 && c <= 126 ? static_cast<char>(c) : '?'; };
    char text[3] = {shown(magic[0]), shown(magic[1]), '\0'};
    // The filter above has removed control characters, so a character grows to two at most. Two
    // escaped characters and the terminator take 5 of the 8 bytes.
    char magic_text[8];
    // The two characters may be a quote or a backslash.
    psx::json_escape(magic_text, sizeof magic_text, text);
    out.add(",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\","
            "\"flush_result\":%d}",
            slot, present ? "true" : "false", dirty ? "true" : "false", escaped, magic_text, magic[0], magic[1],
            memcard_last_flush_result(slot));
  }
  out.add("}");
  debug_server_send_line(out.c_str());
}

void handle_dma_state(int id, const char*) {
  constexpr size_t kLimit = 3904;  // room left for the closing brackets and the fixed tail keys
  DmaDebugState state{};
  DmaGpuOtStats ot{};
  // Both snapshots are taken before any text is written. They are zero-initialised above, so a
  // member the calls leave alone prints as 0.
  dma_debug_get_state(&state);
  dma_debug_get_gpu_ot_stats(&ot);
  ReplyText out(4096);
  out.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, state.dpcr, state.dicr);
  // The size is tested between entries, not inside one, so an entry that has been started is
  // written whole. The seven entries are the seven DMA channels of the PSX. "active" prints the
  // member called pending.
  for (int ch = 0; ch < 7 && out.size() < kLimit; ++ch) {
    const DmaDebugChannel& c = state.ch[ch];
    out.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
            "\"remaining_words\":%u,\"cycles_accum\":%u}",
            ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.pending, c.a, c.b);
  }
  // Several keys differ from the member behind them: starts_dropped is restarts_other_addr,
  // words_last and words_max are last_steps and max_steps, reads_total is chcr_polls and
  // reads_in_walk is chcr_polls_active. The piece ends with an open array, which the loop below
  // fills and the last add closes.
  out.add("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
          "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u},"
          "\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
          "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
          static_cast<unsigned long long>(ot.starts), static_cast<unsigned long long>(ot.restarts_other_addr),
          static_cast<unsigned long long>(ot.completions), static_cast<unsigned long long>(ot.cancels), ot.last_nodes,
          ot.max_nodes, ot.last_steps, ot.max_steps, static_cast<unsigned long long>(ot.last_cycles),
          static_cast<unsigned long long>(ot.max_cycles), ot.active, static_cast<unsigned long long>(ot.chcr_polls),
          static_cast<unsigned long long>(ot.chcr_polls_active), ot.cancel_count, ot.initiator_pc);
  // Oldest first: the ring wraps after eight cancels.
  const uint32_t shown = ot.cancel_count < 8 ? ot.cancel_count : 8;
  // After a wrap, the slot that would be written next holds the oldest record. With 11 cancels
  // first is 3, and the loop reads slots 3 to 7 and then 0 to 2; with 5 cancels it reads slots 0
  // to 4.
  const uint32_t first = ot.cancel_count <= 8 ? 0 : (ot.cancel_count & 7);
  for (uint32_t i = 0; i < shown && out.size() < kLimit; ++i) {
    // Masking with 7 brings the index back to 0 after slot 7, which works because the ring length,
    // 8, is a power of two.
    const DmaGpuCancelRecord& c = ot.cancel_ring[(first + i) & 7];
    out.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}", i ? "," : "",
            c.store_pc, c.chcr, c.nodes, c.steps, c.cycles, c.polls);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_bios_info(int id, const char*) {
  const PsxBiosIdentity& b = psx_bios_image;
  // The identity's texts come from the image's registry entry; escape them all the same.
  char image_id[256], sha256[256];
  psx::json_escape(image_id, sizeof image_id, b.image_id);
  psx::json_escape(sha256, sizeof sha256, b.sha256);
  // The word sum of the loaded BIOS is compared with the one in the registry entry, and "match" is
  // 1 when they are equal. The sha256 and crc32 in the reply are copied from the entry; they are
  // not computed from the loaded image here.
  const uint32_t loaded = memory_get_bios_checksum();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,"
      "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
      "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}",
      id, image_id, sha256, b.crc32, b.size, b.bundled, b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off,
      b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded, b.image_wordsum == loaded ? 1 : 0);
}

void handle_vblank_rate(int id, const char*) {
  // The reply carries counts, not a rate; a caller has to compare two replies to work one out. The
  // vblank and hblank cycles and the line count are read from the globals at the time of the
  // request, so they belong to the video standard named beside them.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
      "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
      "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, static_cast<unsigned long long>(g_vblank_raise_count), static_cast<unsigned long long>(g_vblank_deliver_count),
      static_cast<unsigned long long>(g_pollhack_vblank_count), g_doff_min_last, g_doff_max_last,
      static_cast<unsigned>(g_doff_cnt_last), psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
      g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

void handle_audio_stats(int id, const char*) {
  AudioTraceStats s{};
  audio_trace_get_stats(&s);
  // These start at zero so that the "out" object still prints defined numbers if the host leaves
  // one of them unset. active is the call's return value and is passed on unchanged.
  double fill = 0, target = 0, correction = 0;
  uint64_t underruns = 0, drops = 0;
  int legacy = 0, rate = 0;
  const int active = debug_host().audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate);
  ReplyText out(4096);
  if (!out.ok()) return send_err(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"taps\":[", id);
  // The index t selects a tap both in the arrays of s and in the name and rate lookups, so the two
  // numberings have to agree.
  for (uint32_t t = 0; t < 3; ++t)
    out.add("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
            t ? "," : "", audio_trace_tap_name(t), static_cast<unsigned long long>(s.frames[t]),
            static_cast<unsigned long long>(s.nonzero[t]), static_cast<unsigned long long>(s.audible[t]), s.peak[t],
            audio_trace_tap_rate(t));
  // "underruns" occurs twice in this reply: the one at this level comes from the audio trace, the
  // one inside "out" from the host's output. They are separate counters and may differ.
  out.add("],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
          "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,",
          static_cast<unsigned long long>(s.pump_calls), static_cast<unsigned long long>(s.pump_skips),
          static_cast<unsigned long long>(s.underruns), s.queue_high_water, s.queue_low_water,
          static_cast<unsigned long long>(s.mute_events), static_cast<unsigned long long>(s.unmute_events),
          static_cast<unsigned long long>(s.events_total));
  // The reply ends with two further sources, the host output and the SPU's own output queue.
  // legacy chooses between the two mode names, and fill and target are printed in milliseconds to
  // one decimal. The two closing braces end "spu_out" and the whole reply.
  out.add("\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
          "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
          active, legacy ? "legacy-push" : "bridge-pull", rate, fill, target, static_cast<unsigned long long>(underruns),
          static_cast<unsigned long long>(drops), correction, spu_output_available(),
          static_cast<unsigned long long>(spu_output_overflow_drops()));
  debug_server_send_line(out.c_str());
}

void handle_audio_events(int id, const char* request) {
  const uint32_t want = clamp_count(json_get_int(request, "count", 256), 1, 8192);
  std::unique_ptr<AudioTraceEvent[]> events(new (std::nothrow) AudioTraceEvent[want]);
  if (!events) return send_err(id, "alloc");
  const uint32_t got = audio_trace_events_get(events.get(), want);
  // As in handle_spu_events, the text is sized from the events fetched. At the limit of 8192
  // events this comes to 1573120 characters, so the allocation is tested before use.
  ReplyText out(static_cast<size_t>(got) * 192 + 256);
  if (!out.ok()) return send_err(id, "alloc");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          static_cast<unsigned long long>(audio_trace_events_total()), got);
  for (uint32_t i = 0; i < got; ++i) {
    const AudioTraceEvent& e = events[i];
    // "smp" is the event's spu_out_frames value, which places it on the audio output's timeline,
    // while "frame" is its frame number. The kind name is inserted without escaping.
    out.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "",
            static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.spu_out_frames), e.frame,
            audio_trace_kind_name(e.kind), e.a, e.b);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_audio_wav(int id, const char* request) {
  char path[512];
  if (!json_get_str(request, "path", path, sizeof path)) return send_err(id, "missing path");
  std::string resolved, error;
  // The requested path has to pass debug_output_target first, and the dump below is given the
  // resolved path, not the text from the request. On refusal the error is escaped here because
  // send_err puts its text into the JSON unchanged.
  if (!debug_output_target(path, &resolved, &error)) {
    char escaped[512];
    psx::json_escape(escaped, sizeof escaped, error.c_str());
    return send_err(id, escaped);
  }
  const uint32_t tap = static_cast<uint32_t>(json_get_int(request, "tap", 0));
  // Numbers and decimal or 0x-prefixed texts alike (unquoted numbers reach us as hexadecimal text).
  char text[32];
  // Base 0 lets the prefix decide: "256" and "0x100" both give 256, and a leading zero means
  // octal, so "010" gives 8. Without the key, start is -1 and count is 0, and audio_trace_dump_wav
  // receives those values as they are. start is parsed as signed so that a caller can send a
  // negative value too.
  const int64_t start = json_get_str(request, "start", text, sizeof text) ? std::strtoll(text, nullptr, 0) : -1;
  const uint64_t count = json_get_str(request, "count", text, sizeof text) ? std::strtoull(text, nullptr, 0) : 0;
  std::string why;
  const int frames = audio_trace_dump_wav(tap, resolved.c_str(), start, count, &why);
  // A negative result is a failure; zero frames still takes the success path. "err" is a fixed
  // text and "reason" carries the message that the dump left in why, escaped into a string of its
  // own so that its length has no fixed limit.
  if (frames < 0) {
    std::string reason;
    psx::json_escape_append(&reason, why);
    return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\","
                                 "\"reason\":\"%s\"}",
                                 id, reason.c_str());
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%u,\"frames\":%d,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                        frames, audio_trace_tap_rate(tap), static_cast<unsigned long long>(audio_trace_tap_total(tap)));
}
