#pragma once

#include <string_view>

namespace lumivaro {

// Product version shared by the host and its diagnostic answers.
std::string_view version();

}  // namespace lumivaro
