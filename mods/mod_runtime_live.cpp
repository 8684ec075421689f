// The live option overrides: a value set while the game runs wins over the committed plan's until
// the next plan installation, initialisation or netplay clear.
#include "mods/mod_hook_tables.h"

namespace TessivaneV4 {

std::map<std::string, std::string>& live_option_values() {
  static std::map<std::string, std::string> table;
  return table;
}

void reset_live_option_overrides() { live_option_values().clear(); }

std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option) {
  return package + '\x1F' + feature + '\x1F' + option;
}

}  // namespace TessivaneV4
