// Frame and memory access commands: registers, guest memory, VRAM words, the frame record buffer and
// the per-frame fingerprint ring.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"

namespace {

// Reply buffers are sized from the clamped counts; a failed allocation answers with an error only.
struct ReplyBuffer {
  // Owned by this object and null when the allocation failed. The methods below don't check for
  // that, so every handler tests it before its first add.
  char* data;
  // Total capacity with the terminator included, so the text holds at most size - 1 characters.
  size_t size;
  // Where the next text goes, which is also where the terminator stands. append_word_array and
  // handle_read_ram write into the buffer past add and have to leave this in step.
  size_t pos = 0;
  explicit ReplyBuffer(size_t n) : data(static_cast<char*>(std::malloc(n))), size(n) {
    if (data) data[0] = '\0';
  }
  ~ReplyBuffer() { std::free(data); }
  // A copy would free the same block twice, hence no copying.
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  // Appends formatted text and silently cuts what doesn't fit, so a buffer sized too small gives
  // broken JSON, not an overrun. The format attribute counts the hidden object pointer as argument
  // 1, which makes the format number 2.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (pos + 1 >= size) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(data + pos, size - pos, format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it stored. With size 10, pos 6 and a text
    // of 8, the sum 14 is out of range, so pos becomes 9, on the terminator, and later calls
    // return at once.
    if (n > 0) pos = pos + static_cast<size_t>(n) < size ? pos + static_cast<size_t>(n) : size - 1;
  }
};

const char kHexDigits[] = "0123456789abcdef";

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

const char* record_kind_name(uint8_t kind) {
  // The order is the numbering of the record kinds; index 3, "mmior", is the one
  // handle_record_reads_dump selects. The comparison with 5 must grow with the table.
  static const char* const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return kind < 5 ? names[kind] : "?";
}

}  // namespace

void debug_send_error(int id, const char* text) {
  std::string escaped;
  // Escaped because the text can carry parts of a request or a path; null is sent as an empty
  // message.
  psx::json_escape_append(&escaped, text ? text : "");
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, escaped.c_str());
}
void debug_send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// Reads hex with or without the 0x prefix and stops at the first other character. Null or text
// without digits gives 0, so a caller can't tell bad input from a real zero.
uint32_t debug_parse_hex(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint32_t v = 0;
  for (;; ++text) {
    const char c = *text;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // Each digit shifts the earlier ones up by four bits: "1F" goes 0x1, then 0x1F. Beyond eight
    // digits the top ones fall off, so "123456789" gives 0x23456789.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

// False means the key is absent, and `value` then keeps what the caller put there. A value that
// isn't hex still returns true, with 0.
bool debug_get_hex_arg(const char* request, const char* key, uint32_t* value) {
  char text[32];
  if (!json_get_str(request, key, text, sizeof text)) return false;
  *value = debug_parse_hex(text);
  return true;
}

// Unlike debug_get_hex_arg, the prefix decides the base here: "10" is ten, "0x10" sixteen and
// "010" eight.
bool debug_get_number_arg(const char* request, const char* key, uint64_t* value) {
  char text[32];
  if (!json_get_str(request, key, text, sizeof text)) return false;
  *value = std::strtoull(text, nullptr, 0);
  return true;
}

bool debug_get_decimal_arg(const char* request, const char* key, bool lenient, double* value) {
  const char* at = psx::json_find_value(request, key);
  if (!at) return false;
  // Lenient mode also takes a number inside quotes and refuses text that doesn't begin like one,
  // such as null or true. Strict mode hands the value directly to strtod, which gives 0 for a
  // quoted number because it stops at the quote.
  if (lenient) {
    if (*at == '"') ++at;
    if (!((*at >= '0' && *at <= '9') || *at == '-' || *at == '.')) return false;
  }
  *value = std::strtod(at, nullptr);
  return true;
}

void handle_get_registers(int id, const char*) {
  const CPUState* cpu = debug_cpu_ptr;
  if (!cpu) return debug_send_error(id, "no cpu");
  ReplyBuffer b(4096);
  if (!b.data) return debug_send_error(id, "alloc failed");
  b.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":", id, static_cast<unsigned long long>(s_frame_count));
  // The array writer advances b.pos through the pointer, so the next add continues right behind
  // it.
  append_word_array(b.data, b.size, &b.pos, cpu->gpr, 32);
  b.add(",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
        "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
        cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], i_stat, i_mask, cpu->pc);
  debug_server_send_line(b.data);
}

void handle_read_ram(int id, const char* request) {
  uint32_t addr = 0;
  if (!debug_get_hex_arg(request, "addr", &addr)) return debug_send_error(id, "missing addr");
  // The length is held between 1 and the RAM size, which also bounds the buffer of two hex digits
  // per byte plus 256 for the rest of the reply.
  const int len = clamp(json_get_int(request, "len", 1), 1, static_cast<int>(g_psx_ram_size));
  ReplyBuffer b(2 * static_cast<size_t>(len) + 256);
  if (!b.data) return debug_send_error(id, "alloc failed");
  b.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
  // The digits are written straight into the buffer, without a formatting call per byte. The
  // sizing above guarantees the room, as this loop has no bound check of its own.
  char* out = b.data + b.pos;
  for (int i = 0; i < len; ++i) {
    const uint32_t v = psx_read_byte(addr + static_cast<uint32_t>(i)) & 0xFF;
    *out++ = kHexDigits[v >> 4];
    *out++ = kHexDigits[v & 15];
  }
  // The position and terminator have to catch up with the digits here; otherwise the closing add
  // would overwrite them from the start of the hex text.
  b.pos = static_cast<size_t>(out - b.data);
  b.data[b.pos] = '\0';
  b.add("\"}");
  debug_server_send_line(b.data);
}

void handle_write_ram(int id, const char* request) {
  uint32_t addr = 0, val = 0;
  if (!debug_get_hex_arg(request, "addr", &addr)) return debug_send_error(id, "missing addr");
  if (!debug_get_hex_arg(request, "val", &val)) return debug_send_error(id, "missing val");
  // Both arguments are checked before anything is written. Only the low byte is stored: a "val" of
  // 0x1234 writes 0x34.
  psx_host_write_byte(addr, val & 0xFF);
  debug_send_ok(id);
}

void handle_mem_words(int id, const char* request) {
  uint32_t addr = 0;
  if (!debug_get_hex_arg(request, "addr", &addr)) return debug_send_error(id, "missing addr");
  // The upper limit of 256 is the size of `words` below; raising one requires raising the other.
  const int count = clamp(json_get_int(request, "count", 16), 1, 256);
  ReplyBuffer b((static_cast<size_t>(count) + 8) * 32);
  if (!b.data) return debug_send_error(id, "oom");
  uint32_t words[256];
  for (int i = 0; i < count; ++i) words[i] = psx_read_word(addr + 4u * static_cast<uint32_t>(i));
  b.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, addr);
  append_word_array(b.data, b.size, &b.pos, words, static_cast<size_t>(count));
  b.add("}");
  debug_server_send_line(b.data);
}

void handle_vram_peek(int id, const char* request) {
  const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
  // Only the size is clamped. The position is left as requested, and pixels outside VRAM read as
  // 0, so the text always holds w * h values.
  const int w = clamp(json_get_int(request, "w", 8), 1, 128), h = clamp(json_get_int(request, "h", 1), 1, 128);
  // Four hex digits per 16-bit pixel and one terminator: the default 8 by 1 area takes 33 bytes.
  ReplyBuffer hex(4 * static_cast<size_t>(w) * static_cast<size_t>(h) + 1);
  if (!hex.data) return debug_send_error(id, "alloc failed");
  char* out = hex.data;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // Coordinates past the int range are outside VRAM, not wrapped back into it.
      const long long px = static_cast<long long>(x) + i, py = static_cast<long long>(y) + j;
      const uint16_t v = px < 1024 && py < 512 && px >= 0 && py >= 0 ? gpu_vram_peek(static_cast<int>(px), static_cast<int>(py)) : 0;
      // Takes the highest four bits first, so 0x7C1F comes out as "7c1f". Pixels follow one
      // another row by row without separators.
      for (int s = 12; s >= 0; s -= 4) *out++ = kHexDigits[(v >> s) & 15];
    }
  *out = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h,
                        hex.data);
}

void handle_record_frame(int id, const char* request) {
  int frame = json_get_int(request, "frame", -1);
  // All negative numbers are folded into -1, the value a request without "frame" also gets.
  if (frame < 0) frame = -1;
  // Armed before the reply is built, so "armed_frame" shows what the recorder holds and not just
  // what was asked for.
  debug_frame_record_arm(frame);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                        static_cast<long long>(g_debug_frame_rec.armed_frame),
                        static_cast<unsigned long long>(s_frame_count));
}

void handle_record_frame_dump(int id, const char* request) {
  // Here the offset is an index into the record buffer, counted before the kind filter. A client
  // that filters continues from the last "i" it received plus one.
  const int offset = json_get_int(request, "offset", 0) < 0 ? 0 : json_get_int(request, "offset", 0);
  const int count = clamp(json_get_int(request, "count", 1500), 1, 4000);
  const int kind = json_get_int(request, "kind", -1);
  const DebugFrameRecorder& rec = g_debug_frame_rec;
  // An entry comes to at most 134 characters even with its widest numbers, so 160 each leaves room
  // and add doesn't cut the list.
  ReplyBuffer b(160 * static_cast<size_t>(count) + 512);
  if (!b.data) return debug_send_error(id, "oom");
  b.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
        static_cast<long long>(rec.armed_frame), rec.count, rec.overflow, offset);
  int listed = 0;
  for (uint32_t i = static_cast<uint32_t>(offset); rec.records && i < rec.count && listed < count; ++i) {
    const DebugFrameRecord& r = rec.records[i];
    // A negative "kind" turns the filter off. Skipped records don't count towards `listed`, so
    // "count" limits the matches, not the records looked at.
    if (kind >= 0 && r.kind != kind) continue;
    b.add("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
          "\"cyc\":%llu}",
          listed ? "," : "", i, record_kind_name(r.kind), r.addr, r.value, r.pc, r.ra,
          static_cast<unsigned long long>(r.cyc));
    ++listed;
  }
  b.add("]}\n");
  debug_server_send_line(b.data);
}

void handle_record_reads_dump(int id, const char* request) {
  const int offset = json_get_int(request, "offset", 0) < 0 ? 0 : json_get_int(request, "offset", 0);
  const int count = clamp(json_get_int(request, "count", 1500), 1, 4000);
  const DebugFrameRecorder& rec = g_debug_frame_rec;
  ReplyBuffer b(112 * static_cast<size_t>(count) + 512);
  if (!b.data) return debug_send_error(id, "oom");
  b.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
        static_cast<long long>(rec.armed_frame), rec.count, offset);
  int skipped = 0, listed = 0;
  for (uint32_t i = 0; rec.records && i < rec.count && listed < count; ++i) {
    const DebugFrameRecord& r = rec.records[i];
    if (r.kind != 3) continue;
    // The offset counts matching records here, unlike in handle_record_frame_dump. With matches at
    // indexes 4, 9 and 11, an offset of 2 starts the list at 11; the next page begins at the
    // offset plus the number already received.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    b.add("%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed ? "," : "", i, r.addr,
          r.value, r.pc);
    ++listed;
  }
  b.add("]}\n");
  debug_server_send_line(b.data);
}

void handle_frame_fingerprint(int id, const char* request) {
  if (json_get_int(request, "reset_on_load", 0) != 0) {
    // This form only sets the flag and returns; no entries are listed and the other arguments are
    // ignored.
    s_fingerprint_reset_on_load = 1;
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
  }
  const int count = clamp(json_get_int(request, "count", 1024), 1, 32768);
  const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
  const uint32_t available =
      s_fingerprint_total < kDebugFingerprintSlots ? static_cast<uint32_t>(s_fingerprint_total) : kDebugFingerprintSlots;
  ReplyBuffer b(320 * static_cast<size_t>(count) + 512);
  if (!b.data) return debug_send_error(id, "oom");
  b.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
        static_cast<unsigned long long>(s_fingerprint_total), available);
  // Until the ring has filled once, the oldest entry is in slot 0; after that it is at the head,
  // the slot to be overwritten next. Starting there lists the entries from oldest to newest, so
  // "count" cuts off the newest.
  const uint32_t start = s_fingerprint_total < kDebugFingerprintSlots ? 0 : s_fingerprint_head;
  int listed = 0;
  for (uint32_t k = 0; s_fingerprint_ring && k < available && listed < count; ++k) {
    // The mask wraps the index and works only for a power-of-two slot count. With 8 slots, for
    // example, start 6 and k 3 give 9 & 7 = 1.
    const DebugFingerprintEntry& e = s_fingerprint_ring[(start + k) & (kDebugFingerprintSlots - 1)];
    const int32_t f = static_cast<int32_t>(e.frame);
    // Both bounds are inclusive, and a negative one, as when the argument is missing, leaves that
    // side open. The frame is made signed first so that it compares with the int bounds as a plain
    // number.
    if ((lo >= 0 && f < lo) || (hi >= 0 && f > hi)) continue;
    const DebugFingerprint& p = e.fp;
    b.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
          "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
          listed ? "," : "", e.frame, static_cast<unsigned long long>(p.wr), static_cast<unsigned long long>(p.pc),
          static_cast<unsigned long long>(p.wc), static_cast<unsigned long long>(p.ws),
          static_cast<unsigned long long>(p.mmio), static_cast<unsigned long long>(p.mc),
          static_cast<unsigned long long>(p.sp), static_cast<unsigned long long>(p.sc),
          static_cast<unsigned long long>(p.qc), static_cast<unsigned long long>(e.cyc));
    ++listed;
  }
  b.add("]}\n");
  debug_server_send_line(b.data);
}
