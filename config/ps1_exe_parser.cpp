/*
 * Turns PS-X EXE bytes into a PS1Executable, or gives a reason why it cannot. parse_file bounds
 * the length, reads the file whole and hands over to parse_buffer, which copies the header,
 * validates it, cuts the text to the declared size and runs the checks that need both. The header
 * checks come first because the later address arithmetic relies on the ranges they establish.
 * apply_static_analysis_bound works on an executable that is already parsed and changes header and
 * text together, so that their sizes keep agreeing.
 */
#include "config/ps1_exe_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

namespace Tessivane {

namespace {

constexpr uint32_t kHeaderBytes = 2048;
constexpr uint32_t kMinFileBytes = 2052;  // the header and one instruction
constexpr uint32_t kRamBytes = 0x800000;
// No loadable image comes near this; larger files are refused before they are read whole.
constexpr uint64_t kMaxFileBytes = 16u << 20;

// The top three bits select the segment and the low 29 bits are the physical address: 0x80010000
// gives segment 4 and physical 0x10000, which lies inside the 8 MiB window.
bool in_main_ram_segment(uint32_t addr) {
    uint32_t seg = addr >> 29;
    return (seg == 0 || seg == 4 || seg == 5) && (addr & 0x1FFFFFFF) < kRamBytes;
}

// Meaningful only for addresses that in_main_ram_segment accepted; whatever is neither 0 nor 4 is
// then segment 5.
const char* segment_name(uint32_t addr) {
    switch (addr >> 29) {
    case 0: return "KUSEG";
    case 4: return "KSEG0";
    default: return "KSEG1";
    }
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.bytes.data(), "PS-X EXE", 8) != 0) {
        std::string magic(reinterpret_cast<const char*>(h.bytes.data()), 8);
        magic = magic.substr(0, magic.find('\0'));
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'", magic);
        return false;
    }
    const uint32_t load = h.load_address(), size = h.text_size(), entry = h.entry_pc();
    if (!in_main_ram_segment(load)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                            load);
        return false;
    }
    if (size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (size > kRamBytes) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    // Added up on the physical address and in 64 bits. Ending exactly at the limit is allowed, so
    // a load address of 0x80010000 leaves room for at most 0x7F0000 bytes.
    if ((load & 0x1FFFFFFF) + uint64_t(size) > kRamBytes) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load,
                            uint64_t(load) + size, (load & 0xE0000000u) | kRamBytes);
        return false;
    }
    if (!in_main_ram_segment(entry)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    // The range test below compares unmasked addresses, so an entry point in KSEG1 for text in
    // KSEG0 would look out of range even where both mean the same RAM.
    if ((entry >> 29) != (load >> 29)) {
        error = fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
                            "an image has one link segment",
                            entry, segment_name(entry), load, segment_name(load));
        return false;
    }
    // This case does not fail: true is returned with the warning left in error. Callers have to
    // judge by the return value and not by whether error is empty.
    if (entry < load || entry >= load + size) {
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
                            "This may indicate overlay-based loading.",
                            entry, load, load + size);
    }
    return true;
}

// Repeats the header checks, then tests the text length against the header and the BSS start
// against the text. Positions are compared as physical addresses, so a BSS given through another
// segment is still matched with the same RAM. A BSS that starts below the text is refused whatever
// its size; bss_hi serves only the messages.
bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    const uint32_t size = header.text_size();
    if (text.size() != size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, text.size());
        return false;
    }
    const uint32_t bss_size = header.bss_size();
    if (bss_size == 0) return true;
    const uint32_t code_lo = header.load_address(), code_hi = code_lo + size;
    const uint32_t bss_lo = header.bss_address(), bss_hi = bss_lo + bss_size;
    const uint32_t pcode_lo = code_lo & 0x1FFFFFFF, pcode_hi = pcode_lo + size, pbss = bss_lo & 0x1FFFFFFF;
    if (pbss >= pcode_hi) return true;
    if (pbss < pcode_lo) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss_lo,
                            bss_hi, code_lo, code_hi);
        return false;
    }
    // BSS may start inside the text only where the text is zero from there to its end. With text
    // at physical 0x10000, 0x2000 bytes long, and BSS at 0x11800, the loop reads text offsets
    // 0x1800 to 0x1FFF.
    for (size_t i = pbss - pcode_lo; i < text.size(); i++) {
        if (text[i] != 0) {
            error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                bss_lo, bss_hi, code_lo, code_hi);
            return false;
        }
    }
    return true;
}

// The marker lies in the header at 0x7E0 with its count in the word behind it. Besides being a
// multiple of 4 from 4 to 4096, the count must leave at least four bytes of text over: a count of
// 16 needs 20 bytes of text.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size) {
    if (std::memcmp(header.bytes.data() + 0x7E0, "TSVNGRD1", 8) != 0) return 0;
    const uint32_t count = header.word(0x7E8);
    if (count < 4 || count > 4096 || (count & 3) != 0) return 0;
    if (uint64_t(text_size) < uint64_t(count) + 4) return 0;
    return count;
}

// Nothing in exe is written until every check has passed, which is what keeps it unchanged on
// false. New checks belong above the header write.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t declared, std::string& error) {
    const uint32_t load = exe.header.load_address(), entry = exe.header.entry_pc(), size = exe.header.text_size();
    if (declared == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (declared % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", declared);
        return false;
    }
    if ((load & 0x1FFFFFFF) + uint64_t(declared) > kRamBytes) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", declared);
        return false;
    }
    // The smaller of the two sizes ends the range, so a rounded-up declaration cannot admit an
    // entry point behind the real text. An entry point that validate_header merely warns about is
    // refused here.
    if (entry < load || uint64_t(entry) >= uint64_t(load) + std::min(declared, size)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", declared, entry);
        return false;
    }
    if (declared > size) {
        // A header size of 0x1234 rounds up to 0x2000, so 0x2000 is accepted and 0x3000 refused.
        // Accepting it changes nothing: header and text stay at 0x1234 bytes.
        if (uint64_t(declared) == (uint64_t(size) + 0xFFF) / 0x1000 * 0x1000) return true;
        error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                            "page-rounded reservation",
                            declared, size);
        return false;
    }
    if (declared == size) return true;
    if (declared % 0x1000 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", declared);
        return false;
    }
    if (exe.text.size() != size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.text.size(), size);
        return false;
    }
    // Stored little-endian in the field text_size() decodes; without this, validate would report a
    // size mismatch for the shortened text.
    for (int i = 0; i < 4; i++) exe.header.bytes[0x1C + i] = static_cast<uint8_t>(declared >> (8 * i));
    exe.text.resize(declared);
    // The guard count was decoded against the longer text, so it does not carry over to the cut
    // one.
    exe.analysis_guard_bytes = 0;
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& buffer, std::string& error) {
    if (buffer.size() < kMinFileBytes) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", buffer.size());
        return std::nullopt;
    }
    PS1Executable exe;
    // The minimum size test above guarantees a whole header for this copy.
    std::memcpy(exe.header.bytes.data(), buffer.data(), kHeaderBytes);
    if (!validate_header(exe.header, error)) return std::nullopt;
    const uint32_t size = exe.header.text_size();
    const uint64_t total = uint64_t(size) + kHeaderBytes;
    if (buffer.size() < total) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", total, size,
                            buffer.size());
        return std::nullopt;
    }
    // Only a short buffer is an error; a longer one is reported and its tail is never copied.
    if (buffer.size() > total) {
        std::fputs(fmt::format("tessivane: PS-X EXE is {} bytes on disc; header declares {} (2048 + {}). Using the "
                               "header-declared program length and ignoring {} trailing bytes.\n",
                               buffer.size(), total, size, buffer.size() - total)
                       .c_str(),
                   stderr);
    }
    exe.text.assign(buffer.begin() + kHeaderBytes, buffer.begin() + static_cast<std::ptrdiff_t>(total));
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    in.seekg(0, std::ios::beg);
    if (length < 0) {
        error = "Failed to read file";
        return std::nullopt;
    }
    if (length < kMinFileBytes) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", length);
        return std::nullopt;
    }
    if (static_cast<uint64_t>(length) > kMaxFileBytes) {
        error = fmt::format("File too large: {} bytes (maximum {} bytes)", length, kMaxFileBytes);
        return std::nullopt;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(length), 0);
    if (!in.read(reinterpret_cast<char*>(buffer.data()), length)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(buffer, error);
}

}  // namespace Tessivane
