#include "bench_helpers.h"

#include "core/ids.h"
#include "core/timeutil.h"
#include "store/accounts.h"
#include "store/connection.h"

namespace fs = std::filesystem;

namespace moravel::bench {

std::string seed_session(const fs::path& db) {
    std::string token = new_url_token(32);
    auto expires = format_local_time(std::chrono::system_clock::now() + std::chrono::hours(2), "%Y-%m-%d %H:%M:%S");
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"bench@x.com", "x", "admin", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"bench@x.com", SEEDED_DEVICE_ID, store::session_token_digest(token), expires});
    });
    return token;
}

}  // namespace moravel::bench
