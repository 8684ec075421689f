// disctool: looks into any accepted disc image (cue/BIN, BIN, IMG, ISO, CAR, CHD).
//
//   disctool info IMAGE                 tracks, sector count, volume (JSON)
//   disctool ls IMAGE [DIR]             directory entries (JSON)
//   disctool cat IMAGE PATH             file bytes to stdout
//   disctool bootexe IMAGE [HINT] [-o OUT]  boot executable found (JSON); body written to OUT
//   disctool identify PATH [SERIAL]     disc identity (JSON)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "disc/disc_boot_image.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"

namespace {

// Returns the text escaped and with its quotes, so callers print it with a bare %s.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  psx::json_escape_append(&out, text);
  return out + "\"";
}

const char* json_bool(bool b) { return b ? "true" : "false"; }

// Exit status 2 marks a wrong command line; the commands return 1 when their work fails.
int usage() {
  std::fprintf(stderr,
               "usage: disctool info IMAGE | ls IMAGE [DIR] | cat IMAGE PATH | bootexe IMAGE [HINT] [-o OUT]"
               " | identify PATH [SERIAL]\n");
  return 2;
}

// Reports the failure on stderr, which keeps stdout free for JSON or file bytes.
bool open_image(PS1::ISOReader& reader, const char* path) {
  if (reader.Open(path)) return true;
  std::fprintf(stderr, "disctool: cannot open %s\n", path);
  return false;
}

int cmd_info(const char* path) {
  PS1::ISOReader reader;
  if (!open_image(reader, path)) return 1;
  // Start at zero, so the output has defined numbers even if the reader sets neither.
  uint32_t root_lba = 0, root_size = 0;
  reader.GetRootDirectory(&root_lba, &root_size);
  std::printf("{\"path\":%s,\"bin_path\":%s,\"sectors\":%u,\"volume_id\":%s,\"root_lba\":%u,\"root_size\":%u,\"tracks\":[",
              json_text(path).c_str(), json_text(reader.GetBinPath()).c_str(), reader.GetSectorCount(),
              json_text(reader.GetVolumeID()).c_str(), root_lba, root_size);
  // Track numbers start at 1, and the comma goes before every track but the first, which keeps the
  // array valid JSON.
  for (int n = 1; n <= reader.TrackCount(); n++)
    std::printf("%s{\"number\":%d,\"audio\":%s,\"start_lba\":%u,\"pregap_lba\":%u}", n > 1 ? "," : "", n,
                json_bool(reader.TrackIsAudio(n)), reader.TrackStartLBA(n), reader.TrackPregapLBA(n));
  std::printf("]}\n");
  return 0;
}

// Prints one JSON array on a single line; with no entries it is just [].
int cmd_ls(const char* path, const std::string& dir) {
  PS1::ISOReader reader;
  if (!open_image(reader, path)) return 1;
  const std::vector<PS1::ISOFileEntry> entries = reader.ListFiles(dir);
  std::printf("[");
  for (size_t i = 0; i < entries.size(); i++)
    std::printf("%s{\"name\":%s,\"lba\":%u,\"size\":%u,\"directory\":%s}", i ? "," : "",
                json_text(entries[i].name).c_str(), entries[i].lba, entries[i].size, json_bool(entries[i].is_directory));
  std::printf("]\n");
  return 0;
}

// Writes the raw bytes and nothing else to stdout, so the output can be redirected to a file.
int cmd_cat(const char* path, const std::string& file) {
  PS1::ISOReader reader;
  if (!open_image(reader, path)) return 1;
  PS1::ISOFileEntry entry;
  // A directory is refused as well as a missing name, since it has no file content to print.
  if (!reader.FindFile(file, entry) || entry.is_directory) {
    std::fprintf(stderr, "disctool: no file %s\n", file.c_str());
    return 1;
  }
  // The whole file is held in memory, sized from its directory entry.
  std::vector<uint8_t> data(entry.size);
  const uint64_t got = reader.ReadFile(file, data.data(), data.size());
  std::fwrite(data.data(), 1, static_cast<size_t>(got), stdout);
  // The bytes that could be read were already written, so a short file still gives partial output;
  // the status of 1 tells a script about it.
  if (got != entry.size) {
    std::fprintf(stderr, "disctool: %s cut short at %llu bytes\n", file.c_str(), static_cast<unsigned long long>(got));
    return 1;
  }
  return 0;
}

int cmd_bootexe(int argc, char** argv) {
  std::string hint, out;
  // Arguments 0 to 2 are the program, the command and the image. The hint and -o may come in
  // either order, as in "bootexe IMAGE -o OUT HINT"; if several hints are given, the last one
  // counts.
  for (int i = 3; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc)
      out = argv[++i];
    else
      hint = arg;
  }
  uint32_t size = 0;
  std::string name;
  uint8_t* body = psx_read_disc_boot_image(hint, argv[2], &size, &name);
  if (!body) {
    std::fprintf(stderr, "disctool: no boot executable found in %s\n", argv[2]);
    return 1;
  }
  std::string error;
  // Without -o nothing is written, and that counts as success: the command then only reports what
  // it found.
  const bool written = out.empty() || psx::atomic_write_file(out, body, size, &error);
  // The caller owns the body and frees it here, before the result is tested, so both outcomes
  // release it.
  std::free(body);
  if (!written) {
    std::fprintf(stderr, "disctool: cannot write %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  // Printed only after the file was written, so JSON on stdout means that the whole command
  // worked.
  std::printf("{\"name\":%s,\"body_bytes\":%u}\n", json_text(name).c_str(), size);
  return 0;
}

// Prints the full record even for a disc that could not be opened and returns 0; a script must
// look at the opened and error fields. The checksum is padded to eight hex digits, so 0x1a2b
// prints as 00001a2b, and is to be read together with crc_computed.
int cmd_identify(const char* path, const std::string& serial) {
  const TessivaneV4::DiscIdentity d = TessivaneV4::identify_disc(path, serial, 0, false, true, nullptr);
  std::printf(
      "{\"opened\":%s,\"iso_header_found\":%s,\"volume_id\":%s,\"serial\":%s,\"region\":%s,"
      "\"expected_serial_found\":%s,\"crc_computed\":%s,\"crc32\":\"%08x\",\"mounted_via_cue\":%s,\"is_chd\":%s,"
      "\"cue_fallback\":%s,\"switched_to_cue\":%s,\"toc_available\":%s,\"track_count\":%d,\"leadout_lba\":%u,"
      "\"toc_fingerprint\":%s,\"error\":%s}\n",
      json_bool(d.opened), json_bool(d.iso_header_found), json_text(d.volume_id).c_str(), json_text(d.serial).c_str(),
      json_text(d.region).c_str(), json_bool(d.expected_serial_found), json_bool(d.crc_computed), d.crc32,
      json_bool(d.mounted_via_cue), json_bool(d.is_chd), json_bool(d.cue_fallback), json_bool(d.switched_to_cue),
      json_bool(d.toc_available), d.track_count, d.leadout_lba, json_text(d.toc_fingerprint).c_str(),
      json_text(d.error).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each command needs a path, so argv[2] exists in all the calls below.
  if (argc < 3) return usage();
  const std::string command = argv[1];
  // The count includes the program and the command, so one image makes 3. A known command with a
  // wrong count falls through to the usage text.
  if (command == "info" && argc == 3) return cmd_info(argv[2]);
  if (command == "ls" && argc <= 4) return cmd_ls(argv[2], argc == 4 ? argv[3] : "");
  if (command == "cat" && argc == 4) return cmd_cat(argv[2], argv[3]);
  // Has no upper limit on the count, because the command reads its own options.
  if (command == "bootexe") return cmd_bootexe(argc, argv);
  if (command == "identify" && argc <= 4) return cmd_identify(argv[2], argc == 4 ? argv[3] : "");
  return usage();
}
