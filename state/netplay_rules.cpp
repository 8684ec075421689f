// Netplay rules and texts.
#include "state/netplay_rules.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Decides whether the players of a netplay session may start together and writes the messages
// shown when they may not. The functions keep no state between calls: callers pass plain values in
// and get a code, a constant string or text in their own buffer back. BIOS settling runs first and
// yields a result whose player indexes the refusal text later looks up in the same array. Start
// failures go through one shared text builder, which the report variant feeds with masked
// addresses. The rest compares LAN versions and games, picks a transport and maps seats to session
// slots.
struct KnownBios {
  uint32_t crc;
  const char* model;
};
// Used only to name a dump in messages. Settling compares checksums and never consults this table,
// so an unlisted dump can still be agreed on.
constexpr KnownBios kKnownBios[] = {
    {0x37157331u, "SCPH-1001"}, {0xFF3EEB8Cu, "SCPH-5500"}, {0x8D8CB7E4u, "SCPH-5501"}, {0xD786F0B9u, "SCPH-5552"}};

struct ExitReason {
  const char* reason;
  const char* text;
};
constexpr ExitReason kExitReasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

// Accepts a null buffer or zero size as "no output wanted". Longer text is cut to size - 1 bytes
// and always terminated.
void put(char* buf, uint32_t size, const std::string& s) {
  if (buf && size) std::snprintf(buf, size, "%s", s.c_str());
}

// Results are cut at 511 bytes. Arguments go straight to snprintf, so strings must be passed as
// c_str(), not as std::string.
template <typename... A>
std::string fmt(const char* f, A... a) {
  char b[512];
  std::snprintf(b, sizeof b, f, a...);
  return b;
}

// Null becomes an empty string. Line ends are stripped only at the tail; the head loses just
// spaces and tabs.
std::string trim(const char* s) {
  std::string t = s ? s : "";
  size_t b = 0;
  while (b < t.size() && (t[b] == ' ' || t[b] == '\t')) ++b;
  size_t e = t.size();
  while (e > b && std::strchr(" \t\r\n", t[e - 1])) --e;
  return t.substr(b, e - b);
}

// Line n (0-based) of a text, cut at CR or LF and to size - 1 bytes, with unprintable bytes as '?'.
void join_line(const char* text, int n, bool keep_high, char* buf, uint32_t size) {
  if (!buf || !size) return;
  buf[0] = '\0';
  if (!text) return;
  // Each pass moves just past one newline. A text with fewer than n newlines leaves buf as the
  // empty string set above.
  for (int i = 0; i < n; ++i) {
    text = std::strchr(text, '\n');
    if (!text) return;
    ++text;
  }
  uint32_t o = 0;
  // The o + 1 < size test keeps one byte for the terminator, so size 1 yields an empty string.
  for (; *text && *text != '\r' && *text != '\n' && o + 1 < size; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    buf[o++] = (c >= 32 && c <= 126) || (keep_high && c >= 128) ? char(c) : '?';
  }
  buf[o] = '\0';
}

// Listen address split at its last ':'; both empty without one or with a host of 64 bytes or more.
void split_listen(const char* listen, std::string* host, std::string* port) {
  host->clear();
  port->clear();
  const std::string l = listen ? listen : "";
  const size_t colon = l.rfind(':');
  if (colon == std::string::npos || colon >= 64) return;
  *host = colon ? l.substr(0, colon) : "0.0.0.0";
  *port = l.substr(colon + 1);
}

std::string failure_text(int code, int available, const char* listen, const char* peer, int stage, int err,
                         const char* err_text) {
  std::string host, port;
  split_listen(listen, &host, &port);
  // System text is quoted only if it is at most 80 bytes of printable ASCII; otherwise, or when
  // null, the message carries the number alone.
  bool printable = err_text && std::strlen(err_text) <= 80;
  for (const char* p = err_text; printable && *p; ++p) printable = *p >= 32 && *p <= 126;
  const std::string sys = printable ? fmt("(system error %d: %s)", err, err_text) : fmt("(system error %d)", err);
  // Tested before the code, so a build without netplay gives this answer whatever the other
  // arguments say.
  if (!available) return "This build has no netplay: it was built without the netplay library.";
  if (code == -3) {
    switch (stage) {
      case 1:
        // Permission denied, as numbered on POSIX systems and by Winsock.
        if (err == 13 || err == 10013)
          return fmt("Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does not "
                     "allow this port. Choose another port and start again.",
                     port.c_str(), host.c_str(), err);
        // Address already in use: 48 on macOS, 98 on Linux, 10048 on Windows. The next test covers
        // address not available in the same order.
        if (err == 48 || err == 98 || err == 10048)
          return fmt("Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                     "operating system holds that port. Choose another port and start again.",
                     port.c_str(), host.c_str(), err);
        if (err == 49 || err == 99 || err == 10049)
          return fmt("Netplay could not listen on %.15s (system error %d). That address is not one of this "
                     "computer's addresses. Check the listen address and start again.",
                     host.c_str(), err);
        return fmt("Netplay could not open UDP port %.5s on %.15s %s.", port.c_str(), host.c_str(), sys.c_str());
      case 2:
        return fmt("Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                   listen ? listen : "");
      case 3:
        return fmt("Netplay could not open a network socket %s.", sys.c_str());
      case 4:
        return fmt("Netplay could not start: the other player's address \"%.60s\" could not be used.",
                   peer ? peer : "");
      default:
        return fmt("Netplay could not start its connection on %.60s.", listen ? listen : "");
    }
  }
  if (code == -4) return "Netplay could not start the online connection.";
  return fmt("Netplay could not start (code %d).", code);
}

}  // namespace

// Status 0 means HomeBIOS for everyone, 1 a dump shared by all with its checksum, 2 a refusal with
// the indexes of the players at fault. A null array or a count below 1 gives status 0.
NetplayBiosSettle netplay_bios_settle(const NetplayBiosPlayer* players, int count) {
  NetplayBiosSettle r{0, 0, -1, -1};
  if (!players || count < 1) return r;
  bool failed = false, all_homebios = true, first_seen = false, second_seen = false;
  int ref = -1;
  for (int i = 0; i < count; ++i) {
    const NetplayBiosPlayer& p = players[i];
    if (p.present) {
      // These flags are gathered before the dump checks and for every present player, even after a
      // failure, because the HomeBIOS fallback below needs the answer for the whole group.
      all_homebios = all_homebios && p.has_homebios;
      first_seen = first_seen || p.prefer_first;
      // A player with both preferences set counts only for the first one.
      if (p.has_dump && p.prefer_second && !p.prefer_first) second_seen = true;
    }
    if (!p.present || !p.has_dump || p.dump_crc == 0) {
      // Only the earliest problem is kept. Here second stays -1, which tells the refusal text that
      // a dump is missing rather than different.
      if (!failed) failed = true, r.first = i, r.second = -1;
      continue;
    }
    if (ref < 0) {
      // The first usable dump becomes the reference that later ones are compared with.
      ref = i;
    } else if (p.dump_crc != players[ref].dump_crc && !failed) {
      failed = true;
      r.first = ref;
      r.second = i;
    }
  }
  if (!failed) {
    // HomeBIOS replaces a matching dump only if someone prefers it, nobody with a dump prefers the
    // second choice, and all present players have it.
    if (first_seen && !second_seen && all_homebios) return NetplayBiosSettle{0, 0, -1, -1};
    // ref is valid here: with no failure and at least one player, player 0 had a usable dump.
    return NetplayBiosSettle{1, players[ref].dump_crc, -1, -1};
  }
  if (all_homebios) return NetplayBiosSettle{0, 0, -1, -1};
  r.status = 2;
  return r;
}

const char* netplay_bios_token(int kind) { return kind == 0 ? "homebios" : kind == 1 ? "scph1001" : ""; }

// Checksum 0 stands for "no dump" and is written as an empty string, which the parser below reads
// back as 0.
void netplay_bios_format_crc(uint32_t crc, char* buf, uint32_t size) { put(buf, size, crc ? fmt("%08x", crc) : ""); }

// Wants exactly eight hex digits, with blanks around them allowed: " ff3eeb8c\n" gives 0xFF3EEB8C.
// Anything else gives 0, which settling treats as no usable dump.
uint32_t netplay_bios_parse_crc(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    // The terminator is not a hex digit, so a short text returns here before anything past its end
    // is read.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    v = v << 4 | uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  for (const char* p = text + 8; *p; ++p)
    if (!std::strchr(" \t\r\n", *p)) return 0;
  return v;
}

void netplay_bios_describe_crc(uint32_t crc, char* buf, uint32_t size) {
  for (const KnownBios& k : kKnownBios)
    if (k.crc == crc) return put(buf, size, k.model);
  put(buf, size, fmt("BIOS %08x", crc));
}

// players and count must be those given to the settle call, since result holds indexes into that
// array. Any status other than 2 leaves an empty string.
void netplay_bios_describe_refusal(const NetplayBiosSettle* result, const NetplayBiosPlayer* players, int count,
                                   char* buf, uint32_t size) {
  put(buf, size, "");
  if (!result || result->status != 2) return;
  const auto valid = [&](int i) { return players && i >= 0 && i < count; };
  if (valid(result->first) && valid(result->second)) {
    char a[32], b[32];
    netplay_bios_describe_crc(players[result->first].dump_crc, a, sizeof a);
    netplay_bios_describe_crc(players[result->second].dump_crc, b, sizeof b);
    return put(buf, size,
               fmt("Players use different BIOS images (%s and %s), and not everyone has HomeBIOS. Use the same BIOS "
                   "dump.",
                   a, b));
  }
  put(buf, size,
      "A player has no usable BIOS dump for this game (or an older build), and not everyone has HomeBIOS.");
}

// The host's settings win: local is overwritten with them as 0 or 1, and the return value tells
// whether any differed. Host {1,0,0} with local {5,0,1} returns 1 because of the third entry and
// leaves {1,0,0}.
int netplay_boot_mode_settle(const uint32_t host[3], uint32_t local[3]) {
  if (!host || !local) return 0;
  int differs = 0;
  for (int i = 0; i < 3; ++i) {
    // Compares truth values, so 5 equals 1, and must come before the overwrite below.
    if ((host[i] != 0) != (local[i] != 0)) differs = 1;
    local[i] = host[i] != 0;
  }
  return differs;
}

int netplay_boot_mismatch_final(uint32_t since, uint32_t now, uint32_t threshold) {
  // A since of 0 means no mismatch is being timed. The unsigned subtraction survives counter wrap:
  // since 0xFFFFFFF0 and now 0x10 give 32.
  return since != 0 && uint32_t(now - since) >= threshold;
}

const char* netplay_exit_reason_text(const char* reason) {
  if (!reason) return nullptr;
  for (const ExitReason& e : kExitReasons)
    if (std::strcmp(e.reason, reason) == 0) return e.text;
  return nullptr;
}

// Returns 1 with a message when the device bars netplay, or 0 with an empty buffer for kind 0, the
// only kind accepted.
int netplay_seat_refusal(int device_kind, int port, char* buf, uint32_t size) {
  if (device_kind == 0) {
    put(buf, size, "");
    return 0;
  }
  const char* what = device_kind == 1   ? "PS1 Mouse"
                     : device_kind == 2 ? "neGcon"
                     : device_kind == 3 ? "GunCon"
                                        : "device that is not a pad";
  put(buf, size,
      fmt("Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that port and "
          "start again.",
          port, what));
  return 1;
}

void netplay_start_failure_text(int code, int available, const char* listen, const char* peer, int stage, int err,
                                const char* err_text, char* buf, uint32_t size) {
  put(buf, size, "");
  put(buf, size, failure_text(code, available, listen, peer, stage, err, err_text));
}

// Same text as above with host names masked: "myhost:7000" turns into "(address):7000", which
// still splits into a host and a port.
void netplay_start_failure_report_text(int code, int available, const char* listen, const char* peer, int stage,
                                       int err, const char* err_text, char* buf, uint32_t size) {
  std::string hidden = "(address)";
  const std::string l = listen ? listen : "";
  const size_t colon = l.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = l.substr(colon + 1);
    // Only one to five digits are kept as a port. Anything else after the colon is dropped, as it
    // could be part of an address.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) hidden += ":" + port;
  }
  const char* peer_hidden = peer && *peer ? "(address)" : peer;
  put(buf, size, "");
  put(buf, size, failure_text(code, available, hidden.c_str(), peer_hidden, stage, err, err_text));
}

// Version is the seventh line and allows ASCII only; the game on the eighth keeps bytes from 128
// up, so UTF-8 titles survive.
void netplay_lan_join_version(const char* text, char* buf, uint32_t size) { join_line(text, 6, false, buf, size); }
void netplay_lan_join_game(const char* text, char* buf, uint32_t size) { join_line(text, 7, true, buf, size); }

// An empty or null version counts as "dev", so two unnamed builds match each other.
int netplay_lan_version_ok(const char* ours, const char* theirs) {
  std::string a = trim(ours), b = trim(theirs);
  if (a.empty()) a = "dev";
  if (b.empty()) b = "dev";
  return a == b;
}

// Unlike versions, two empty games do not match, since an unknown game cannot be confirmed as the
// same.
int netplay_lan_game_ok(const char* ours, const char* theirs) {
  const std::string a = trim(ours), b = trim(theirs);
  return !a.empty() && a == b;
}

// Returns the chosen transport, or -1 when none is possible. The order of tests is the priority:
// with transport 1 and f6 set the result is 1, but f3 or f4 turns it into 0 or -1 depending on f5.
int psx_transport_decide(uint32_t transport, int f1, int f2, int f3, int f4, int f5, int f6) {
  if (f1) return f6 && transport != 2 ? 2 : -1;
  if (f2 || transport == 2) return 0;
  if (f3 || f4) return f5 ? 0 : -1;
  return f6 && transport == 1 ? 1 : 0;
}

// Gives every seat its own slot from 1 to slot_count - 1 and requires all of those to be filled;
// slot 0 is never assigned. With zero_based, three slots and seats {1,0}, out_map is {2,1}. On
// failure it returns -1, and out_map may be partly written.
int psx_ice_hub_map_seats(const int32_t* slot_ids, int match_by_id, int slot_count, int zero_based,
                          const int32_t* seats, int seat_count, int32_t* out_map, int* out_error) {
  if (out_error) *out_error = 0;
  const auto fail = [&](int e) {
    if (out_error) *out_error = e;
    return -1;
  };
  // The limit of 32 slots also keeps indexes inside the taken array.
  if (!seats || !out_map || seat_count < 1 || seat_count > 8 || slot_count < 2 || slot_count > 32 ||
      (match_by_id && !slot_ids))
    return fail(1);
  bool taken[32] = {};
  for (int i = 0; i < seat_count; ++i) {
    const int32_t v = seats[i];
    if (v < 0) return fail(2);
    for (int j = 0; j < i; ++j)
      if (seats[j] == v) return fail(3);
    int slot = -1;
    if (match_by_id) {
      // The first matching id wins. If an id is listed twice, its second slot stays empty and the
      // final check reports error 4.
      for (int k = 1; k < slot_count && slot < 0; ++k)
        if (slot_ids[k] == v) slot = k;
      if (slot < 0) return fail(2);
    } else {
      // Widened to 64 bits so that adding 1 to the largest 32-bit seat cannot overflow.
      const int64_t s = int64_t(v) + (zero_based ? 1 : 0);
      if (s < 1 || s > slot_count - 1) return fail(2);
      slot = int(s);
    }
    if (taken[slot]) return fail(3);
    taken[slot] = true;
    out_map[i] = slot;
  }
  for (int k = 1; k < slot_count; ++k)
    if (!taken[k]) return fail(4);
  return 0;
}

// Texts for the codes that the mapping function stores in out_error.
const char* psx_ice_hub_map_error_text(int code) {
  switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
  }
}
