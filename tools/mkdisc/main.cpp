// mkdisc: assembles a PS1 disc image from a folder, or converts an image into a CHD.
//
//   mkdisc build --from DIR [--volume ID] [--exe FILE --boot NAME] [--audio PCM]... [--min-sectors N]
//                [--xa NAME:DATA:PCM[:PCM]...]...
//                [--cue FOLDER/STEM.cue] [--bin FILE] [--iso FILE] [--chd FILE] [--chd-zlib FILE]
//   mkdisc chd IMAGE OUT.chd [--zlib]
//
// Audio files are raw 16-bit little-endian stereo PCM. With --exe, the executable is stored in the
// root as NAME and a SYSTEM.CNF booting it is added unless the folder has one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "disc/iso_reader.h"
#include "disc/mkdisc.h"

namespace fs = std::filesystem;

namespace {

// Replaces whatever `out` held with the whole file. A file that cannot be opened returns false and
// leaves `out` untouched, while an empty file succeeds with an empty vector.
bool read_all(const fs::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Returns 1 so that callers can write `return fail(...)`. Bad usage returns 2 instead, which lets
// a script tell the two apart.
int fail(const std::string& message) {
  std::fprintf(stderr, "mkdisc: %s\n", message.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: mkdisc build --from DIR [--volume ID] [--exe FILE --boot NAME] [--audio PCM]...\n"
               "                    [--min-sectors N] [--xa NAME:DATA:PCM[:PCM]...] [--cue FOLDER/STEM.cue]\n"
               "                    [--bin FILE] [--iso FILE]\n"
               "                    [--chd FILE] [--chd-zlib FILE]\n"
               "       mkdisc chd IMAGE OUT.chd [--zlib]\n");
  return 2;
}

// Appends the folder's files to the layout: root files under their bare name, files one folder
// down as "SUB/NAME". Anything below that level is skipped, because the inner loop takes regular
// files only. On failure the layout may already hold some files, so the caller has to give it up.
bool collect_folder(const fs::path& folder, mkdisc::DiscLayout& layout, std::string& error) {
  std::error_code ec;
  // With the `error_code` overload, a folder that cannot be opened gives an empty loop instead of
  // an exception. The check after the loop turns that into a message.
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory()) {
      for (const fs::directory_entry& f : fs::directory_iterator(e.path(), ec)) {
        if (!f.is_regular_file()) continue;
        mkdisc::DiscFile file{name + "/" + f.path().filename().string(), {}};
        // The comma expression sets `error` and then yields false, so message and result leave in
        // one statement. The same form is used by the other helpers here.
        if (!read_all(f.path(), file.data)) return (error = "cannot read " + f.path().string(), false);
        layout.files.push_back(std::move(file));
      }
    } else if (e.is_regular_file()) {
      mkdisc::DiscFile file{name, {}};
      if (!read_all(e.path(), file.data)) return (error = "cannot read " + e.path().string(), false);
      layout.files.push_back(std::move(file));
    }
  }
  if (ec) return (error = "cannot list " + folder.string() + ": " + ec.message(), false);
  return true;
}

// --xa NAME:DATA:PCM[:PCM]...: a real-time XA file NAME whose channel n is the n-th PCM file (16-bit
// little-endian stereo at 37,800 Hz), interleaved with the bytes of DATA.
bool parse_xa(const std::string& value, mkdisc::DiscLayout& layout, std::string& error) {
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t colon = value.find(':', at);
    // For the last part `colon` is npos, so the count is huge and substr stops at the end of the
    // string. "A.XA:d.bin:p.pcm" gives three parts, the fewest accepted.
    parts.push_back(value.substr(at, colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (parts.size() < 3 || parts[0].empty()) return (error = "--xa needs NAME:DATA:PCM[:PCM]...", false);
  mkdisc::XaStream x;
  x.path = parts[0];
  if (!read_all(parts[1], x.data)) return (error = "cannot read " + parts[1], false);
  for (size_t i = 2; i < parts.size(); ++i) {
    std::vector<uint8_t> bytes;
    if (!read_all(parts[i], bytes)) return (error = "cannot read " + parts[i], false);
    // Two bytes make one sample, low byte first: 34 12 becomes 0x1234, and FF FF becomes -1
    // through the cast. An odd last byte is dropped.
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<int16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
    x.channels.push_back(std::move(pcm));
  }
  layout.xa_streams.push_back(std::move(x));
  return true;
}

// Reads any accepted image back into tracks, so it can be rewritten as a CHD.
bool image_from_reader(const std::string& path, mkdisc::Image& image, std::string& error) {
  PS1::ISOReader reader;
  if (!reader.Open(path)) return (error = "cannot open " + path, false);
  const int count = reader.TrackCount();
  // Track numbers start at 1.
  for (int n = 1; n <= count; n++) {
    mkdisc::Track t;
    t.number = n;
    t.audio = reader.TrackIsAudio(n);
    const uint32_t first = reader.TrackPregapLBA(n);
    // A track's sectors run from its own pregap up to the next track's pregap, or to the end of
    // the image for the last track. With a pregap at LBA 1000 and a start at 1150, `pregap` is 150
    // and `raw` begins with those 150 sectors.
    const uint32_t end = n < count ? reader.TrackPregapLBA(n + 1) : reader.GetSectorCount();
    t.pregap = reader.TrackStartLBA(n) - first;
    t.raw.resize(static_cast<size_t>(end - first) * PS1::kSectorRawBytes);
    for (uint32_t lba = first; lba < end; lba++) {
      uint8_t* s = &t.raw[static_cast<size_t>(lba - first) * PS1::kSectorRawBytes];
      // Raw sectors are copied as they are. Where the reader has none, a data sector is rebuilt
      // from its user bytes, with its LBA passed to the encoder. An audio sector has no such
      // fallback, so the conversion fails.
      if (reader.ReadRawSector(lba, s)) continue;
      uint8_t user[PS1::kSectorUserBytes];
      if (t.audio || !reader.ReadSector(lba, user)) return (error = "cannot read LBA " + std::to_string(lba), false);
      mkdisc::mkdisc_encode_mode2_form1(lba, user, 0x08, s);
    }
    image.tracks.push_back(std::move(t));
  }
  return true;
}

int run_build(int argc, char** argv) {
  mkdisc::DiscLayout layout;
  std::string from, exe, boot, cue, bin, iso, chd, chd_zlib, error;
  for (int i = 2; i < argc; i++) {
    const std::string arg = argv[i];
    // Every build option takes a value, so the arguments are used up in pairs and an option left
    // alone at the end is bad usage.
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--from") from = value;
    else if (arg == "--volume") layout.volume_id = value;
    else if (arg == "--exe") exe = value;
    else if (arg == "--boot") boot = value;
    else if (arg == "--min-sectors") layout.min_data_sectors = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    else if (arg == "--cue") cue = value;
    else if (arg == "--bin") bin = value;
    else if (arg == "--iso") iso = value;
    else if (arg == "--chd") chd = value;
    else if (arg == "--chd-zlib") chd_zlib = value;
    else if (arg == "--audio") {
      // `--audio` and `--xa` add an entry each time they appear, in command-line order. The plain
      // options keep only their last value.
      std::vector<uint8_t> pcm;
      if (!read_all(value, pcm)) return fail("cannot read " + value);
      layout.audio_tracks.push_back(std::move(pcm));
    } else if (arg == "--xa") {
      if (!parse_xa(value, layout, error)) return fail(error);
    } else {
      return usage();
    }
  }
  // `--exe` and `--boot` must come together or not at all.
  if (from.empty() || exe.empty() != boot.empty()) return usage();
  if (!collect_folder(from, layout, error)) return fail(error);
  if (!exe.empty()) {
    mkdisc::DiscFile file{boot, {}};
    if (!read_all(exe, file.data)) return fail("cannot read " + exe);
    layout.files.push_back(std::move(file));
    bool has_cnf = false;
    // The executable is already in the list here, and the match is exact: only a root file spelled
    // "SYSTEM.CNF" in capitals prevents the generated one.
    for (const mkdisc::DiscFile& f : layout.files) has_cnf |= f.path == "SYSTEM.CNF";
    if (!has_cnf) {
      // With `--boot GAME.EXE` the first line reads `BOOT = cdrom:\GAME.EXE;1`.
      const std::string text = "BOOT = cdrom:\\" + boot + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
      layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(text.begin(), text.end())});
    }
  }
  mkdisc::Image image;
  if (!mkdisc::mkdisc_build(layout, image, error)) return fail(error);
  // Each requested output is written from the same built image. The first failure ends the run,
  // and outputs finished before it stay on disk.
  if (!cue.empty()) {
    const fs::path p(cue);
    // "out/game.cue" splits into folder "out" and stem "game". A bare "game.cue" has no parent
    // path, so the current folder is used.
    const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
    if (!mkdisc::mkdisc_write_cue(image, folder, p.stem().string(), error)) return fail(error);
  }
  if (!bin.empty() && !mkdisc::mkdisc_write_bin(image, bin, error)) return fail(error);
  if (!iso.empty() && !mkdisc::mkdisc_write_iso(image, iso, error)) return fail(error);
  if (!chd.empty() && !mkdisc::mkdisc_write_chd(image, chd, false, error)) return fail(error);
  if (!chd_zlib.empty() && !mkdisc::mkdisc_write_chd(image, chd_zlib, true, error)) return fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "build") return run_build(argc, argv);
  // A fifth argument is accepted only if it is `--zlib`, so `argc == 5` below can serve as the
  // zlib flag.
  if (command == "chd" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--zlib") == 0))) {
    mkdisc::Image image;
    std::string error;
    if (!image_from_reader(argv[2], image, error)) return fail(error);
    if (!mkdisc::mkdisc_write_chd(image, argv[3], argc == 5, error)) return fail(error);
    return 0;
  }
  return usage();
}
