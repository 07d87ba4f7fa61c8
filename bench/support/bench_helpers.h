#pragma once
// Timing and set-up pieces the bench programs share.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/record.h"

namespace moravel::store {
class Connection;
}

namespace moravel::bench {

// Wall time of one call, in milliseconds.
template <class Fn>
double time_ms(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The middle of several rounds' times (the upper middle of an even count).
double median_of(std::vector<double> values);

// Prints a figure against its target as "holds" or "DOES NOT HOLD"; false when
// it does not hold (the bench's verdict gathers them).
bool verdict(const std::string& what, double figure, double target, const char* unit = "x");
// Ends the bench at once with why a step failed: the app's and servers'
// threads still run, so no static destructor runs either.
[[noreturn]] void fail_bench(const char* bench, const std::string& why);
// MORAVEL_BENCH_PARTS (say "page" or "import,data") runs only the named parts,
// for a profile of one; unset or empty runs them all.
bool wants_part(const char* name);

// The device of the seeded session: an app's settings file names it, or the
// app's heartbeat is answered as a session taken over on another device.
inline constexpr const char* SEEDED_DEVICE_ID = "dev";

// An approved administrator "bench@x.com" with a session of two hours on
// SEEDED_DEVICE_ID in the store at `db`; returns the session token to send.
std::string seed_session(const std::filesystem::path& db);

// Stores purchase-order versions (id, record) as a save leaves them: the
// version row with its raw record and signature, its line items, and the
// style summaries.
void insert_purchase_order_versions(store::Connection& conn, const std::vector<std::pair<int, Record>>& versions);

}  // namespace moravel::bench
