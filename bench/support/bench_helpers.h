#pragma once
// Timing and set-up pieces the bench programs share.
#include <chrono>
#include <filesystem>
#include <string>

namespace moravel::bench {

// Wall time of one call, in milliseconds.
template <class Fn>
double time_ms(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The device of the seeded session: an app's settings file names it, or the
// app's heartbeat is answered as a session taken over on another device.
inline constexpr const char* SEEDED_DEVICE_ID = "dev";

// An approved administrator "bench@x.com" with a session of two hours on
// SEEDED_DEVICE_ID in the store at `db`; returns the session token to send.
std::string seed_session(const std::filesystem::path& db);

}  // namespace moravel::bench
