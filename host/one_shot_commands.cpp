/*
 * Runs two command-line checks, each printing its report, flushing stdout and returning a
 * process-style result where 0 is a pass. The plug-in audit finds its own option in argv and
 * compares manifests with the registered plug-ins; the disc check fills the launcher's globals and
 * runs the launcher's verification on one disc.
 */
#include "host/one_shot_commands.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/disc_validation.h"
#include "host/host_main.h"
#include "host/launcher_block.h"
#include "mods/mod_plugins.h"

int one_shot_audit_mod_plugins(int argc, char** argv) {
  int at = 1;
  while (at < argc && std::strcmp(argv[at], "--audit-mod-plugins") != 0) ++at;
  // -1 tells the caller that the option was not given, as distinct from a failed audit.
  if (at >= argc) return -1;
  std::vector<std::filesystem::path> roots;
  for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) roots.emplace_back(argv[i]);
  const TessivaneV4::ModPluginAudit audit = TessivaneV4::mod_audit_registered_plugins(roots);
  const std::vector<std::string> registered = TessivaneV4::mod_registered_plugin_ids();
  std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
              static_cast<size_t>(audit.manifests), audit.declared.size(), registered.size());
  for (const std::string& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
  for (const std::string& id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
  // An audit with no directories fails, so an option given without arguments cannot pass by
  // finding nothing.
  const bool pass = !roots.empty() && audit.errors.empty() && audit.undeclared.empty();
  std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
  std::fflush(stdout);
  return pass ? 0 : 1;
}

int one_shot_launcher_disc_check(const LauncherDiscCheckInputs& in, const char* argv0) {
  // ae_disc_verify is passed only the path and the result struct, so the expected values are put
  // in these globals before it runs.
  g_lnch_expected_serial = in.expected_serial;
  g_lnch_expected_crc = in.crc;
  g_lnch_has_crc = in.has_crc;
  g_lnch_argv0 = argv0 ? argv0 : "";
  const std::string disc = in.disc.empty() ? std::string() : normalize_disc_path_for_launch(in.disc);
  // Zeroed so that the report line prints defined values even when the verification fills in
  // nothing.
  KeshLauncherCDiscVerify v{};
  const int ok = ae_disc_verify(disc.c_str(), &v);
  std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
              in.expected_serial.c_str(), v.serial, v.verdict, v.expected_disc, v.restart_requested, in.has_crc ? 1 : 0,
              in.config_path.c_str());
  std::fflush(stdout);
  // A verdict of 1 is not enough: the call must succeed, the disc must be the expected one and no
  // restart may be requested.
  return ok && v.verdict == 1 && v.expected_disc != 0 && v.restart_requested == 0 ? 0 : 1;
}
