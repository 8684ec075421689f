// mcdtool: memory-card files from the command line, through the card module the machine uses.
//
//   mcdtool format FILE           write a fresh card (refuses to replace an existing file)
//   mcdtool info FILE             the card summary as JSON (its form, and why it is not valid)
//   mcdtool sector FILE N         sector N (0-1023) as hex, 16 bytes a line
//   mcdtool export FILE OUT       the raw 131,072-byte image (no header, no trailer) to OUT
//   mcdtool import FILE IN        replace the card in FILE with the image of the card file IN
//
// FILE and IN may be raw images or headered card files (.mem, .gme, .psx); FILE keeps its form.
//
// Exit status: 0 done, 1 the file could not be read or written, 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "input/memcard.h"
#include "input/memcard_file.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: mcdtool format FILE | info FILE | sector FILE N | export FILE OUT | import FILE IN\n");
  return 2;
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Binds the card file to slot 0; an existing file is read, never replaced.
bool load_card(const char* path, bool must_exist) {
  if (must_exist && !exists(path)) {
    std::fprintf(stderr, "mcdtool: %s: no such file\n", path);
    return false;
  }
  const MemcardSlotConfig slots[2] = {{path, 1}, {nullptr, 0}};
  memcard_init_slots(nullptr, slots);
  if (memcard_is_present(0)) return true;
  std::fprintf(stderr, "mcdtool: %s: not a readable card\n", path);
  return false;
}

void json_string(const char* s) {
  std::string out = "\"";
  psx::json_escape_append(&out, s);
  out += '"';
  std::fputs(out.c_str(), stdout);
}

int cmd_info(const char* path) {
  MemcardSummary s;
  memcard_summary_path(path, &s);
  if (!s.file_opened) {
    std::fprintf(stderr, "mcdtool: %s: cannot open\n", path);
    return 1;
  }
  std::printf("{\"path\": ");
  json_string(path);
  std::printf(", \"size\": %lld, \"valid\": %s, \"used_blocks\": %d, \"total_blocks\": %d, \"mtime\": %lld, "
              "\"form\": ",
              static_cast<long long>(s.size), s.valid_image ? "true" : "false", s.used_blocks, s.total_blocks,
              static_cast<long long>(s.mtime));
  // A refused file has no form; a valid card has no reason.
  if (s.form < 0) std::fputs("null", stdout);
  else json_string(memcard_file_form_name(s.form));
  std::fputs(", \"reason\": ", stdout);
  if (s.reason[0]) json_string(s.reason);
  else std::fputs("null", stdout);
  std::fputs(", \"blocks\": [", stdout);
  for (int i = 0; i < 15; ++i) std::printf("%s%s", i ? ", " : "", s.in_use[i] ? "true" : "false");
  std::printf("]}\n");
  return 0;
}

int cmd_sector(const char* path, const char* number) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(number, &end, 0);
  if (!*number || *end || n >= kMemcardSectors) return usage();
  if (!load_card(path, true)) return 1;
  uint8_t data[128];
  memcard_read_sector(0, static_cast<uint32_t>(n), data);
  for (int i = 0; i < 128; ++i) std::printf("%02x%c", data[i], (i % 16 == 15) ? '\n' : ' ');
  return 0;
}

int cmd_export(const char* path, const char* out) {
  if (!load_card(path, true)) return 1;
  std::vector<uint8_t> image(kMemcardBytes);
  memcard_export_raw(0, image.data());
  std::string error;
  if (!psx::atomic_write_file(out, image.data(), image.size(), &error)) {
    std::fprintf(stderr, "mcdtool: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int cmd_import(const char* path, const char* in) {
  MemcardFile card;
  std::string why;
  if (!memcard_file_read(in, &card, &why)) {
    std::fprintf(stderr, "mcdtool: %s\n", why.c_str());
    return 1;
  }
  const std::vector<uint8_t>& image = card.image;
  if (!load_card(path, false)) return 1;
  if (memcard_import_raw(0, image.data()) != 0) {
    std::fprintf(stderr, "mcdtool: %s: cannot publish the card\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  const char* path = argv[2];
  if (cmd == "format" && argc == 3) {
    if (exists(path)) {
      std::fprintf(stderr, "mcdtool: %s: already exists\n", path);
      return 1;
    }
    if (memcard_format_file(path) != 0) {
      std::fprintf(stderr, "mcdtool: %s: cannot write\n", path);
      return 1;
    }
    return 0;
  }
  if (cmd == "info" && argc == 3) return cmd_info(path);
  if (cmd == "sector" && argc == 4) return cmd_sector(path, argv[3]);
  if (cmd == "export" && argc == 4) return cmd_export(path, argv[3]);
  if (cmd == "import" && argc == 4) return cmd_import(path, argv[3]);
  return usage();
}
