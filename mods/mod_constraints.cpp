// Constraints among the options and features of one package.
#include "mods/mod_packages.h"

namespace TessivaneV4 {

namespace {

// An option's label within the constraint's feature (even an empty one), else its id.
std::string mod_option_display(const ModPackage& package, const std::string& feature, const std::string& option) {
  const ModOption* o = find_option(package, feature, option);
  return o ? o->label : option;
}

}  // namespace

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueSource& value,
                          std::string* error) {
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  const bool nondecreasing = constraint.direction == ModOrderDirection::nondecreasing;
  for (size_t i = 1; i < constraint.options.size(); ++i) {
    const std::string& earlier = constraint.options[i - 1];
    const std::string& later = constraint.options[i];
    int64_t a = 0, b = 0;
    if (!parse_canonical_int64(value(earlier), &a) || !parse_canonical_int64(value(later), &b)) {
      if (error) *error = "constraint references a non-integer value";
      return false;
    }
    if (nondecreasing ? b >= a : b <= a) continue;
    if (error)
      *error = mod_option_display(package, constraint.feature, earlier) +
               (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
               mod_option_display(package, constraint.feature, later);
    return false;
  }
  return true;
}

}  // namespace TessivaneV4
