#pragma once
// libcurl's process-wide state, shared by the mail transport and the HTTP client.
#include <filesystem>
#include <optional>

namespace moravel::net {

// libcurl's process-wide set-up, done once (thread-safe).
void curl_global_setup();

// The CA bundle the TLS settings trust, found on first use and kept; nullopt
// when none is readable (the next call looks again), in which case libcurl's
// built-in trust store serves.
std::optional<std::filesystem::path> default_ca_bundle();

}  // namespace moravel::net
