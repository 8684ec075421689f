// In-game text translation. The game's Shift-JIS messages are replaced by translated text while it
// runs: TOML tables in the base folder's "translations" folder give message translations, labels and
// messages rewritten at fixed guest addresses, separators and VRAM image patches.
//
// Two hooks drive it: the function-entry trace calls text_xlate_on_dispatch at every traced guest
// call, and the GPU calls text_xlate_vram_upload after every CPU-to-VRAM transfer. Both return at
// once while their feature is off. Everything runs on the emulator thread; one lock guards the tables
// against the debug command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

typedef struct CPUState CPUState;

// Sets the language (PSX_LANG when set and not empty, else `lang` when not empty, else unchanged) and
// the table folder (`base`/translations when `base` is not empty), applies PSX_XLATE_CAPTURE ('0'
// off, '1' on) and loads the tables, printing one "[xlate] loaded ..." line on stderr. A missing
// folder leaves replacement off without a message.
void text_xlate_init(const char* base, const char* lang);
// Reloads the tables when the language (PSX_LANG winning, null counting as empty) changes.
void text_xlate_set_language(const char* lang);
// After a CPU-to-VRAM upload of the rectangle: applies the patches lying wholly inside it whose VRAM
// still holds their expected pixels.
void text_xlate_vram_upload(int x, int y, int w, int h);
// One JSON value into `buf` (sub: "reload", "stats" (also null), "vpatch", "glyph", "todo", anything
// else lists every captured message); returns its length, 0 for a null buffer or size < 1.
int text_xlate_debug_json(const char* sub, char* buf, int size);
// At a guest function entry: captures or replaces messages that a0..a3 point to; may redirect one
// or more of them to a translation written below the guest stack.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);

// The bodies of text_xlate_init and text_xlate_set_language. The two entry points live in files of
// their own, so a host test can fake them and still link the hooks.
void text_xlate_load(const char* base, const char* lang);
void text_xlate_switch_language(const char* lang);

// The pure pieces, shared with the tests.
// FNV-1a over the bytes with the tables' own offset basis.
uint64_t text_xlate_hash(const uint8_t* bytes, size_t length);
// Hex digit pairs, either case, a trailing odd digit ignored; false (and empty) on any other character.
bool text_xlate_hex_bytes(std::string_view hex, std::vector<uint8_t>& out);
// UTF-8 to the game's two-byte codes as a replacement is written (high byte first unless
// `low_first`); newline, form feed and carriage return stay single bytes 0x0A, 0x0C, 0x0D.
std::vector<uint8_t> text_xlate_sj_encode(std::string_view utf8, bool low_first);
