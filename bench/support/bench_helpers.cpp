/*
 * Judges bench figures, picks the parts to run and seeds the store by direct SQL. seed_session
 * opens its own transaction on a database path, while insert_purchase_order_versions writes
 * through the connection it is handed, so its caller decides the transaction. verdict hands its
 * result back for the caller to gather, but fail_bench ends the process with status 2.
 */
#include "bench_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/ids.h"
#include "core/timeutil.h"
#include "store/accounts.h"
#include "core/json_text.h"
#include "store/connection.h"
#include "store/purchase_orders.h"

namespace fs = std::filesystem;

namespace moravel::bench {

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    // Only the middle element needs its sorted place: 4, 1, 3, 2 puts 3 at index 2. The values are
    // a copy, so the caller's order stays.
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

bool verdict(const std::string& what, double figure, double target, const char* unit) {
    // A figure equal to its target holds; a NaN does not, since the comparison is false.
    const bool holds = figure <= target;
    std::printf("  %-66s %8.2f%s  (target <= %.2f%s)  %s\n", what.c_str(), figure, unit, target, unit,
                holds ? "holds" : "DOES NOT HOLD");
    return holds;
}

bool wants_part(const char* name) {
    const char* only = std::getenv("MORAVEL_BENCH_PARTS");
    // A substring match, so any separator works, and "import" also runs a part named "port".
    return !only || !*only || std::string(only).find(name) != std::string::npos;
}

void fail_bench(const char* bench, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
    // _Exit need not flush stdio buffers, so verdicts already printed to a pipe could be lost
    // without this.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(2);
}

std::string seed_session(const fs::path& db) {
    std::string token = new_url_token(32);
    auto expires = format_local_time(std::chrono::system_clock::now() + std::chrono::hours(2), "%Y-%m-%d %H:%M:%S");
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@x.com", "x", "admin", "approved"});
        // The row takes the token's digest; the caller gets the plain token from the return value.
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@x.com", SEEDED_DEVICE_ID, store::session_token_digest(token), expires});
    });
    return token;
}

void insert_purchase_order_versions(store::Connection& conn, const std::vector<std::pair<int, Record>>& versions) {
    std::vector<store::Params> orders, lines;
    for (const auto& [id, record] : versions) {
        // A record without items adds no line rows, and a missing field becomes empty text.
        for (const auto& item : record.value("items", Json::array()))
            lines.push_back({id, item.value("mfg_style", ""), item.value("mfg_color", ""), item.value("size_desc", ""),
                             item.value("description", ""), item.value("total_units", "")});
        orders.push_back({id, record.value("po_number", ""), record.value("po_date", ""), record.value("po_time", ""),
                          record.value("simple_domestic_pt", ""), record.value("vendor_name", ""),
                          record.value("total_cost", ""), record.value("total_qty", ""), record.value("source_pdf", ""),
                          dump_json(record, true), store::purchase_order_signature_key(record)});
    }
    // Values bind by position, so this column list and the pushes above must change together.
    // Versions go in before the lines that carry their id.
    conn.executemany("INSERT INTO purchase_orders (id, po_number, po_date, po_time, simple_domestic_pt, vendor_name, "
                     "total_cost, total_qty, source_pdf, raw_json, duplicate_signature) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     orders);
    conn.executemany("INSERT INTO purchase_order_items (purchase_order_id, mfg_style, mfg_color, size_desc, "
                     "description, total_units) VALUES (?, ?, ?, ?, ?, ?)",
                     lines);
    // Every save stores its version's style summary; rows put in by hand get theirs here.
    store::fill_purchase_order_style_summaries(conn);
}

}  // namespace moravel::bench
