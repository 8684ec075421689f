// The setup host's per-game configuration: the one constant record that ties the game-independent
// setup host to this game (its name, environment variables, project layout, build target and product
// name). Every text may be absent or empty; the setup host then takes its default.
#pragma once

struct CodegenHostConfig {
  const char* display_name;      // the game's name in the launcher and reports ("Game")
  const char* project_root_env;  // variable naming the project root ("TESSIVANE_PROJECT_ROOT")
  const char* build_dir_env;     // variable naming the build folder ("TESSIVANE_BUILD_DIR")
  const char* force_setup_env;   // variable forcing the setup wizard ("TESSIVANE_FORCE_SETUP")
  const char* cli_relpath;       // generator script under the root ("tessivane/tessivane_cli.py")
  const char* marker_relpath;    // project marker under a candidate root ("game.toml")
  const char* config_relpath;    // game configuration handed to the generator ("game.toml")
  const char* dispatch_relpath;  // the boot executable's dispatch file; present means sources exist
  const char* build_dir_name;    // preferred build folder under the root
  const char* cmake_target;      // build target; required
  const char* exe_basename;      // product executable name; required
  const char* help_rebuild;      // setup action help when the build folder is resolved
  const char* help_helper;       // help for a quit-and-rebuild-through-a-helper flow (not shown)
  const char* help_manual;       // setup action help when the build folder cannot be resolved
};

// This build's configuration.
extern const CodegenHostConfig kCodegenConfig;
