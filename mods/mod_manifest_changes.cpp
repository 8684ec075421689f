// The manifest reader's sections on what a feature changes: [[patch]], [[overlay]], [[plugin]],
// [[derived_disc]], and the closing rule for host-only plug-ins.
#include <algorithm>

#include "config/toml_read.h"
#include "mods/mod_manifest_internal.h"

namespace TessivaneV4 {

namespace {

// Reads the manifest entries that alter the game's data or attach plug-ins, and refuses those that
// break the rules of their kind. Each entry is tied to a feature, its target, bytes and hashes are
// checked, and its conditions are read against the package's options. A patch takes one of three
// forms; mod_read_replace_from and mod_read_fields handle two of them and rely on read_patches
// having set the feature, target, offset and expected bytes first. Options and resources must be
// read before these sections, and check_host_only comes last because it looks over what each
// feature has gathered.
constexpr int64_t kModRawSector = 2352;   // bytes
// disc_user offsets count user data only, so the second sector starts at 2048 there and at 2352
// for disc_raw.
constexpr int64_t kModUserSector = 2048;  // bytes

// The lowest address holds the lowest byte: 34 12 02 3C gives 0x3C021234. The caller must make
// sure that four bytes are there.
uint32_t mod_word_le(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// LUI rt, imm (rs 0, rt not 0) followed by ORI rt, rt, imm.
bool mod_linked_lui_ori(const std::vector<uint8_t>& guard, size_t at) {
  if (guard.size() < at + 8) return false;
  // Opcode 15 is LUI and 13 is ORI, and ORI must read and write the register that LUI loaded. For
  // 0x3C021234 and 0x34425678 the opcodes are 15 and 13, rt is 2 in the first, and rs and rt are 2
  // in the second, so the pair is linked and loads 0x12345678.
  const uint32_t lui = mod_word_le(guard, at), ori = mod_word_le(guard, at + 4);
  const uint32_t rt = lui >> 16 & 31;
  return lui >> 26 == 15 && (lui >> 21 & 31) == 0 && rt != 0 && ori >> 26 == 13 && (ori >> 21 & 31) == rt &&
         (ori >> 16 & 31) == rt;
}

// Whether min + addend .. max + addend lies within 0 .. the encoding's largest value.
bool mod_range_fits(const ModOption& option, int64_t addend, ModValueEncoding encoding) {
  // Testing the two ends covers the values between them. An option of 0 to 255 with addend 1
  // reaches 256, too much for an encoding whose largest value is 255; with addend -1 the low end
  // is -1 and fails as well. A sum that overflows 64 bits is refused.
  int64_t low = 0, high = 0;
  if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high))
    return false;
  return low >= 0 && high <= mod_value_encoding_max(encoding);
}

// Gives null for an option of another type as well as for an unknown one, so callers report both
// in the same way.
const ModOption* mod_integer_option(const ModPackage& package, const std::string& feature, const std::string& id) {
  const ModOption* o = find_option(package, feature, id);
  return o && o->type == ModOptionType::integer ? o : nullptr;
}

struct ModByteRange {
  int64_t begin, end;  // half-open, inside the guard
};

std::vector<ModByteRange> mod_field_writes(const ModPatchField& f, int64_t width) {
  // An LUI/ORI field changes only the low half of each little-endian word: at offset 8 it writes
  // [8, 10) and [12, 14) and leaves the opcode and register bits alone. The test for an empty
  // replace keeps literal fields out of this branch.
  if (f.replace.empty() && f.encoding == ModValueEncoding::mips_lui_ori_u32)
    return {{f.offset, f.offset + 2}, {f.offset + 4, f.offset + 6}};  // the two immediates
  return {{f.offset, f.offset + width}};
}

void mod_read_replace_from(const toml::value& e, const ModManifestReader& reader, ModPatch& p) {
  reader.gate(2, "replace_from requires format_version 2");
  const toml::value& rf = e.at("replace_from");
  // Unknown keys are refused so that a misspelt offset or addend does not silently become 0.
  const std::string unknown = mod_unknown_key(rf, {"option", "encoding", "offset", "addend", "omit_when_default"});
  if (!unknown.empty()) mod_manifest_fail("replace_from has unknown field: " + unknown);
  p.replace_from_option = toml::find<std::string>(rf, "option");
  const std::string encoding = toml::find<std::string>(rf, "encoding");
  p.replace_from_offset = mod_lax_int(rf, "offset", 0);
  if (p.replace_from_offset < 0) mod_manifest_fail("replace_from offset must not be negative");
  p.replace_from_addend = mod_lax_int(rf, "addend", 0);
  p.omit_when_default = mod_lax_bool(rf, "omit_when_default", false);
  if (!parse_value_encoding(encoding, &p.replace_from_encoding)) mod_manifest_fail("replace_from encoding is unsupported");
  const bool mips = p.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
  // Format 2 is enough for the other encodings; these two additions need format 3.
  if (mips || p.omit_when_default)
    reader.gate(3, "typed MIPS encodings and omit_when_default require format_version 3");
  const ModOption* option = mod_integer_option(reader.package, p.feature, p.replace_from_option);
  if (!option) mod_manifest_fail("replace_from must reference a same-feature integer option");
  const int64_t guard = static_cast<int64_t>(p.expected.size());
  const int64_t width = mod_value_encoding_width(p.replace_from_encoding);
  // The width is compared with what remains after the offset, so a huge offset cannot overflow a
  // sum. With 4 expected bytes, offset 2 and width 4, the 2 bytes left are too few.
  if (p.replace_from_offset > guard || guard - p.replace_from_offset < width)
    mod_manifest_fail("replace_from value exceeds expected byte range");
  if (!mod_range_fits(*option, p.replace_from_addend, p.replace_from_encoding))
    mod_manifest_fail("replace_from option range/addend does not fit encoding");
  if (mips) {
    // The expected bytes must be exactly the two instructions: 8 bytes on a 4-byte boundary, with
    // the value at their start. A pair inside a longer range can be written as a sparse field
    // instead.
    if (p.target != ModPatchTarget::main_exe || guard != 8 || p.replace_from_addend != 0 || p.offset % 4 != 0 ||
        p.replace_from_offset != 0)
      mod_manifest_fail(
          "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
          "an addend");
    // The check reads the expected bytes, so the manifest itself has to show that both immediates
    // build one value.
    if (!mod_linked_lui_ori(p.expected, 0)) mod_manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
  }
}

void mod_read_fields(const toml::value& e, const ModManifestReader& reader, ModPatch& p) {
  reader.gate(4, "sparse patch fields require format_version 4");
  const std::vector<const toml::value*> entries = mod_manifest_tables(e, "fields");
  // expected covers the whole range and the fields mark the parts of it that change, so an empty
  // list would change nothing.
  if (entries.empty()) mod_manifest_fail("sparse patch fields must not be empty");
  const int64_t guard = static_cast<int64_t>(p.expected.size());
  std::vector<ModByteRange> written;
  for (const toml::value* entry : entries) {
    const toml::value& fe = *entry;
    const std::string unknown = mod_unknown_key(fe, {"offset", "replace", "option", "encoding", "addend"});
    if (!unknown.empty()) mod_manifest_fail("sparse patch field has unknown field: " + unknown);
    ModPatchField f;
    f.offset = mod_lax_int(fe, "offset", 0);
    if (f.offset < 0) mod_manifest_fail("sparse patch field offset must not be negative");
    const bool literal = toml_has(fe, "replace");
    const bool dynamic = toml_has(fe, "option") || toml_has(fe, "encoding") || toml_has(fe, "addend");
    // Equal flags mean both forms or neither. An addend alone counts as dynamic, so replace with
    // addend is refused here, and addend by itself fails below for want of an option.
    if (literal == dynamic) mod_manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
    int64_t width = 0;
    if (literal) {
      if (!parse_hex_bytes(toml::find<std::string>(fe, "replace"), &f.replace) || f.replace.empty())
        mod_manifest_fail("sparse patch literal field must be non-empty hex");
      width = static_cast<int64_t>(f.replace.size());
    } else {
      if (!toml_has(fe, "option") || !toml_has(fe, "encoding"))
        mod_manifest_fail("sparse dynamic field requires option and encoding");
      f.option = toml::find<std::string>(fe, "option");
      if (!parse_value_encoding(toml::find<std::string>(fe, "encoding"), &f.encoding))
        mod_manifest_fail("sparse dynamic field encoding is unsupported");
      f.addend = mod_lax_int(fe, "addend", 0);
      const ModOption* option = mod_integer_option(reader.package, p.feature, f.option);
      if (!option) mod_manifest_fail("sparse dynamic field must reference a same-feature integer option");
      if (!mod_range_fits(*option, f.addend, f.encoding))
        mod_manifest_fail("sparse dynamic field option range/addend does not fit encoding");
      // The pair may sit anywhere in the guard if its own address is a multiple of 4: patch
      // address 0x1004 with field offset 8 gives 0x100C and passes. The length left is tested
      // before the guard's bytes are read as instructions.
      if (f.encoding == ModValueEncoding::mips_lui_ori_u32 &&
          (p.target != ModPatchTarget::main_exe || f.addend != 0 || (p.offset + f.offset) % 4 != 0 ||
           f.offset > guard || guard - f.offset < 8 || !mod_linked_lui_ori(p.expected, static_cast<size_t>(f.offset))))
        mod_manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
      width = mod_value_encoding_width(f.encoding);
    }
    if (f.offset > guard || guard - f.offset < width) mod_manifest_fail("sparse patch field exceeds expected guard");
    const std::vector<ModByteRange> ranges = mod_field_writes(f, width);
    // Half-open ranges that only touch do not overlap: [0, 2) beside [2, 4) passes, while [0, 2)
    // and [1, 3) fail. A field's own ranges are added after the comparison, so it is measured
    // against earlier fields only.
    for (const ModByteRange& r : ranges)
      for (const ModByteRange& w : written)
        if (r.begin < w.end && w.begin < r.end) mod_manifest_fail("sparse patch fields overlap");
    written.insert(written.end(), ranges.begin(), ranges.end());
    p.fields.push_back(std::move(f));
  }
}

void mod_read_when_integer(const toml::value& e, const ModManifestReader& reader, ModPatch& p) {
  reader.gate(4, "when_integer requires format_version 4");
  const toml::value& wi = e.at("when_integer");
  const std::string unknown = mod_unknown_key(wi, {"option", "op", "value"});
  if (!unknown.empty()) mod_manifest_fail("when_integer has unknown field: " + unknown);
  p.has_when_integer = true;
  p.when_integer_option = toml::find<std::string>(wi, "option");
  const std::string op = toml::find<std::string>(wi, "op");
  if (!parse_integer_predicate_op(op, &p.when_integer_op))
    mod_manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
  p.when_integer_value = toml::find<int64_t>(wi, "value");
  const ModOption* option = mod_integer_option(reader.package, p.feature, p.when_integer_option);
  if (!option) mod_manifest_fail("when_integer must reference a same-feature integer option");
  // With a value outside the bounds, the comparison would come out the same for each permitted
  // setting and so decide nothing.
  if (p.when_integer_value < option->min || p.when_integer_value > option->max)
    mod_manifest_fail("when_integer value is outside option bounds");
  const bool equality = p.when_integer_op == ModIntegerPredicateOp::eq || p.when_integer_op == ModIntegerPredicateOp::ne;
  // eq and ne must name a value that the option can take, or their outcome would be fixed. The
  // ordering operators may use a threshold between two such values.
  if (equality && !valid_option_value(*option, std::to_string(p.when_integer_value)))
    mod_manifest_fail("when_integer equality value is not selectable");
}

}  // namespace

void ModManifestReader::read_patches() {
  int64_t index = 0;
  for (const toml::value* entry : mod_manifest_tables(root, "patch")) {
    const toml::value& e = *entry;
    ModPatch p;
    p.feature = feature_style ? toml::find<std::string>(e, "feature") : toml_opt<std::string>(e, "feature", "legacy");
    if (!find_feature(package, p.feature)) mod_manifest_fail("patch references unknown feature");
    const std::string target = toml::find<std::string>(e, "target");
    if (target == "main_exe") {
      p.target = ModPatchTarget::main_exe;
      p.offset = toml::find<int64_t>(e, "address");
      if (p.offset < 0) mod_manifest_fail("patch address is negative");
    } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
      // disc is another spelling of disc_raw here; read_overlays does not accept it.
      p.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
      p.offset = toml::find<int64_t>(e, "offset");
      if (p.offset < 0) mod_manifest_fail("patch offset is negative");
    } else {
      mod_manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    if (!parse_hex_bytes(toml::find<std::string>(e, "expected"), &p.expected) || p.expected.empty())
      mod_manifest_fail("patch expected must be non-empty hex");
    const int kinds = toml_has(e, "replace") + toml_has(e, "replace_from") + toml_has(e, "fields");
    // Each key that is present adds 1, so a missing form and a doubled one are both caught.
    if (kinds != 1) mod_manifest_fail("patch requires exactly one of replace, replace_from, or fields");
    if (toml_has(e, "replace")) {
      // Equal length keeps the bytes after the patch where they are. expected is already known not
      // to be empty, so replace is not empty either.
      if (!parse_hex_bytes(toml::find<std::string>(e, "replace"), &p.replace) || p.replace.size() != p.expected.size())
        mod_manifest_fail("patch expected/replace must be equal-length non-empty hex");
    } else if (toml_has(e, "replace_from")) {
      mod_read_replace_from(e, *this, p);
    } else {
      mod_read_fields(e, *this, p);
    }
    const int64_t length = static_cast<int64_t>(p.expected.size());
    if (p.target == ModPatchTarget::main_exe) {
      // The start is tested first, which keeps the sum from overflowing. Four bytes at 0xFFFFFFFC
      // end exactly at 0x100000000 and pass; five do not.
      if (p.offset > 0xFFFFFFFFll || p.offset + length > 0x100000000ll)
        mod_manifest_fail("main_exe patch exceeds 32-bit guest address space");
    } else {
      const int64_t sector = p.target == ModPatchTarget::disc_user ? kModUserSector : kModRawSector;
      // For raw sectors, 2 bytes at offset 2350 give 2350 + 2 = 2352 and pass, while 3 bytes would
      // run into the next sector. A longer change has to be split into one patch per sector.
      if (p.offset % sector + length > sector) mod_manifest_fail("disc patch may not cross a sector boundary");
      if (p.offset / sector > 0xFFFFFFFFll) mod_manifest_fail("disc patch LBA exceeds runtime index range");
    }
    // The default is the position in the file, and patches with an explicit order are counted too:
    // the third patch gets 2 whatever the first two state.
    p.order = mod_lax_int(e, "order", index);
    read_conditions(e, package.options, p.feature, p.conditions, "patch");
    // The first condition is repeated in the single-condition members; the full set stays in
    // conditions.
    if (!p.conditions.empty()) {
      p.when_option = p.conditions.begin()->first;
      p.when_value = p.conditions.begin()->second;
    }
    if (toml_has(e, "when_integer")) mod_read_when_integer(e, *this, p);
    package.patches.push_back(std::move(p));
    ++index;
  }
}

void ModManifestReader::read_overlays() {
  if (!toml_has(root, "overlay")) return;
  if (!feature_style) mod_manifest_fail("disc overlays require explicit [[feature]] ownership");
  int64_t index = 0;
  for (const toml::value* entry : mod_manifest_tables(root, "overlay")) {
    const toml::value& e = *entry;
    ModOverlay o;
    o.feature = toml::find<std::string>(e, "feature");
    if (!find_feature(package, o.feature)) mod_manifest_fail("overlay references unknown feature");
    const std::string target = toml::find<std::string>(e, "target");
    if (target == "disc_raw") o.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user") o.target = ModPatchTarget::disc_user;
    else mod_manifest_fail("overlay target must be disc_raw or disc_user");
    o.offset = toml::find<int64_t>(e, "offset");
    if (o.offset < 0) mod_manifest_fail("overlay offset is negative");
    const bool has_file = toml_has(e, "file"), has_resource = toml_has(e, "resource");
    if (has_file == has_resource) mod_manifest_fail("overlay requires exactly one file or resource");
    if (has_resource) {
      gate(10, "resource overlays require format_version 10");
      o.resource = toml::find<std::string>(e, "resource");
      const ModResource* r = find_resource(package, o.feature, o.resource);
      // The slice test below works from the declared size, so the resource must state one, along
      // with a well-formed hash.
      if (!r || r->input_only || r->format != "file" || r->size == 0 || !valid_sha256(r->sha256))
        mod_manifest_fail("overlay requires a verified same-feature file resource");
      o.resource_offset = mod_lax_int(e, "resource_offset", 0);
      o.size = toml::find<int64_t>(e, "size");
      // The size is compared with what remains, so large values cannot overflow a sum. In a
      // resource of 4096 bytes, offset 4000 leaves room for 96 bytes, and a size of 97 is refused.
      if (o.resource_offset < 0 || o.size < 1 || o.resource_offset > r->size || r->size - o.resource_offset < o.size)
        mod_manifest_fail("overlay resource slice is out of bounds");
    }
    std::string file_name;
    if (has_file) {
      file_name = toml::find<std::string>(e, "file");
      // Checked before the join, because an absolute name would replace the package's folder
      // instead of being placed under it.
      if (!safe_archive_name(file_name)) mod_manifest_fail("overlay file path is unsafe");
      o.file = package.path / file_name;
    }
    o.sha256 = toml::find<std::string>(e, "sha256");
    o.expected_sha256 = toml_opt<std::string>(e, "expected_sha256", "");
    if (!valid_sha256(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256(o.expected_sha256)))
      mod_manifest_fail("overlay hashes must be lowercase SHA-256");
    // An overlay backed by a file may leave this hash out; one fed from a resource may not.
    if (has_resource && o.expected_sha256.empty()) mod_manifest_fail("resource overlay requires expected_sha256");
    if (has_file) {
      std::vector<uint8_t> payload;
      std::string error;
      // The payload is read in full while the manifest loads, so that its hash can be compared.
      // Its size is taken from the file; the size key is read only for resource overlays.
      if (!read_file(o.file, &payload, &error)) mod_manifest_fail(error);
      if (payload.empty()) mod_manifest_fail("overlay payload is empty");
      const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
      if (fingerprint_text(bytes) != o.sha256) mod_manifest_fail("overlay payload checksum failed");
      o.size = static_cast<int64_t>(payload.size());
    }
    if (static_cast<uint64_t>(o.offset) > UINT64_MAX - static_cast<uint64_t>(o.size))
      mod_manifest_fail("overlay range overflows");
    o.order = mod_lax_int(e, "order", index);
    read_conditions(e, package.options, o.feature, o.conditions, "overlay");
    if (toml_has(e, "when_feature")) {
      gate(4, "overlay when_feature requires format_version 4");
      const toml::value& wf = e.at("when_feature");
      const std::string unknown = mod_unknown_key(wf, {"package", "feature", "enabled"});
      if (!unknown.empty()) mod_manifest_fail("overlay when_feature has unknown field: " + unknown);
      o.has_when_feature = true;
      o.when_feature_package = toml::find<std::string>(wf, "package");
      o.when_feature_id = toml::find<std::string>(wf, "feature");
      o.when_feature_enabled = toml::find<bool>(wf, "enabled");
      // Only the form of the ids is checked: the entry may name another package, and this reader
      // knows just its own.
      if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_id))
        mod_manifest_fail("overlay when_feature references an invalid id");
    }
    package.overlays.push_back(std::move(o));
    ++index;
  }
  if (package.overlays.empty()) return;
  // Overlays are laid at fixed offsets, so each disc that the package targets has to be pinned by
  // its hash. A package with overlay = [] has already returned.
  for (const ModTarget& t : package.targets)
    if (!valid_sha256(t.disc_sha256))
      mod_manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

void ModManifestReader::read_plugins() {
  if (!toml_has(root, "plugin")) return;
  if (!feature_style) mod_manifest_fail("plugins require explicit [[feature]] ownership");
  gate(5, "plugins require format_version 5");
  int64_t index = 0;
  for (const toml::value* entry : mod_manifest_tables(root, "plugin")) {
    const toml::value& e = *entry;
    ModPlugin p;
    p.feature = toml::find<std::string>(e, "feature");
    if (!find_feature(package, p.feature)) mod_manifest_fail("plugin references unknown feature");
    p.id = toml::find<std::string>(e, "id");
    if (!valid_id(p.id)) mod_manifest_fail("invalid plugin id");
    p.order = mod_lax_int(e, "order", index);
    // A netplay value that is not a string reads as no role. The chain sets at most one of the
    // four flags, and an unknown name is refused, not ignored.
    const std::string role = mod_lax_string(e, "netplay", "");
    if (role == "local_view") p.local_view = true;
    else if (role == "input") p.input = true;
    else if (role == "host_output") p.host_output = true;
    else if (role == "host_only") {
      gate(11, "plugin netplay = \"host_only\" requires format_version 11");
      p.host_only = true;
    } else if (!role.empty()) {
      mod_manifest_fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
    }
    read_conditions(e, package.options, p.feature, p.conditions, "plugin");
    package.plugins.push_back(std::move(p));
    ++index;
  }
}

void ModManifestReader::read_derived_discs() {
  if (!toml_has(root, "derived_disc")) return;
  if (feature_style)
    mod_manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
  for (const toml::value* entry : mod_manifest_tables(root, "derived_disc")) {
    const toml::value& e = *entry;
    ModDerivedDisc d;
    d.kind = mod_lax_string(e, "kind", "vcdiff");
    const std::string patch = toml::find<std::string>(e, "patch");
    d.patch_sha256 = toml::find<std::string>(e, "patch_sha256");
    d.output_size = toml::find<int64_t>(e, "output_size");
    d.output_sha256 = toml::find<std::string>(e, "output_sha256");
    if (d.kind != "vcdiff") mod_manifest_fail("derived_disc kind must be vcdiff");
    if (!safe_archive_name(patch)) mod_manifest_fail("derived_disc patch path is unsafe");
    if (!valid_sha256(d.patch_sha256) || !valid_sha256(d.output_sha256))
      mod_manifest_fail("derived_disc hashes must be lowercase SHA-256");
    if (d.output_size < 1) mod_manifest_fail("derived_disc output_size must be positive");
    // Feature-style packages were turned away above, so the synthesized feature is the owner and
    // its id can be written out here.
    read_conditions(e, package.options, "legacy", d.conditions, "derived_disc");
    if (!d.conditions.empty()) {
      d.when_option = d.conditions.begin()->first;
      d.when_value = d.conditions.begin()->second;
    }
    d.patch = package.path / patch;
    std::error_code ec;
    // Only the presence of a regular file is tested at this point; its content is not read here.
    // With the error code, a path that cannot be examined counts as missing.
    if (!std::filesystem::is_regular_file(d.patch, ec)) mod_manifest_fail("derived_disc patch asset is missing: " + patch);
    package.derived_discs.push_back(std::move(d));
  }
}

void ModManifestReader::check_host_only() {
  for (ModFeature& f : package.features) {
    // Gives a count, where anything above zero reads as true. It is generic because patches,
    // overlays and requirements are different types that share a feature member.
    const auto owned = [&](const auto& items) {
      return std::count_if(items.begin(), items.end(), [&](const auto& item) { return item.feature == f.id; });
    };
    const auto host_only_plugin = [&](const ModPlugin& p) { return p.feature == f.id && p.host_only; };
    // A feature without a host_only plug-in is not restricted, and its flag is left as it was.
    if (std::none_of(package.plugins.begin(), package.plugins.end(), host_only_plugin)) continue;
    const bool other_plugin = std::any_of(package.plugins.begin(), package.plugins.end(),
                                          [&](const ModPlugin& p) { return p.feature == f.id && !p.host_only; });
    const bool bad_resource = std::any_of(package.resources.begin(), package.resources.end(), [&](const ModResource& r) {
      return r.feature == f.id && (r.input_only || r.format != "file");
    });
    // One plug-in of another role is enough to refuse: a feature with a host_only and an input
    // plug-in fails. The feature's options are not looked at, so it may have some.
    if (other_plugin || bad_resource || owned(package.patches) || owned(package.overlays) || owned(package.requirements))
      mod_manifest_fail("feature " + f.id +
                        ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files");
    // Set only after the tests above, so a feature that carries the flag is known to hold no
    // patches, overlays, requirements or plug-ins of another role.
    f.host_only = true;
  }
}

}  // namespace TessivaneV4
