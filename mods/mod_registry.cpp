// The process-wide tables compiled-in plug-ins and built-in resolvers register into at start-up,
// before any plan is resolved.
#include "mods/mod_packages.h"

namespace TessivaneV4 {

namespace {

struct RegisteredPlugin {
  bool function_override_marker = false;
  bool empty() const { return !function_override_marker; }
};

std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> table;
  return table;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolver> table;
  return table;
}

}  // namespace

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
  if (!valid_id(id) || !resolver) return false;
  return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

const ModBuiltinResolver* mod_builtin_resolver(const std::string& id) {
  const auto it = builtin_resolvers().find(id);
  return it == builtin_resolvers().end() ? nullptr : &it->second;
}

bool mod_register_function_override_marker(const std::string& id) {
  if (!valid_id(id)) return false;
  RegisteredPlugin& record = registered_plugins()[id];
  if (record.function_override_marker) return false;
  record.function_override_marker = true;
  return true;
}

bool mod_plugin_registered(const std::string& id) {
  const auto it = registered_plugins().find(id);
  return it != registered_plugins().end() && !it->second.empty();
}

}  // namespace TessivaneV4
