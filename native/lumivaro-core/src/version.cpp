/*
 * Supplies the product version as a string literal with static storage.
 */
#include "lumivaro/version.h"

namespace lumivaro {

std::string_view version() { return "0.3.0-alpha.1"; }

}  // namespace lumivaro
