#pragma once
#include <cstdint>

namespace moravel {

// A callback id of MoravelApp::schedule_root_after.
using AfterId = std::uint64_t;

}  // namespace moravel
