/*
 * Loads a BIOS profile from TOML into a BiosProfile. It finds the file and its project root,
 * parses it, reads the program block, then the recompiler block, whose tables go through a
 * separate helper. The project root has to be known first, because the ROM, seeds and output paths
 * are resolved with it. Missing required fields and unknown keywords end the load through
 * config_fail, while optional fields keep their defaults.
 */
#include "config/bios_config.h"

#include "config/config_loader.h"
#include "config/config_paths.h"
#include "config/toml_parse.h"
#include "config/toml_read.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// Lets callers loop over an optional array without a check: a missing key gives an empty array.
// That array is static because the function returns a reference, which has to outlive the call.
const toml::array& entries(const toml::value& t, const char* key) {
    static const toml::array none;
    return toml_has(t, key) ? toml::find(t, key).as_array() : none;
}

// Appends the optional tables of the recompiler block to the profile. A missing table leaves its
// list empty, but an entry that is present must carry its required fields.
void read_lists(const toml::value& rec, const std::string& path, BiosProfile& bp) {
    for (const toml::value& e : entries(rec, "bios_vectors")) {
        BiosVectorTable v;
        v.ram_addr = toml_hex32(e, "ram_addr", "bios_vectors.ram_addr");
        v.index_reg = static_cast<uint32_t>(toml::find<int64_t>(e, "index_reg"));
        v.table_rom_addr = toml_hex32(e, "table_rom_addr", "bios_vectors.table_rom_addr");
        v.table_count = static_cast<uint32_t>(toml::find<int64_t>(e, "table_count"));
        // Left out, the RAM address stays 0.
        if (toml_has(e, "table_ram_addr")) v.table_ram_addr = toml_hex32(e, "table_ram_addr", "bios_vectors.table_ram_addr");
        bp.bios_vectors.push_back(v);
    }
    for (const toml::value& e : entries(rec, "bios_aliases")) {
        BiosAlias a;
        a.ram_addr = toml_hex32(e, "ram_addr", "bios_aliases.ram_addr");
        a.target_key = toml_hex32(e, "target_key", "bios_aliases.target_key");
        bp.bios_aliases.push_back(a);
    }
    if (toml_has(rec, "address_model")) {
        const toml::value& am = rec.at("address_model");
        // The mask can be stated but not chosen: a value other than 0x1FFFFFFF is an error, and
        // the accepted one is not stored in the profile.
        if (toml_has(am, "normalize_mask") &&
            toml_hex32(am, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            config_fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", path);
        for (const toml::value& e : entries(am, "copy")) {
            BiosAddrCopy c;
            c.name = toml::find<std::string>(e, "name");
            c.rom_lo = toml_hex32(e, "rom_lo", "address_model.copy.rom_lo");
            c.rom_hi = toml_hex32(e, "rom_hi", "address_model.copy.rom_hi");
            c.ram_lo = toml_hex32(e, "ram_lo", "address_model.copy.ram_lo");
            c.runtime_base = toml_hex32(e, "runtime_base", "address_model.copy.runtime_base");
            // Required, unlike kernel_bless below: there is no default, and a word other than
            // "ram" or "rom" stops the load instead of silently becoming false.
            const std::string key = toml::find<std::string>(e, "dispatch_key");
            if (key == "ram") c.dispatch_key = true;
            else if (key == "rom") c.dispatch_key = false;
            else config_fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", path, c.name, key);
            c.kernel_bless = toml_opt<bool>(e, "kernel_bless", false);
            bp.copy.push_back(std::move(c));
        }
    }
    for (const toml::value& e : entries(rec, "install_slots")) {
        BiosInstallSlot s;
        s.ram_addr = toml_hex32(e, "ram_addr", "install_slots.ram_addr");
        // Without a length the slot keeps the struct's default of 0x10.
        if (toml_has(e, "len")) s.len = toml_hex32(e, "len", "install_slots.len");
        // A missing resume leaves 0, the same as writing "jalr". The numbers must match the
        // comment on BiosInstallSlot::resume.
        if (toml_has(e, "resume")) {
            const std::string resume = toml::find<std::string>(e, "resume");
            if (resume == "jalr") s.resume = 0;
            else if (resume == "fallthrough") s.resume = 1;
            else if (resume == "none") s.resume = 2;
            else config_fail("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'",
                             path, s.ram_addr, resume);
        }
        bp.install_slots.push_back(s);
    }
    // Either export may be given alone; the one left out stays 0.
    if (toml_has(rec, "runtime_exports")) {
        const toml::value& ex = rec.at("runtime_exports");
        if (toml_has(ex, "shell_entry_phys"))
            bp.shell_entry_phys = toml_hex32(ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (toml_has(ex, "deliver_event_ret"))
            bp.deliver_event_ret = toml_hex32(ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
}

}  // namespace

BiosProfile load_bios_config(const fs::path& file) {
    fs::path abs = file;
    // Tests for a root directory rather than an absolute path, so on Windows a path such as /x/y
    // without a drive letter is kept as written.
    if (!file.has_root_directory()) abs = fs::absolute(file);
    if (!fs::exists(abs)) config_fail("config file not found: {}", abs.string());
    const std::string path = abs.string();
    BiosProfile bp;
    bp.config_path = abs;
    bp.project_root = find_project_root(abs);
    toml::value root;
    // Only syntax errors are reworded here to carry the file path. Type errors from the lookups
    // further down leave this function as the TOML library raised them.
    try {
        root = TessivaneV4::toml_parse(abs);
    } catch (const toml::syntax_error& e) {
        config_fail("TOML syntax error in {}: {}", path, e.what());
    }
    // Refused before any field is read, so a profile with runtime options fails with this
    // explanation and not with a later message about some missing field.
    if (toml_has(root, "runtime"))
        config_fail("{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime "
                    "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
                    "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables "
                    "the kernel-call HLE tier.)",
                    path);
    // A [program] block wins when both are present. The dereference below relies on config_fail
    // not returning, since prog would still be null.
    const toml::value* prog = nullptr;
    if (toml_has(root, "program")) prog = &root.at("program");
    else if (toml_has(root, "game")) prog = &root.at("game");
    else config_fail("{}: missing [program] (or [game]) block", path);
    const toml::value& p = *prog;
    bp.name = toml::find<std::string>(p, "name");
    bp.id = toml_opt<std::string>(p, "id", "");
    std::string rom_text;
    // The text is kept as written in the profile because the output stem may be derived from it
    // later; "rom" wins over "exe".
    if (toml_has(p, "rom")) rom_text = toml::find<std::string>(p, "rom");
    else if (toml_has(p, "exe")) rom_text = toml::find<std::string>(p, "exe");
    else config_fail("{}: [program] missing 'rom' or 'exe' field", path);
    bp.rom = host_resolve(bp.project_root, rom_text);
    // An empty path skips the ROM lookup and stays empty.
    if (!bp.rom.empty()) bp.rom = resolve_bios_rom(bp.rom);
    bp.load_address = toml_hex32(p, "load_address", "program.load_address");
    // Execution starts at the load address unless the profile names another entry point.
    bp.entry_pc = toml_has(p, "entry_pc") ? toml_hex32(p, "entry_pc", "program.entry_pc") : bp.load_address;
    bp.text_size = toml_hex32(p, "text_size", "program.text_size");
    // Without an image block the hash stays empty and the image counts as not redistributable.
    if (toml_has(p, "image")) {
        const toml::value& img = p.at("image");
        bp.sha256 = toml_opt<std::string>(img, "sha256", "");
        bp.redistributable = toml_opt<bool>(img, "redistributable", false);
    }
    if (!toml_has(root, "recompiler")) config_fail("{}: missing [recompiler] block", path);
    const toml::value& rec = root.at("recompiler");
    if (!toml_has(rec, "seeds")) config_fail("{}: [recompiler] missing 'seeds' field", path);
    bp.seeds = host_resolve(bp.project_root, toml::find<std::string>(rec, "seeds"));
    bp.out_dir = host_resolve(bp.project_root, toml_opt<std::string>(rec, "out_dir", "generated"));
    bp.strict = toml_opt<bool>(rec, "strict", true);
    // The derived stem comes from the file name in the profile, not from bp.rom, so the outcome of
    // the ROM lookup does not change it. For "bios/a.bin" the part handed on is "a.bin".
    bp.out_stem = toml_has(rec, "out_stem") ? toml::find<std::string>(rec, "out_stem")
                                            : derive_out_stem(fs::path(rom_text).filename().string());
    read_lists(rec, path, bp);
    return bp;
}

}  // namespace TessivaneV4
