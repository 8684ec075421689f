/*
 * Holds the ignore and block list in a fixed table and mirrors it to a small sectioned text file.
 * Loading fixes the path and fills the table; each accepted change edits the table first and then
 * rewrites the whole file from it. Lookups walk the table from the front and take the first entry
 * whose id matches byte for byte. A save can succeed only after a load, because the path comes
 * from there.
 */
#include "launcher/kesh_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"

namespace {

struct ModerationEntry {
  // 39 bytes and the terminator, the same limit the reader applies to keys.
  char account_id[40];
  char name[64];
  int level;
};

constexpr int kMaxEntries = 512;

ModerationEntry s_entries[kMaxEntries];
int s_count = 0;
// Means that s_path has been set, not that a file was found.
int s_loaded = 0;
char s_path[1024];

constexpr const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n# The key on the left is an opaque account id "
    "from the lobby server.\n# The name on the right is only a LABEL, so this file is readable --\n# it is never "
    "matched on, and it is whatever the player was last\n# called. Renaming does not escape this list, and nobody "
    "inherits an\n# entry by taking a name.\n#\n#   [ignored]  their chat is hidden\n#   [blocked]  hidden "
    "everywhere, and the matchmaker is asked not to\n#              pair you\n#\n# Written by the launcher; safe "
    "to edit by hand while it is closed.\n";
// Pins the length of the text above, so an edit to the header has to change this number too.
static_assert(sizeof kHeader - 1 == 561);

// An id that could end a line, start a section or comment, split a key or the blocked list.
bool moderation_id_ok(const char* id) {
  if (!id || !id[0] || id[0] == '[' || id[0] == '#') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p; ++p)
    if (*p < 0x20 || *p == 0x7f || *p == '=' || *p == ';') return false;
  return true;
}

// Copies at most size - 1 bytes; control characters become spaces so a label stays one line.
void moderation_copy_name(char* out, size_t size, const char* name, size_t length) {
  // size must be at least 1, or size - 1 would wrap around.
  size_t n = length < size - 1 ? length : size - 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    out[i] = c < 0x20 || c == 0x7f ? ' ' : name[i];
  }
  out[n] = '\0';
}

int moderation_find(const char* id) {
  if (!id || !id[0]) return -1;
  for (int i = 0; i < s_count; ++i)
    if (std::strcmp(s_entries[i].account_id, id) == 0) return i;
  return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Trims [begin, end) of blanks (and line ends at the back).
void trim(const char*& b, const char*& e) {
  while (b < e && is_blank(*b)) ++b;
  while (e > b && (is_blank(e[-1]) || e[-1] == '\r' || e[-1] == '\n')) --e;
}

// Returns false when reading must stop (the table is full).
bool moderation_read_line(const char* line, int* section) {
  const char* b = line;
  const char* e = line + std::strlen(line);
  trim(b, e);
  if (b == e || *b == '#' || *b == ';') return true;
  const std::string whole(b, e);
  if (*b == '[') {
    *section = whole == "[ignored]" ? 1 : whole == "[blocked]" ? 2 : 0;
    return true;
  }
  if (*section == 0) return true;
  if (s_count >= kMaxEntries) return false;
  // The first equals sign splits the line: "abc = Bob = x" gives the id "abc" and the name "Bob =
  // x". Without one the whole line is the id and the name is empty.
  const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
  const char* kb = b;
  const char* ke = eq ? eq : e;
  const char* nb = eq ? eq + 1 : e;
  const char* ne = e;
  trim(kb, ke);
  trim(nb, ne);
  const size_t key_length = static_cast<size_t>(ke - kb);
  // A key too long for the field is skipped rather than cut.
  if (key_length == 0 || key_length > 39) return true;
  // Starts zeroed, which supplies the terminator the copy below does not write.
  ModerationEntry entry{};
  std::memcpy(entry.account_id, kb, key_length);
  if (!moderation_id_ok(entry.account_id)) return true;
  moderation_copy_name(entry.name, sizeof entry.name, nb, static_cast<size_t>(ne - nb));
  entry.level = *section;
  // Repeated ids are not merged here; lookups use the first, and removal takes out all of them.
  s_entries[s_count++] = entry;
  return true;
}

}  // namespace

void kesh_moderation_load(const char* folder) {
  s_count = 0;
  // Set before the file is opened, so a player without a list can still save a first one.
  s_loaded = 1;
  const char* base = folder && folder[0] ? folder : ".";
  const size_t n = std::strlen(base);
  // A slash is added only when the folder lacks one: "." gives "./moderation.ini" and "/data/"
  // gives "/data/moderation.ini".
  std::snprintf(s_path, sizeof s_path, "%s%smoderation.ini", base, base[n - 1] == '/' ? "" : "/");
  std::FILE* f = std::fopen(s_path, "rb");
  if (!f) return;
  char line[512];
  int section = 0;
  // fgets hands a longer line over in pieces, each read as a line of its own.
  while (std::fgets(line, sizeof line, f))
    if (!moderation_read_line(line, &section)) break;
  std::fclose(f);
}

int kesh_moderation_save() {
  if (!s_loaded) return -1;
  std::string text(kHeader);
  // One pass per level groups the entries under their headings; a level without entries gets no
  // heading. Reading the file back therefore puts ignored entries before blocked ones.
  for (int level = 1; level <= 2; ++level) {
    bool any = false;
    for (int i = 0; i < s_count; ++i) {
      if (s_entries[i].level != level) continue;
      if (!any) text += level == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
      any = true;
      text += s_entries[i].account_id;
      text += " = ";
      text += s_entries[i].name;
      text += '\n';
    }
  }
  std::string error;
  if (psx::atomic_write_file(s_path, text.data(), text.size(), &error)) return 0;
  std::fprintf(stderr, "moderation: cannot save %s: %s\n", s_path, error.c_str());
  return -1;
}

int kesh_moderation_level(const char* account_id) {
  const int i = moderation_find(account_id);
  return i < 0 ? 0 : s_entries[i].level;
}

// Blocked counts as ignored too, since level 2 is also above 0.
int kesh_moderation_is_ignored(const char* account_id) { return kesh_moderation_level(account_id) > 0 ? 1 : 0; }

int kesh_moderation_is_blocked(const char* account_id) { return kesh_moderation_level(account_id) == 2 ? 1 : 0; }

int kesh_moderation_set(const char* account_id, const char* name, int level) {
  if (!moderation_id_ok(account_id)) return 0;
  char id[40];
  // Cut before the search, so an overlong id finds the entry that was stored under its first 39
  // bytes.
  std::snprintf(id, sizeof id, "%s", account_id);
  const bool has_name = name && name[0];
  int i = moderation_find(id);
  if (i >= 0) {
    // Removal moves the last entry into the freed slot, so the order changes and indexes used with
    // kesh_moderation_get do not stay valid across it. The search is repeated from the start
    // because the moved entry may carry the same id.
    if (level == 0) {
      // Duplicates from a hand-edited file go too, so the id is really gone.
      for (; i >= 0; i = moderation_find(id)) s_entries[i] = s_entries[--s_count];
    } else {
      s_entries[i].level = level;
      // Without a new name the old label stays.
      if (has_name) moderation_copy_name(s_entries[i].name, sizeof s_entries[i].name, name, std::strlen(name));
    }
  } else {
    // Nothing to remove, or no room: returns before the save, so the file is not rewritten.
    if (level == 0 || s_count >= kMaxEntries) return 0;
    ModerationEntry& e = s_entries[s_count++];
    e = ModerationEntry{};
    std::memcpy(e.account_id, id, sizeof id);
    if (has_name) moderation_copy_name(e.name, sizeof e.name, name, std::strlen(name));
    e.level = level;
  }
  // The table keeps the change even when writing fails, so it holds for this session.
  return kesh_moderation_save() == 0 ? 1 : -1;
}

int kesh_moderation_count() { return s_count; }

int kesh_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level) {
  if (index < 0 || index >= s_count) return 0;
  const ModerationEntry& e = s_entries[index];
  if (id && id_size) std::snprintf(id, id_size, "%s", e.account_id);
  if (name && name_size) std::snprintf(name, name_size, "%s", e.name);
  if (level) *level = e.level;
  return 1;
}

size_t kesh_moderation_blocked_list(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = '\0';
  size_t full = 0, used = 0;
  bool fits = true;
  for (int i = 0; i < s_count; ++i) {
    if (s_entries[i].level != 2) continue;
    // While everything still fits, full and used are equal, so one test decides the separator for
    // both.
    const size_t sep = full ? 1 : 0;
    const size_t n = std::strlen(s_entries[i].account_id);
    full += sep + n;
    if (!buffer || !fits) continue;
    // The 1 is for the terminator. With "ab" and "cdef" in 6 bytes, the second needs 2 + 1 + 4 + 1
    // = 8, so the buffer holds "ab" and the result is 7.
    if (used + sep + n + 1 > size) {
      fits = false;  // whole ids only, and in order
      continue;
    }
    if (sep) buffer[used++] = ';';
    // Copies the terminator as well, so the buffer is a complete string after every id.
    std::memcpy(buffer + used, s_entries[i].account_id, n + 1);
    used += n;
  }
  return full;
}
