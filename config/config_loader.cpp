/*
 * Turns a game.toml into one GameConfig, checking values as it reads them. load_game_config fixes
 * the absolute path and the project root, parses the file, then passes the parsed tree and the
 * same record through a fixed series of section readers, each filling its own part. Some steps
 * depend on earlier ones: the executable text found with the game block later yields the output
 * stem, and both recompiler readers work from one table. A [set] block relaxes several otherwise
 * required keys. A rejected value ends the load through config_fail, so callers never receive a
 * half-filled record.
 */
#include "config/config_loader.h"

#include <optional>
#include <set>

#include "config/config_loader_internal.h"
#include "config/config_paths.h"
#include "config/ps1_exe_parser.h"
#include "config/toml_parse.h"
#include "config/toml_read.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// Also bounds program_discs: its entries cannot exceed the disc count, so narrowing them to
// int32_t loses nothing.
constexpr size_t kGameMaxDiscs = 64;

// Compares plain character ranges rather than calling isxdigit, so the result does not depend on
// the locale and a negative char is simply rejected.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An absent key gives an empty list, while a key written as an empty list is an error. An empty
// result therefore means only that the file set no requirement. Hashes come back in lower case, so
// later comparisons can be exact.
std::vector<std::string> read_hash_list(const toml::value& game, const std::string& key) {
    std::vector<std::string> out;
    if (!toml_has(game, key)) return out;
    out = toml::find<std::vector<std::string>>(game, key);
    if (out.empty()) config_fail("game.{} must not be empty", key);
    for (std::string& hash : out) {
        // The length is tested first and the flag then only falls, so one wrong character or a
        // 63-character string rejects the entry.
        bool ok = hash.size() == 64;
        for (char c : hash) ok = ok && is_hex_digit(c);
        if (!ok) config_fail("game.{} requires 64 hexadecimal characters per hash", key);
        hash = ascii_lower(hash);
    }
    return out;
}

// Fills cfg.game from [game], or from [program] when there is no [game]. exe_text hands the
// executable path back as written, because read_recompiler derives the output stem from that text
// and not from the resolved path. It stays empty when a [set] file names no executable.
void read_game(const GameTomlContext& ctx, bool has_set, GameConfig& cfg, std::string& exe_text) {
    const toml::value& root = ctx.root;
    const toml::value* table = nullptr;
    if (toml_has(root, "game")) table = &root.at("game");
    else if (toml_has(root, "program")) table = &root.at("program");
    else config_fail("{}: missing [game] (or [program]) block", ctx.path);
    const toml::value& g = *table;
    auto& game = cfg.game;

    // The set's title stands in only when the game has no name of its own. In the other branch
    // toml::find throws if the name is missing, so a name is always required from one of the two
    // places.
    if (!toml_has(g, "name") && has_set && toml_has(root.at("set"), "title"))
        game.name = toml::find<std::string>(root.at("set"), "title");
    else
        game.name = toml::find<std::string>(g, "name");
    game.id = toml_opt<std::string>(g, "id", "");
    game.region = toml_opt<std::string>(g, "region", "");
    game.players = static_cast<int32_t>(toml_opt<int64_t>(g, "players", 1));

    // 'exe' wins over 'rom' when both are given.
    if (toml_has(g, "exe")) exe_text = toml::find<std::string>(g, "exe");
    else if (toml_has(g, "rom")) exe_text = toml::find<std::string>(g, "rom");
    else if (!has_set) config_fail("{}: [game] missing 'exe' or 'rom' field", ctx.path);
    if (!exe_text.empty()) game.exe = host_resolve(ctx.project_root, exe_text);

    const bool has_load = toml_has(g, "load_address"), has_entry = toml_has(g, "entry_pc");
    const bool has_text = toml_has(g, "text_size"), has_stack = toml_has(g, "stack_base");
    std::optional<Tessivane::PS1Executable> exe;
    // The executable is opened only if at least one of the four keys is missing; with all four
    // written, nothing here depends on the file. The parser's error text is dropped because each
    // field below has its own fallback or its own message.
    if (!(has_load && has_entry && has_text && has_stack)) {
        std::string ignored;
        exe = Tessivane::PS1ExeParser::parse_file(game.exe, ignored);
    }
    // Order of preference: the written key, the EXE header, then 0x80010000 for a set. Without a
    // set there is nothing to fall back on, so the load fails.
    if (has_load) game.load_address = toml_hex32(g, "load_address", "game.load_address");
    else if (exe) game.load_address = exe->header.load_address();
    else if (has_set) game.load_address = 0x80010000u;
    else config_fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    // The last fallback copies load_address, so this has to run after load_address is settled.
    if (has_entry) game.entry_pc = toml_hex32(g, "entry_pc", "game.entry_pc");
    else if (exe) game.entry_pc = exe->header.entry_pc();
    else game.entry_pc = game.load_address;

    // A size from the header is rounded up to whole 4 KiB pages: 0x12345 + 0xFFF = 0x13344, and
    // clearing the low 12 bits gives 0x13000. An exact multiple such as 0x13000 stays as it is. A
    // size written in game.toml is taken without rounding.
    if (has_text) game.text_size = toml_hex32(g, "text_size", "game.text_size");
    else if (exe) game.text_size = (exe->header.text_size() + 0xFFFu) & ~0xFFFu;  // at most 8 MiB: no wrap
    else if (has_set) game.text_size = 0;
    else config_fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");

    if (has_stack) game.stack_base = toml_hex32(g, "stack_base", "game.stack_base");
    else if (exe && exe->header.word(0x38) != 0) game.stack_base = exe->header.word(0x38);
    else game.stack_base = 0x801FFFF0u;

    if (toml_has(g, "discs")) {
        // A set of a few discs; a longer list is a broken file, refused before any path is resolved.
        const auto& discs = toml::find(g, "discs");
        // Counts the raw array before it is converted to strings. A value that is not an array
        // skips this test and is refused by the typed toml::find below.
        if (discs.is_array() && discs.as_array().size() > kGameMaxDiscs)
            config_fail("game.discs lists {} discs, more than the {} a game may have", discs.as_array().size(),
                        kGameMaxDiscs);
        for (const std::string& d : toml::find<std::vector<std::string>>(g, "discs"))
            game.discs.push_back(host_resolve(ctx.project_root, d));
    } else if (toml_has(g, "disc")) {
        game.discs.push_back(host_resolve(ctx.project_root, toml::find<std::string>(g, "disc")));
    }
    game.disc_serials = toml_opt<std::vector<std::string>>(g, "disc_serials", {});

    if (toml_has(g, "program_discs")) {
        std::set<int64_t> seen;
        for (int64_t entry : toml::find<std::vector<int64_t>>(g, "program_discs")) {
            // Needs game.discs to be complete, so it must follow the block above. With two discs,
            // [2, 1] is accepted and keeps that order, while [0], [3] and [1, 1] are refused. With
            // no discs, any entry fails.
            if (entry <= 0 || entry > static_cast<int64_t>(game.discs.size()) || !seen.insert(entry).second)
                config_fail("[game] program_discs must list distinct 1-based positions in [game] discs; "
                            "got {} with {} disc(s)",
                            entry, game.discs.size());
            game.program_discs.push_back(static_cast<int32_t>(entry));
        }
    }

    if (toml_has(g, "disc_crc")) {
        // The flag is needed because 0 is a possible CRC and cannot stand for "not given".
        game.has_disc_crc = true;
        game.disc_crc = toml_hex32(g, "disc_crc", "game.disc_crc");
    }
    game.disc_sha1 = ascii_lower(toml_opt<std::string>(g, "disc_sha1", ""));
    game.required_disc_sha256 = read_hash_list(g, "required_disc_sha256");
    game.required_disc_fps = read_hash_list(g, "required_disc_fps");
}

// Without a [netplay] block the record keeps its defaults. The local_viewport keys depend on each
// other, so the checks run from the base key outwards: viewport, then aspect and renderer, then
// width sites and state address.
void read_netplay(const GameTomlContext& ctx, GameConfig& cfg) {
    if (!toml_has(ctx.root, "netplay")) return;
    const toml::value& t = ctx.root.at("netplay");
    auto& np = cfg.netplay;
    np.content_negotiation = toml_opt<bool>(t, "content_negotiation", false);
    np.disc.require_cue = toml_opt<bool>(t, "require_cue", false);
    np.disc.required_tracks = static_cast<int32_t>(toml_opt<int64_t>(t, "required_tracks", 0));
    if (toml_has(t, "required_leadout_lba")) {
        np.disc.has_required_leadout = true;
        np.disc.required_leadout_lba = static_cast<uint32_t>(toml::find<int64_t>(t, "required_leadout_lba"));
    }
    np.disc.required_disc_fp = ascii_lower(toml_opt<std::string>(t, "required_disc_fp", ""));
    for (const std::string& fp : toml_opt<std::vector<std::string>>(t, "required_disc_fps", {}))
        np.required_disc_fps.push_back(ascii_lower(fp));

    np.local_viewport = ascii_lower(toml_opt<std::string>(t, "local_viewport", ""));
    // Compared after lower-casing, so "Vertical_Split" passes. An empty string counts as unset,
    // here and for the aspect.
    if (!np.local_viewport.empty() && np.local_viewport != "vertical_split")
        config_fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", np.local_viewport);
    np.local_viewport_aspect = ascii_lower(toml_opt<std::string>(t, "local_viewport_aspect", ""));
    const std::string& aspect = np.local_viewport_aspect;
    if (!aspect.empty() && aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive")
        config_fail("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'",
                    aspect);
    if (!aspect.empty() && np.local_viewport.empty())
        config_fail("[netplay] local_viewport_aspect requires local_viewport");
    toml_hex32_list(t, "local_viewport_width_sites", "netplay.local_viewport_width_sites",
                    np.local_viewport_width_sites);
    if (toml_has(t, "local_viewport_renderer")) {
        np.local_viewport_renderer = ascii_lower(toml::find<std::string>(t, "local_viewport_renderer"));
        if (np.local_viewport_renderer != "native_wide" && np.local_viewport_renderer != "projection")
            config_fail("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                        np.local_viewport_renderer);
        if (np.local_viewport.empty()) config_fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    // Sites need the projection renderer, and a renderer needs local_viewport, so this one test
    // makes the sites depend on both.
    if (!np.local_viewport_width_sites.empty()) {
        if (np.local_viewport_renderer != "projection")
            config_fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (np.local_viewport_width_sites.size() > 16)
            config_fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        std::set<uint32_t> seen;
        for (uint32_t site : np.local_viewport_width_sites) {
            // The mask covers the two alignment bits and address bits 23 to 28, leaving the
            // segment bits free. 0x80012344 gives 0 and passes, 0x80012346 gives 2 and fails as
            // unaligned, and 0x1F801810 fails because it lies in the I/O area.
            if (site & 0x1F800003u) config_fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            // Compares physical addresses, so the same word written through two segments counts as
            // a duplicate.
            if (!seen.insert(phys_addr(site)).second)
                config_fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }
    const bool has_addr = toml_has(t, "local_viewport_state_addr");
    // Comparing the two presence flags refuses an address without values as well as values without
    // an address.
    if (has_addr != toml_has(t, "local_viewport_state_values"))
        config_fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (np.local_viewport.empty()) config_fail("[netplay] local_viewport_state_addr requires local_viewport");
        np.local_viewport_state_addr = toml_hex32(t, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        toml_hex32_list(t, "local_viewport_state_values", "netplay.local_viewport_state_values",
                        np.local_viewport_state_values);
        if (np.local_viewport_state_values.empty())
            config_fail("[netplay] local_viewport_state_values must not be empty");
    }
}

// A missing key gives an empty path, not the project root, so callers can test for empty().
fs::path resolve_optional_path(const GameTomlContext& ctx, const toml::value& t, const char* key) {
    if (!toml_has(t, key)) return {};
    return host_resolve(ctx.project_root, toml::find<std::string>(t, key));
}

const toml::value& recompiler_table(const GameTomlContext& ctx, bool has_set) {
    static const toml::value no_recompiler_table(toml::table{});
    if (toml_has(ctx.root, "recompiler")) return ctx.root.at("recompiler");
    if (!has_set) config_fail("{}: missing [recompiler] block", ctx.path);
    return no_recompiler_table;
}

void read_recompiler(const GameTomlContext& ctx, const toml::value& r, bool has_set, const std::string& exe_text,
                     GameConfig& cfg) {
    auto& rec = cfg.recompiler;
    if (!toml_has(r, "seeds") && !has_set) config_fail("{}: [recompiler] missing 'seeds' field", ctx.path);
    // Can be empty only for a set, since the check above refuses a missing key otherwise.
    rec.seeds = resolve_optional_path(ctx, r, "seeds");
    rec.bios_thunks = resolve_optional_path(ctx, r, "bios_thunks");
    rec.bios_config = resolve_optional_path(ctx, r, "bios_config");
    rec.out_dir = host_resolve(ctx.project_root, toml_opt<std::string>(r, "out_dir", "generated"));
    rec.strict = toml_opt<bool>(r, "strict", true);
    rec.discovery = toml_opt<std::string>(r, "discovery", "whole-image");
    // Unlike the netplay strings, this one is not lower-cased first, so "Reachable" is refused.
    if (rec.discovery != "whole-image" && rec.discovery != "reachable")
        config_fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", ctx.path);
    // Without a written stem, only the file name part of the path counts: "disc/MAIN.EXE" gives
    // "MAIN". If exe_text is empty, so is the stem.
    if (toml_has(r, "out_stem")) rec.out_stem = toml::find<std::string>(r, "out_stem");
    else rec.out_stem = derive_out_stem(fs::path(exe_text).filename().string());

    // Everything below concerns patches, so a new key that does not must be read above this
    // return.
    if (!toml_has(r, "patch")) return;
    std::set<std::string> ids;
    std::set<uint32_t> sites;
    for (const toml::value& t : toml::find(r, "patch").as_array()) {
        RecompilerPatch p;
        p.id = toml::find<std::string>(t, "id");
        p.address = toml_hex32(t, "address", "recompiler.patch.address");
        p.expected = toml_hex32(t, "expected", "recompiler.patch.expected");
        p.replacement = toml_hex32(t, "replacement", "recompiler.patch.replacement");
        p.note = toml_opt<std::string>(t, "note", "");
        if (p.id.empty()) config_fail("recompiler.patch.id must not be empty");
        // MIPS instructions are four bytes wide, so the low two bits of a patch address must be 0.
        if (p.address & 3)
            config_fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", ctx.path, p.id,
                        p.address);
        if (!ids.insert(p.id).second) config_fail("{}: duplicate [[recompiler.patch]] id '{}'", ctx.path, p.id);
        // Uniqueness is judged on the physical address, while the patch keeps its address as
        // written. Two patches on one word would otherwise make the result depend on their order.
        if (!sites.insert(phys_addr(p.address)).second)
            config_fail("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                        ctx.path, phys_addr(p.address));
        rec.patch.push_back(std::move(p));
    }
}

void read_hook_lists(const toml::value& r, GameConfig& cfg) {
    auto& rec = cfg.recompiler;
    toml_hex32_list(r, "mod_instruction_sites", "recompiler.mod_instruction_sites", rec.mod_instruction_sites);
    for (uint32_t site : rec.mod_instruction_sites)
        if (site > 0xBFFFFFFFu || (site & 0x1F800003u)) config_fail("mod instruction site must be aligned main RAM");
    toml_hex32_list(r, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", rec.mod_function_entry_funcs);
    toml_hex32_list(r, "hot_funcs", "recompiler.hot_funcs", rec.hot_funcs);
    rec.load_charge_batch = toml_opt<bool>(r, "load_charge_batch", false);
    toml_hex32_list(r, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", rec.load_charge_batch_funcs);
    // Must come after both lists are read. A written batch list wins; hot_funcs is copied only
    // when batching is on and no list was given.
    if (rec.load_charge_batch && rec.load_charge_batch_funcs.empty()) rec.load_charge_batch_funcs = rec.hot_funcs;
}

void read_load_accel(const GameTomlContext& ctx, GameConfig& cfg) {
    if (!toml_has(ctx.root, "load_accel")) return;
    const toml::value& la = ctx.root.at("load_accel");
    if (!toml_has(la, "vsync_query")) return;
    const toml::value& t = la.at("vsync_query");
    static const char* const kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                        "timer1_cache_addr"};
    int count = 0;
    // Counts which of the five keys are present. None means the feature is unused, and the
    // event_horizon keys are then not read either; one to four is an error, since a partial set of
    // addresses is refused.
    for (const char* key : kKeys) count += toml_has(t, key) ? 1 : 0;
    if (count == 0) return;
    if (count != 5)
        config_fail("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                    "timer1_cache_addr must be set together",
                    ctx.path);
    auto& vq = cfg.load_accel.vsync_query;
    // Parallel to kKeys: entry i receives the value of key i. Adding or moving a key means
    // changing both arrays, the count of 5 and the message together.
    uint32_t* const dest[] = {&vq.func, &vq.counter_addr, &vq.gpustat_ptr_addr, &vq.timer1_ptr_addr,
                              &vq.timer1_cache_addr};
    for (int i = 0; i < 5; i++)
        *dest[i] = toml_hex32(t, kKeys[i], std::string("load_accel.vsync_query.") + kKeys[i]);
    toml_hex32_list(t, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites", vq.event_horizon_sites);
    toml_hex32_list(t, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                    vq.event_horizon_extra_sites);
    vq.event_horizon_any = toml_opt<bool>(t, "event_horizon_any", false);
}

}  // namespace

std::string derive_out_stem(const std::string& name) {
    // The size test keeps size() - 4 from wrapping below zero. Only one ending is removed and the
    // rest keeps its case: "Game.BIN" gives "Game", "a.bin.exe" gives "a.bin", and ".bin" gives an
    // empty string.
    if (name.size() >= 4) {
        const std::string tail = ascii_lower(name.substr(name.size() - 4));
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

GameConfig load_game_config(const fs::path& file) {
    fs::path abs = file;
    // A relative path is taken from the current working directory. This has to happen before
    // find_project_root, whose result is the base for the relative paths in the file.
    if (!file.has_root_directory()) abs = fs::absolute(file);
    if (!fs::exists(abs)) config_fail("game config not found: {}", abs.string());

    GameConfig cfg;
    cfg.config_path = abs;
    cfg.project_root = find_project_root(abs);

    toml::value root;
    try {
        root = TessivaneV4::toml_parse(abs);
    } catch (const toml::syntax_error& e) {
        config_fail("TOML syntax error in {}: {}", abs.string(), e.what());
    } catch (const toml_limit_error& e) {
        config_fail("{}", e.what());
    }
    const GameTomlContext ctx{root, abs.string(), cfg.project_root};
    const bool has_set = toml_has(root, "set");

    std::string exe_text;
    read_game(ctx, has_set, cfg, exe_text);
    read_netplay(ctx, cfg);
    // Refers either into root or to the static empty table. Both live until this function returns,
    // so the two readers below can share it.
    const toml::value& rec = recompiler_table(ctx, has_set);
    read_recompiler(ctx, rec, has_set, exe_text, cfg);
    // A 'video' entry that is not a table is passed over here instead of raising a type error.
    if (toml_has(root, "video") && root.at("video").is_table())
        cfg.video.offer_vulkan = toml_opt<bool>(root.at("video"), "offer_vulkan", false);
    if (toml_has(root, "data_shards"))
        toml_hex32_list(root.at("data_shards"), "funcs", "data_shards.funcs", cfg.data_shards.funcs);
    read_hook_lists(rec, cfg);
    read_load_accel(ctx, cfg);
    game_toml_read_widescreen(ctx, cfg);
    game_toml_read_runtime(ctx, cfg.runtime_config);
    game_toml_read_video(ctx, cfg.runtime_config);
    game_toml_read_tail(ctx, cfg);
    return cfg;
}

}  // namespace TessivaneV4
