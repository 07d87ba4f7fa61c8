/*
 * Keeps accounts, their device sessions, wrong-password counts and password reset tokens in the
 * database. Functions that take a path open a transaction themselves; those that take a Connection
 * work inside the caller's. E-mails are normalised before they serve as keys, because the lookups
 * compare them exactly. An account signs in only while it is active and approved, and changes that
 * take this away also end its session row. Session and reset tokens are stored as digests, so the
 * plain token exists only in the result of the call that made it and with its holder.
 */
#include "store/accounts.h"

#include "core/identity.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/permissions_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace fs = std::filesystem;

namespace moravel::store {

namespace {

// Forms the first field of a stored hash. verify_password() refuses a hash with another name
// there, so changing this text would shut out the accounts already stored.
constexpr const char* HASH_ALGORITHM = "pbkdf2_sha256";
// Used for new salts only, giving 32 hex characters. Verification takes the salt from the stored
// hash, so older hashes do not depend on this number.
constexpr std::size_t SALT_BYTES = 16;
// The full output of SHA-256. Another size would make the recomputed text differ in length from
// hashes already stored, and their passwords would no longer verify.
constexpr std::size_t DIGEST_BYTES = 32;

// user_record() reads these columns by name, apart from password_hash. A field added there must be
// added here, to the qualified list below and to the column list in list_users_page().
constexpr const char* USER_COLUMNS =
    "id, email, password_hash, display_name, role, is_active, approval_status, approved_by, approved_at, "
    "created_at, updated_at, must_change_password";
// The same columns of "users u" beside other tables.
constexpr const char* QUALIFIED_USER_COLUMNS =
    "u.id, u.email, u.password_hash, u.display_name, u.role, u.is_active, u.approval_status, u.approved_by, "
    "u.approved_at, u.created_at, u.updated_at, u.must_change_password";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The marker for a character that is no hex digit; it must be tested before two digits are
    // combined.
    return -1;
}

// Takes two digits for each byte, the high one first: "4f" gives 4 * 16 + 15 = 79. An odd length
// or a foreign character fails the whole text, while an empty text gives an empty result and no
// failure.
std::optional<std::string> decode_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

std::optional<int> parse_iterations(std::string_view text) {
    // Ten digits are enough for INT_MAX (2147483647) and stay far below the limit of long long, so
    // the loop cannot overflow and the range can be tested once after it.
    if (text.empty() || text.size() > 10) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Zero is refused because PBKDF2 needs at least one round.
    if (value <= 0 || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// The same password, salt and count give the same text again, which is what verify_password()
// relies on. The count must be positive: hash_password() tests it directly, verify_password()
// through parse_iterations().
std::string pbkdf2_hex(std::string_view password, std::string_view salt, int iterations) {
    unsigned char digest[DIGEST_BYTES];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof digest, digest) != 1)
        throw AppError("The password hash could not be computed.");
    return to_hex(digest, sizeof digest);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so the time does not
    // tell how much matched. It needs equal lengths, hence the test before it.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string text_of(const CompatRow& row, std::string_view column) { return row.text(column); }

std::int64_t integer_of(const CompatRow& row, std::string_view column) {
    const Json& value = row[column];
    if (value.is_number()) return value.get<std::int64_t>();
    // A value that cannot be read as a number counts as 0, so an unreadable is_active means the
    // account is not active.
    return static_cast<std::int64_t>(json_number(value).value_or(0.0));
}

// Leaves out password_hash, so the record can be handed on without it, and folds both flags to 0
// or 1.
UserRecord user_record(const CompatRow& row) {
    return UserRecord{
        {"id", integer_of(row, "id")},
        {"email", text_of(row, "email")},
        {"display_name", text_of(row, "display_name")},
        {"role", text_of(row, "role")},
        {"is_active", integer_of(row, "is_active") ? 1 : 0},
        {"approval_status", text_of(row, "approval_status")},
        {"approved_by", text_of(row, "approved_by")},
        {"approved_at", text_of(row, "approved_at")},
        {"created_at", text_of(row, "created_at")},
        {"updated_at", text_of(row, "updated_at")},
        {"must_change_password", integer_of(row, "must_change_password") ? 1 : 0},
    };
}

// Compares the e-mail exactly as passed, so the caller must normalise it first; an empty one finds
// nothing without asking the database.
std::optional<CompatRow> find_user(Connection& conn, const std::string& email) {
    if (email.empty()) return std::nullopt;
    return conn.execute(std::string("SELECT ") + USER_COLUMNS + " FROM users WHERE email = ?", {email}).fetchone();
}

// The stored approval status as the sign-in reads it: empty counts as approved.
std::string effective_approval(const CompatRow& row) {
    // Trimmed and lowered, so " Approved " in the column reads as "approved".
    std::string status = to_lower_ascii(trim(text_of(row, "approval_status")));
    return status.empty() ? "approved" : status;
}

bool may_sign_in(const CompatRow& row) {
    // Both halves are needed: a deactivated account stays out though approved, and a pending one
    // stays out though active.
    return integer_of(row, "is_active") == 1 && effective_approval(row) == "approved";
}

std::string require_email(std::string_view email) {
    std::string normalized = normalize_email(email);
    if (normalized.empty()) throw AccountError("Email is required.");
    return normalized;
}

CompatRow require_user(Connection& conn, const std::string& email) {
    auto row = find_user(conn, email);
    if (!row) throw AccountError("Account not found.");
    return *row;
}

// Runs on the connection that made the change, so it sees the uncommitted row together with the
// time stamps the database filled in.
UserRecord reread_user(Connection& conn, const std::string& email) { return user_record(require_user(conn, email)); }

// Session times are local "%Y-%m-%d %H:%M:%S" text; PostgreSQL hands the
// time-stamp columns back with an offset, so compare the first 19 characters.
std::string session_time_key(std::string_view text) {
    // Cutting at 19 drops fractions and offset, and a 'T' between date and time becomes a space.
    // The fields have fixed widths from year down to second, so comparing the texts compares the
    // times. An empty text sorts before all others, so a session without an expiry counts as over.
    std::string key(text.substr(0, 19));
    if (key.size() > 10 && key[10] == 'T') key[10] = ' ';
    return key;
}

// An ISO 8601 date or date-time as a point in time; UTC without an offset.
std::optional<std::chrono::system_clock::time_point> parse_iso_time(std::string_view raw) {
    std::string text = trim(raw);
    // Reads exactly `count` digits at `pos` and gives nothing when the text is too short or holds
    // another character. Its success therefore also proves that the text reaches at least to pos +
    // count.
    auto digits = [&](std::size_t pos, std::size_t count) -> std::optional<int> {
        if (pos + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = pos; i < pos + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    // The digits are tested before the dashes: a day found at position 8 proves ten characters, so
    // text[4] and text[7] exist.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
    // Refuses days the calendar does not have, such as 30 February.
    if (!date.ok()) return std::nullopt;
    int hour = 0, minute = 0, second = 0, offset_minutes = 0;
    // Position 10 is just past the date. When the text ends there, the time stays at midnight UTC.
    std::size_t pos = 10;
    if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
        // Minutes found at pos + 4 prove that the colon's place at pos + 3 exists. Separator,
        // hour, colon and minute are six characters, hence the step of 6 below.
        auto h = digits(pos + 1, 2), m = digits(pos + 4, 2);
        if (!h || !m || text[pos + 3] != ':' || *h > 23 || *m > 59) return std::nullopt;
        hour = *h;
        minute = *m;
        pos += 6;
        if (pos < text.size() && text[pos] == ':') {
            auto s = digits(pos + 1, 2);
            if (!s || *s > 59) return std::nullopt;
            second = *s;
            pos += 3;
            // A fraction is accepted only after seconds and needs at least one digit. Its value is
            // dropped, so 09:30:15.9 counts as 09:30:15.
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                ++pos;
                std::size_t start = pos;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
                if (pos == start) return std::nullopt;
            }
        }
        if (pos < text.size()) {
            if (text[pos] == 'Z' || text[pos] == 'z') {
                ++pos;
            } else if (text[pos] == '+' || text[pos] == '-') {
                int sign = text[pos] == '-' ? -1 : 1;
                auto oh = digits(pos + 1, 2);
                if (!oh) return std::nullopt;
                pos += 3;
                int om = 0;
                if (pos < text.size()) {
                    // The colon and the minutes are optional, so "+02", "+0230" and "+02:30" are
                    // all read; the last two give 2 * 60 + 30 = 150 minutes.
                    if (text[pos] == ':') ++pos;
                    auto m2 = digits(pos, 2);
                    if (!m2) return std::nullopt;
                    om = *m2;
                    pos += 2;
                }
                // The sign covers hours and minutes together: "-02:30" is -150, not -120 + 30.
                offset_minutes = sign * (*oh * 60 + om);
            }
            // Text left over after the offset makes the whole value unreadable instead of being
            // ignored.
            if (pos != text.size()) return std::nullopt;
        }
    }
    // The offset is subtracted to reach UTC: 09:00 at +02:00 is 07:00 UTC, and 09:00 at -02:00 is
    // 11:00 UTC.
    auto when = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                std::chrono::seconds(second) - std::chrono::minutes(offset_minutes);
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(when);
}

constexpr const char* POSTGRES_NO_EXPIRY = "infinity";

// Gives an empty text for "no expiry" on both databases, so callers need one test only and do not
// meet the PostgreSQL word.
std::string stored_expiry(const CompatRow& row) {
    std::string expiry = trim(row.text("expires_at"));
    return expiry == POSTGRES_NO_EXPIRY ? std::string() : expiry;
}

// Reset tokens are kept as their digest, so a reader of the store cannot use them.
std::string reset_token_digest(std::string_view token) { return sha256_hex(token); }

void require_new_password(std::string_view password) {
    // Only an empty password is refused; spaces are not trimmed and count as part of it.
    if (password.empty()) throw AccountError("New password is required.");
}

// Ends the running session of the account, except the one with the kept digest.
void end_sessions_of(Connection& conn, const std::string& email, const std::string& keep_digest = {}) {
    // The expiry is moved to now along with ended_at, so a reader that looks at either column
    // finds the session over. Rows that already have an end keep their first end time.
    std::string now = now_local_text();
    // The kept value must be the digest and not the plain token, because it is compared with the
    // stored session_token. COALESCE makes NULL and an empty ended_at both mean "still running".
    if (keep_digest.empty())
        conn.execute("UPDATE user_sessions SET ended_at = ?, expires_at = ? WHERE email = ? AND COALESCE(ended_at, '') = ''",
                     {now, now, email});
    else
        conn.execute("UPDATE user_sessions SET ended_at = ?, expires_at = ? "
                     "WHERE email = ? AND COALESCE(ended_at, '') = '' AND session_token <> ?",
                     {now, now, email, keep_digest});
}

bool signs_in(const CompatRow& row) { return may_sign_in(row); }

}  // namespace

// ---------------------------------------------------------------- passwords

std::string hash_password(std::string_view password, std::string_view salt_hex, int iterations) {
    std::string salt_text(salt_hex);
    if (salt_text.empty()) {
        // A fresh random salt gives two accounts with the same password different hashes. A caller
        // that passes a salt gets a repeatable result instead.
        auto bytes = secure_random_bytes(SALT_BYTES);
        salt_text = to_hex(bytes.data(), bytes.size());
    }
    auto salt = decode_hex(salt_text);
    if (!salt) throw AppError("The password salt must be hexadecimal.");
    if (iterations <= 0) throw AppError("The iteration count must be positive.");
    // Count and salt travel with the digest, so verification needs nothing but this text. With
    // 1000 rounds it starts pbkdf2_sha256$1000$, followed by the salt, another $ and 64 hex
    // characters.
    return std::string(HASH_ALGORITHM) + "$" + std::to_string(iterations) + "$" + salt_text + "$" +
           pbkdf2_hex(password, *salt, iterations);
}

bool verify_password(std::string_view password, std::string_view stored_hash) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Cuts at the first three '$' and leaves the rest as the fourth field. Fewer separators mean
    // the text is no hash; an extra one stays in the digest field and makes the final comparison
    // fail.
    for (int i = 0; i < 3; ++i) {
        std::size_t sep = stored_hash.find('$', start);
        if (sep == std::string_view::npos) return false;
        fields.push_back(stored_hash.substr(start, sep - start));
        start = sep + 1;
    }
    fields.push_back(stored_hash.substr(start));
    if (fields[0] != HASH_ALGORITHM) return false;
    auto iterations = parse_iterations(fields[1]);
    auto salt = decode_hex(fields[2]);
    if (!iterations || !salt) return false;
    // Count and salt are copied as they were stored and not formatted anew, so leading zeros or
    // upper-case hex digits there cannot cause a mismatch. Only the digest is really put to the
    // test.
    std::string recomputed = std::string(HASH_ALGORITHM) + "$" + std::string(fields[1]) + "$" +
                             std::string(fields[2]) + "$" + pbkdf2_hex(password, *salt, *iterations);
    return equal_constant_time(recomputed, stored_hash);
}

// ---------------------------------------------------------------- accounts

std::optional<Record> get_user_by_email(const fs::path& db_path, std::string_view email) {
    std::string normalized = normalize_email(email);
    if (normalized.empty()) return std::nullopt;
    return with_transaction(db_path, Access::Read, [&](Connection& conn) -> std::optional<Record> {
        auto row = find_user(conn, normalized);
        if (!row) return std::nullopt;
        // Gives the whole row, password_hash included, unlike the functions that return a
        // UserRecord. Callers must take care where they pass it on.
        return row->to_record();
    });
}

UserRecord register_user(const fs::path& db_path, std::string_view email, std::string_view password,
                         std::string_view display_name, std::string_view role) {
    std::string normalized = require_email(email);
    if (password.empty()) throw AccountError("Password is required.");
    std::string clean_role = to_lower_ascii(trim(role));
    if (clean_role.empty()) clean_role = "user";
    // Hashed before the transaction opens: PBKDF2 is slow on purpose and would otherwise hold the
    // transaction for that time.
    std::string hash = hash_password(password);
    return with_transaction(db_path, [&](Connection& conn) {
        if (find_user(conn, normalized)) throw AccountError("This email is already registered.");
        // Starts inactive and pending, so a self-registered account cannot sign in until an
        // approval sets both columns.
        conn.execute(
            "INSERT INTO users (email, password_hash, display_name, role, is_active, approval_status, approved_by, "
            "approved_at, created_at, updated_at) VALUES (?, ?, ?, ?, 0, 'pending', '', NULL, CURRENT_TIMESTAMP, "
            "CURRENT_TIMESTAMP)",
            {normalized, hash, trim(display_name), clean_role});
        return reread_user(conn, normalized);
    });
}

std::optional<UserRecord> authenticate_user(const fs::path& db_path, std::string_view email,
                                            std::string_view password) {
    std::string normalized = normalize_email(email);
    if (normalized.empty() || password.empty()) return std::nullopt;
    // The read transaction ends before the slow password check, so no connection waits for it.
    auto row = with_transaction(db_path, Access::Read, [&](Connection& conn) { return find_user(conn, normalized); });
    // Verify against a stand-in when there is no account, so the time taken
    // does not tell which test failed.
    static const std::string stand_in = hash_password("stand-in", "00000000000000000000000000000000");
    // Runs before the account's state is looked at, so a pending or inactive account takes as long
    // as one that may sign in. The three reasons for refusal then give the same empty result.
    bool verified = verify_password(password, row ? text_of(*row, "password_hash") : stand_in);
    if (!row || !may_sign_in(*row) || !verified) return std::nullopt;
    return user_record(*row);
}

UserRecord update_user_password(const fs::path& db_path, std::string_view email, std::string_view new_password,
                                std::string_view keep_session_token, bool given) {
    std::string normalized = require_email(email);
    require_new_password(new_password);
    std::string hash = hash_password(new_password);
    // Turned into a digest to match the stored form. A blank token stays empty, which
    // end_sessions_of() reads as "keep none"; the digest of a blank would be an ordinary text.
    std::string keep = trim(keep_session_token).empty() ? std::string() : session_token_digest(trim(keep_session_token));
    return with_transaction(db_path, [&](Connection& conn) {
        require_user(conn, normalized);
        // `given` sets must_change_password, and a later change without it clears the flag again.
        conn.execute("UPDATE users SET password_hash = ?, must_change_password = ?, updated_at = CURRENT_TIMESTAMP "
                     "WHERE email = ?",
                     {hash, given ? 1 : 0, normalized});
        // Signs out the device that knew the old password, unless its token was passed as the one
        // to keep.
        end_sessions_of(conn, normalized, keep);
        return reread_user(conn, normalized);
    });
}

UserRecord update_user_role(const fs::path& db_path, std::string_view email, std::string_view role,
                            const AccountChangeCheck& check) {
    std::string normalized = require_email(email);
    std::string clean_role = to_lower_ascii(trim(role));
    // A blank role becomes "user"; a role outside the three known ones is refused before a
    // transaction opens.
    if (clean_role.empty()) clean_role = "user";
    if (clean_role != "user" && clean_role != "admin" && clean_role != "moderate") throw AccountError("Invalid role.");
    return with_transaction(db_path, [&](Connection& conn) {
        require_user(conn, normalized);
        conn.execute("UPDATE users SET role = ?, updated_at = CURRENT_TIMESTAMP WHERE email = ?",
                     {clean_role, normalized});
        // Called after the update and on the same connection, so the check judges the accounts as
        // this change leaves them, not as they were.
        if (check) check(conn);
        return reread_user(conn, normalized);
    });
}

UserRecord update_user_active_status(const fs::path& db_path, std::string_view email, bool is_active,
                                     const AccountChangeCheck& check) {
    std::string normalized = require_email(email);
    return with_transaction(db_path, [&](Connection& conn) {
        // Read before the update, because the session rule below needs to know whether the account
        // could sign in until now.
        CompatRow before = require_user(conn, normalized);
        conn.execute("UPDATE users SET is_active = ?, updated_at = CURRENT_TIMESTAMP WHERE email = ?",
                     {is_active ? 1 : 0, normalized});
        // Sessions also end when the account could not sign in before: a row left from an earlier
        // time must not come back to life with the reactivation. An account that could sign in and
        // still can keeps its session.
        if (!is_active || !signs_in(before)) end_sessions_of(conn, normalized);
        if (check) check(conn);
        return reread_user(conn, normalized);
    });
}

UserRecord update_user_approval_status(const fs::path& db_path, std::string_view email,
                                       std::string_view approval_status, std::string_view approved_by,
                                       const AccountChangeCheck& check) {
    std::string normalized = require_email(email);
    std::string status = to_lower_ascii(trim(approval_status));
    if (status.empty()) status = "pending";
    if (status != "pending" && status != "approved" && status != "rejected")
        throw AccountError("Invalid approval status.");
    std::string approver = normalize_email(approved_by);
    return with_transaction(db_path, [&](Connection& conn) {
        CompatRow before = require_user(conn, normalized);
        // Same rule as for the active flag. Approving an account that already signs in leaves its
        // session running; other outcomes end it.
        if (status != "approved" || !signs_in(before)) end_sessions_of(conn, normalized);
        // Approval also activates the account and stamps approved_at. The other two states
        // deactivate it and leave approved_at as it was, but still store who decided in
        // approved_by.
        if (status == "approved") {
            conn.execute("UPDATE users SET approval_status = ?, approved_by = ?, approved_at = CURRENT_TIMESTAMP, "
                         "is_active = 1, updated_at = CURRENT_TIMESTAMP WHERE email = ?",
                         {status, approver, normalized});
        } else {
            conn.execute("UPDATE users SET approval_status = ?, approved_by = ?, is_active = 0, "
                         "updated_at = CURRENT_TIMESTAMP WHERE email = ?",
                         {status, approver, normalized});
        }
        if (check) check(conn);
        return reread_user(conn, normalized);
    });
}

void delete_users(const fs::path& db_path, const std::vector<std::string>& emails, const AccountChangeCheck& check) {
    std::vector<std::string> targets;
    for (const auto& email : emails) {
        std::string normalized = normalize_email(email);
        // Blank addresses are dropped and repeated ones kept once, so two spellings of one account
        // count as one target.
        if (!normalized.empty() && std::find(targets.begin(), targets.end(), normalized) == targets.end())
            targets.push_back(normalized);
    }
    // With nothing left to delete, no transaction is opened and the check does not run.
    if (targets.empty()) return;
    with_transaction(db_path, [&](Connection& conn) {
        for (const auto& email : targets) {
            conn.execute("DELETE FROM permission_user_overrides WHERE email = ?", {email});
            // A deleted account keeps no running session, and no token that a
            // later account of the same address could use.
            conn.execute("DELETE FROM user_sessions WHERE email = ?", {email});
            conn.execute("DELETE FROM password_reset_tokens WHERE email = ?", {email});
            conn.execute("DELETE FROM users WHERE email = ?", {email});
        }
        // Runs once after all targets are gone, so the batch is judged as a whole and not after
        // each account.
        if (check) check(conn);
    });
}

std::vector<UserRecord> sort_user_records(std::vector<UserRecord> users) {
    // Pending accounts come first, then approved ones; rejected and unknown states share the last
    // rank.
    auto status_rank = [](const UserRecord& user) {
        std::string status = to_lower_ascii(trim(user["approval_status"].get<std::string>()));
        return status == "pending" ? 0 : status == "approved" ? 1 : 2;
    };
    auto role_rank = [](const UserRecord& user) {
        std::string role = to_lower_ascii(trim(user["role"].get<std::string>()));
        return role == "admin" ? 0 : role == "moderate" ? 1 : 2;
    };
    // Sorted here so both databases give the same order whatever their collation.
    std::stable_sort(users.begin(), users.end(), [&](const UserRecord& a, const UserRecord& b) {
        // The keys are compared from left to right: a pending plain user (0, 2) comes before an
        // approved admin (1, 0), and the e-mail decides only between equal ranks.
        auto key_a = std::make_tuple(status_rank(a), role_rank(a), a["email"].get<std::string>());
        auto key_b = std::make_tuple(status_rank(b), role_rank(b), b["email"].get<std::string>());
        return key_a < key_b;
    });
    return users;
}

std::vector<UserRecord> list_users(const fs::path& db_path) {
    auto rows = with_transaction(db_path, Access::Read, [](Connection& conn) {
        return conn.execute(std::string("SELECT ") + USER_COLUMNS + " FROM users").fetchall();
    });
    std::vector<UserRecord> users;
    users.reserve(rows.size());
    for (const auto& row : rows) users.push_back(user_record(row));
    return sort_user_records(std::move(users));
}

RecordPage list_users_page(const fs::path& db_path, const Json& after, std::size_t byte_cap, std::size_t max_rows,
                           const std::function<bool(const UserRecord&)>& keep) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        RowPageQuery query;
        query.table = "users";
        // The columns user_record() needs, without password_hash, which a listing has no use for.
        query.columns = "id, email, display_name, role, is_active, approval_status, approved_by, approved_at, "
                        "created_at, updated_at, must_change_password";
        query.key = "id";
        query.sized_columns = {"email", "display_name", "approved_by"};
        RecordPage page;
        Json from = after;
        // Each pass moves on by one page at least, so this ends.
        for (;;) {
            RowPage rows = read_row_page(conn, query, from, byte_cap, max_rows);
            for (const auto& row : rows.rows) {
                UserRecord user = user_record(row);
                // The filter works on rows already read, so a page can hold fewer accounts than
                // max_rows even when more follow.
                if (!keep || keep(user)) page.items.push_back(std::move(user));
            }
            // Points past the last row read and not the last one kept, so rows the filter dropped
            // are not read again on the next call.
            page.next_after = rows.next_after;
            // A page without items would look like the end to a caller, so the loop goes on until
            // something is kept or no rows remain. An empty result therefore means the end.
            if (!page.items.empty() || rows.next_after.is_null()) break;
            from = std::move(rows.next_after);
        }
        return page;
    });
}

bool account_exists(Connection& conn, std::string_view email) {
    return find_user(conn, normalize_email(email)).has_value();
}

void insert_approved_account(Connection& conn, std::string_view email, std::string_view password,
                             std::string_view display_name, std::string_view role, std::string_view approved_by) {
    // Leaves the test for an existing account to the caller, and stores display name and role as
    // given. The password is hashed here, so the caller's transaction stays open for that time.
    conn.execute(
        "INSERT INTO users (email, password_hash, display_name, role, is_active, approval_status, approved_by, "
        "approved_at, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 'approved', ?, CURRENT_TIMESTAMP, "
        "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
        {normalize_email(email), hash_password(password), std::string(display_name), std::string(role),
         normalize_email(approved_by)});
}

std::optional<UserRecord> create_first_admin_user(const fs::path& db_path, std::string_view email,
                                                  std::string_view password, std::string_view display_name) {
    std::string normalized = require_email(email);
    if (password.empty()) throw AccountError("Password is required.");
    return with_transaction(db_path, [&](Connection& conn) -> std::optional<UserRecord> {
        // Counted in the same transaction as the insert below. Inactive and unapproved admins
        // count too, so one of them is enough to refuse another first admin.
        auto admins = conn.execute("SELECT COUNT(*) FROM users WHERE LOWER(TRIM(role)) = 'admin'").fetchone();
        // An empty result says that an admin exists already and nothing was written; a taken
        // e-mail is an error instead.
        if (admins && json_number((*admins)[0]).value_or(0) > 0) return std::nullopt;
        if (find_user(conn, normalized)) throw AccountError("This email is already registered.");
        // The account is entered as its own approver, as no other admin exists to name.
        insert_approved_account(conn, normalized, password, trim(display_name), "admin", normalized);
        return reread_user(conn, normalized);
    });
}

// ---------------------------------------------------------------- administration in one transaction

std::optional<UserRecord> read_user(Connection& conn, std::string_view email) {
    auto row = find_user(conn, normalize_email(email));
    if (!row) return std::nullopt;
    return user_record(*row);
}

std::optional<AccountWithPermissions> read_user_with_permissions(Connection& conn, std::string_view email) {
    const std::string key = normalize_email(email);
    if (key.empty()) return std::nullopt;
    // The role's row by the role as normalize_role reads it (the statement says
    // which it joined), the override by its e-mail as the permission store matches it.
    auto row = conn.execute(std::string("SELECT ") + QUALIFIED_USER_COLUMNS +
                                ", CASE WHEN LOWER(TRIM(u.role)) IN ('admin', 'moderate') THEN LOWER(TRIM(u.role)) "
                                "ELSE 'user' END AS role_key, r.role AS role_row, r.modules_json AS role_modules, "
                                "r.actions_json AS role_actions, o.email AS override_email, "
                                "o.role_hint AS override_role_hint, o.modules_json AS override_modules, "
                                "o.actions_json AS override_actions FROM users u "
                                "LEFT JOIN permission_role_defaults r ON r.role = CASE WHEN LOWER(TRIM(u.role)) IN "
                                "('admin', 'moderate') THEN LOWER(TRIM(u.role)) ELSE 'user' END "
                                "LEFT JOIN permission_user_overrides o ON LOWER(TRIM(o.email)) = ? "
                                "WHERE u.email = ?",
                            {key, key})
                   .fetchall();
    // Both joins are LEFT joins and keep a user without permission rows, so an empty result can
    // only mean that there is no such account.
    if (row.empty()) return std::nullopt;
    AccountWithPermissions found{user_record(row.front()), {}};
    const std::string role = normalize_role(text_of(row.front(), "role"));
    // Two override rows of one address, or a role SQL folds otherwise: read as the store always does.
    if (row.size() != 1 || text_of(row.front(), "role_key") != role) {
        found.permissions = std::make_shared<const PermissionSettings>(load_account_permission_settings(conn, role, key));
        return found;
    }
    const CompatRow& stored = row.front();
    std::optional<StoredPermissionRow> role_row, override_row;
    // NULL in the joined key means that no row was found. A row that exists with empty texts is
    // still passed on as stored, which is not the same as having none.
    if (!stored["role_row"].is_null())
        role_row = StoredPermissionRow{text_of(stored, "role_modules"), text_of(stored, "role_actions"), ""};
    if (!stored["override_email"].is_null())
        override_row = StoredPermissionRow{text_of(stored, "override_modules"), text_of(stored, "override_actions"),
                                           text_of(stored, "override_role_hint")};
    // Uses the rows the join already brought, so the usual case needs no further query.
    found.permissions = account_permission_settings_of(role, key, role_row, override_row);
    return found;
}

namespace {

// The write itself, given how the account stood before it.
UserRecord write_state_over(Connection& conn, const std::string& email, std::string_view role,
                            std::string_view approval_status, bool is_active, std::string_view approved_by,
                            const std::string& approval_before, bool signed_in_before, bool and_commit) {
    // An empty role or status is refused here, while update_user_role() and
    // update_user_approval_status() replace it with a default: this function writes the full
    // state, so the caller must name both.
    std::string clean_role = to_lower_ascii(trim(role));
    if (clean_role != "user" && clean_role != "admin" && clean_role != "moderate") throw AccountError("Invalid role.");
    std::string status = to_lower_ascii(trim(approval_status));
    if (status != "pending" && status != "approved" && status != "rejected")
        throw AccountError("Invalid approval status.");
    // True only for the step into "approved". Saving an approved account with another role keeps
    // its approver and approval time.
    bool approving = status == "approved" && approval_before != "approved";
    bool status_changed = status != approval_before;
    bool will_sign_in = is_active && status == "approved";
    // Ends the session when the new state cannot sign in, and also when the old one could not, so
    // that an old session row does not revive. It comes before the update, which may be the
    // committing statement.
    if (!will_sign_in || !signed_in_before) end_sessions_of(conn, email);
    // One statement that writes the row and gives it back as stored.
    std::string sql = "UPDATE users SET role = ?, approval_status = ?, is_active = ?, updated_at = CURRENT_TIMESTAMP";
    Params params = {clean_role, status, is_active ? 1 : 0};
    if (approving || status_changed) {
        // A step to "approved" sets approver and time; a step to another status records who took
        // it but leaves approved_at alone.
        sql += approving ? ", approved_by = ?, approved_at = CURRENT_TIMESTAMP" : ", approved_by = ?";
        params.push_back(normalize_email(approved_by));
    }
    sql += std::string(" WHERE email = ? RETURNING ") + USER_COLUMNS;
    // The values must follow the order of the question marks: role, status, active flag, the
    // approver when that part was added, and the e-mail last.
    params.push_back(email);
    auto row = (and_commit ? conn.execute_and_commit(sql, params) : conn.execute(sql, params)).fetchone();
    // RETURNING gives no row when the WHERE matched none, so a missing account shows here without
    // a query of its own.
    if (!row) throw AccountError("Account not found.");
    return user_record(*row);
}

}  // namespace

UserRecord write_account_state(Connection& conn, std::string_view email, std::string_view role,
                               std::string_view approval_status, bool is_active, std::string_view approved_by) {
    std::string normalized = require_email(email);
    CompatRow before = require_user(conn, normalized);
    // Takes the earlier state from the row just read and leaves the commit to the caller's
    // transaction.
    return write_state_over(conn, normalized, role, approval_status, is_active, approved_by, effective_approval(before),
                            signs_in(before), false);
}

UserRecord write_account_state(Connection& conn, const UserRecord& before, std::string_view role,
                               std::string_view approval_status, bool is_active, std::string_view approved_by,
                               bool and_commit) {
    // The passed record replaces a read of the row, which saves a query. It must show the account
    // as it stands now, since the session and approval rules are decided from it.
    std::string normalized = require_email(json_text(before.value("email", Json())));
    std::string approval = to_lower_ascii(trim(json_text(before.value("approval_status", Json()))));
    // Follows effective_approval(): an account without a status counts as approved.
    if (approval.empty()) approval = "approved";
    const Json& active = before.value("is_active", Json());
    // Accepts 1 as well as true, because the flag is a number from user_record() but may be a
    // boolean in a record built elsewhere.
    bool signed_in = (active == Json(1) || active == Json(true)) && approval == "approved";
    return write_state_over(conn, normalized, role, approval_status, is_active, approved_by, approval, signed_in,
                            and_commit);
}

UserRecord insert_approved_account_hash(Connection& conn, std::string_view email, std::string_view password_hash,
                                        std::string_view display_name, std::string_view role,
                                        std::string_view approved_by, bool given) {
    // Takes a finished hash, so the slow hashing can happen before the caller opens the
    // transaction. The text is stored unchanged and must have the form hash_password() writes, or
    // no password will verify against it.
    std::string normalized = require_email(email);
    if (find_user(conn, normalized)) throw AccountError("This email is already registered.");
    conn.execute(
        "INSERT INTO users (email, password_hash, display_name, role, is_active, approval_status, approved_by, "
        "approved_at, created_at, updated_at, must_change_password) VALUES (?, ?, ?, ?, 1, 'approved', ?, "
        "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, ?)",
        {normalized, std::string(password_hash), trim(display_name), normalize_role(role), normalize_email(approved_by),
         given ? 1 : 0});
    return reread_user(conn, normalized);
}

std::optional<std::string> password_hash_digest(Connection& conn, std::string_view email) {
    auto row = find_user(conn, normalize_email(email));
    if (!row) return std::nullopt;
    // Lets a caller notice that the password was set anew without seeing the hash. With a random
    // salt the value changes even when the same password is set again.
    return sha256_hex(text_of(*row, "password_hash"));
}

// ---------------------------------------------------------------- device sessions

std::string session_token_digest(std::string_view token) { return sha256_hex(token); }

// Keeps one number that triggers replace when accounts, sessions or permissions change, so a
// holder of rows read earlier can compare that number instead of reading them again. The
// statements use SQLite's own syntax and tables, so the connection must be an SQLite one.
void ensure_session_rows_stamp(Connection& conn) {
    const std::string table = SESSION_ROWS_STAMP_TABLE;
    // The CHECK on id limits the table to one row, which the triggers update by id = 1.
    conn.execute("CREATE TABLE IF NOT EXISTS " + table + " (id INTEGER PRIMARY KEY CHECK (id = 1), stamp INTEGER NOT NULL)");
    // IGNORE leaves an existing stamp alone, so running this again does not make kept rows look
    // outdated.
    conn.execute("INSERT OR IGNORE INTO " + table + " (id, stamp) VALUES (1, random())");
    // Random, not counted: a file restored from a copy and changed again never
    // comes back to a stamp it once had with other rows.
    const std::string set_stamp = " BEGIN UPDATE " + table + " SET stamp = random() WHERE id = 1; END";
    for (const char* watched : {"users", "user_sessions", "permission_role_defaults", "permission_user_overrides"})
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            // Gives names such as users_insert_stamp. Four tables and three events make twelve
            // triggers, and all but the one for updates of user_sessions have a fixed text.
            const std::string name = std::string(watched) + "_" + to_lower_ascii(event) + "_stamp";
            if (std::string_view(watched) != "user_sessions" || std::string_view(event) != "UPDATE") {
                conn.execute("CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " ON " + watched + set_stamp);
                continue;
            }
            // A heartbeat only moves the expiry later: a session kept with the
            // earlier expiry stays right (it is read again once that passes), so
            // every session of the file is not read afresh after each heartbeat.
            // Any other change, an earlier expiry included, sets a new stamp.
            std::string unchanged;
            // The columns come from the table itself, so one added later is watched too. IS is
            // used in place of = because it counts two NULLs as equal.
            for (const auto& column : conn.table_columns(watched))
                if (column != "last_seen_at" && column != "expires_at")
                    unchanged += " AND NEW." + column + " IS OLD." + column;
            // The stamp stays only if the expiry grew and all other columns but last_seen_at are
            // the same. A NULL expiry can make the comparison NULL; COALESCE turns that into 0 and
            // NOT into true, so the stamp is renewed in doubt.
            const std::string sql = "CREATE TRIGGER " + name + " AFTER UPDATE ON " + watched +
                                    " WHEN NOT COALESCE(NEW.expires_at > OLD.expires_at" + unchanged + ", 0)" + set_stamp;
            // The stored text shows whether the trigger still fits the table's columns. If it
            // does, nothing is written; if not, it must be dropped first, as a trigger cannot be
            // altered in place.
            auto stored = conn.execute("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", {name}).fetchone();
            if (stored && json_text((*stored)[0]) == sql) continue;
            conn.execute("DROP TRIGGER IF EXISTS " + name);
            conn.execute(sql);
        }
}

std::string normalize_device_id(std::string_view device_id) {
    std::string id = trim(device_id);
    // Clients that send no id share this one, so the session rules treat them as the same device.
    return id.empty() ? "unknown-device" : id;
}

std::string user_session_now_text() { return now_local_text(); }

std::string user_session_expiry_text(double ttl_minutes) {
    auto now = std::chrono::system_clock::now();
    // Written as "not greater than zero" so that NaN ends up here as well. The expiry is then the
    // present moment, and the session counts as over at once.
    if (!(ttl_minutes > 0)) return format_local_time(now, TIMESTAMP_FORMAT);
    // Cuts to whole minutes within 1 and ten million: 90.7 gives 90, and 0.5 is floored to 0 and
    // raised to 1. The upper bound keeps the conversion and the sum with the clock in range.
    double minutes = std::max(1.0, std::floor(std::min(ttl_minutes, 1.0e7)));
    return format_local_time(now + std::chrono::minutes(static_cast<long long>(minutes)), TIMESTAMP_FORMAT);
}

UserSession start_user_session(const fs::path& db_path, std::string_view email, std::string_view device_id,
                               std::string_view device_name, std::string_view client_type, bool force_takeover,
                               double ttl_minutes) {
    std::string normalized = require_email(email);
    std::string device = normalize_device_id(device_id);
    // The plain token goes out once, in the returned record; the table gets its digest, so it
    // cannot be read back later.
    std::string token = new_url_token(32);
    std::string kind = to_lower_ascii(trim(client_type));
    if (kind.empty()) kind = "desktop";
    return with_record_transaction(db_path, "user_sessions", normalized, [&](Connection& conn) {
        std::string now = user_session_now_text();
        std::string expires = user_session_expiry_text(ttl_minutes);
        // An e-mail has one session row at most, so this row alone tells whether another device is
        // signed in.
        auto row = conn.execute("SELECT device_id, device_name, client_type, expires_at, ended_at FROM user_sessions "
                                "WHERE email = ?",
                                {normalized})
                       .fetchone();
        if (row) {
            // All three must hold: not ended, not expired and another device. An expiry equal to
            // now counts as expired. The same device may sign in again without a takeover, which
            // replaces its old token.
            bool running_elsewhere = trim(row->text("ended_at")).empty() &&
                                     session_time_key(row->text("expires_at")) > session_time_key(now) &&
                                     row->text("device_id") != device;
            if (running_elsewhere && !force_takeover) {
                // The message names the device by its name, else by its client type, else in
                // general words, so it is not left blank.
                std::string name = trim(row->text("device_name"));
                if (name.empty()) name = trim(row->text("client_type"));
                if (name.empty()) name = "another device";
                throw AccountError("This account is already signed in on " + name + ".");
            }
        }
        // One statement replaces the row, so two racing sign-ins leave the later one.
        conn.execute("INSERT INTO user_sessions (email, device_id, device_name, client_type, session_token, login_at, "
                     "last_seen_at, expires_at, ended_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL) "
                     "ON CONFLICT(email) DO UPDATE SET device_id = excluded.device_id, "
                     "device_name = excluded.device_name, client_type = excluded.client_type, "
                     "session_token = excluded.session_token, login_at = excluded.login_at, "
                     "last_seen_at = excluded.last_seen_at, expires_at = excluded.expires_at, ended_at = NULL",
                     {normalized, device, trim(device_name), kind, session_token_digest(token), now, now, expires});
        return UserSession{{"email", normalized},    {"device_id", device}, {"device_name", trim(device_name)},
                           {"client_type", kind},    {"session_token", token}, {"login_at", now},
                           {"last_seen_at", now},    {"expires_at", expires}};
    });
}

Record heartbeat_user_session(const fs::path& db_path, std::string_view email, std::string_view device_id,
                              std::string_view session_token, double ttl_minutes) {
    std::string normalized = normalize_email(email);
    std::string device = normalize_device_id(device_id);
    std::string token = trim(session_token);
    // Both are needed to find and prove the session; a missing device id is no error, as it was
    // replaced above.
    if (normalized.empty() || token.empty()) throw AccountError("Session is required.");
    return with_record_transaction(db_path, "user_sessions", normalized, [&](Connection& conn) {
        std::string now = user_session_now_text();
        // Counted from now and not added to the old expiry: with 30 minutes, a heartbeat at 10:20
        // moves the end to 10:50, whatever it was before.
        std::string expires = user_session_expiry_text(ttl_minutes);
        auto row = conn.execute("SELECT device_id, session_token, expires_at, ended_at FROM user_sessions "
                                "WHERE email = ?",
                                {normalized})
                       .fetchone();
        if (!row) throw AccountError("Session not found.");
        // After a takeover the row holds the other device's id and token digest, so the earlier
        // device fails here. This test comes before the next two, so only the holder of the token
        // learns whether the session ended or expired.
        if (row->text("device_id") != device ||
            !equal_constant_time(row->text("session_token"), session_token_digest(token)))
            throw AccountError("This account is signed in on another device.");
        if (!trim(row->text("ended_at")).empty()) throw AccountError("Session has ended.");
        // A heartbeat cannot revive a session whose time is up, not even in the second it expires;
        // the user has to sign in again.
        if (!(session_time_key(row->text("expires_at")) > session_time_key(now)))
            throw AccountError("Session has expired.");
        // The WHERE names device and token again, so a row that belongs to another sign-in is not
        // prolonged.
        conn.execute("UPDATE user_sessions SET last_seen_at = ?, expires_at = ? "
                     "WHERE email = ? AND device_id = ? AND session_token = ?",
                     {now, expires, normalized, device, session_token_digest(token)});
        return Record{{"ok", true}, {"email", normalized}, {"device_id", device}, {"expires_at", expires}};
    });
}

void end_user_session(const fs::path& db_path, std::string_view email, std::string_view device_id,
                      std::string_view session_token) {
    std::string normalized = normalize_email(email);
    // Without an e-mail there is nothing to end, and this is no error: signing out does not fail
    // for lack of a session.
    if (normalized.empty()) return;
    std::string device = normalize_device_id(device_id);
    std::string token = trim(session_token);
    with_record_transaction(db_path, "user_sessions", normalized, [&](Connection& conn) {
        std::string now = user_session_now_text();
        // With a token only that very session ends, so a late sign-out from a replaced session
        // leaves its successor running. Without one, the session of this device ends whatever its
        // token is.
        if (!token.empty())
            conn.execute("UPDATE user_sessions SET ended_at = ?, expires_at = ? "
                         "WHERE email = ? AND device_id = ? AND session_token = ?",
                         {now, now, normalized, device, session_token_digest(token)});
        else
            conn.execute("UPDATE user_sessions SET ended_at = ?, expires_at = ? WHERE email = ? AND device_id = ?",
                         {now, now, normalized, device});
    });
}

// ---------------------------------------------------------------- wrong passwords

namespace {
// The wait begins when a pair's count reaches this number: two failures cost nothing, and the
// third brings the first two seconds.
constexpr int FREE_FAILURES = 3;
// The ceiling for the doubling delay, which it reaches at the seventh failure of a pair: 2, 4, 8,
// 16, then 30.
constexpr int MAX_WAIT_SECONDS = 30;
// Counted from the latest failure, so each new one keeps the count alive for another 15 minutes.
constexpr auto FAILURE_MEMORY = std::chrono::minutes(15);
// An address with this many recent failures is trying many accounts: each of
// its pairs has one free failure only.
constexpr int ADDRESS_FLOOD_FAILURES = 10;
// An e-mail is held for every address only while this many addresses fail on it.
constexpr std::size_t MANY_ADDRESSES = 5;
// Addresses an e-mail's count remembers; the oldest go first.
constexpr std::size_t MAX_REMEMBERED_ADDRESSES = 64;

std::int64_t epoch_seconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::int64_t failure_memory_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(FAILURE_MEMORY).count();
}

// Kept among the app settings under a prefix that the server never hands to
// clients, so every server process on the database sees the same counts.
std::string failure_key(const std::string& subject) { return "server.sign_in_failures:" + subject; }

// Address and e-mail together, so failures from one address do not slow the owner of the account
// at another. An unknown address leaves its part empty, and such attempts share one pair for each
// e-mail.
std::string pair_subject(const SignInAttempt& attempt) { return "pair:" + attempt.address + "|" + attempt.email; }

// The subjects an attempt counts against: the pair always, the address and
// the e-mail when known.
std::vector<std::string> failure_subjects(const SignInAttempt& attempt) {
    std::vector<std::string> subjects{pair_subject(attempt)};
    if (!attempt.address.empty()) subjects.push_back("peer:" + attempt.address);
    if (!attempt.email.empty()) subjects.push_back("email:" + attempt.email);
    return subjects;
}

// Times are whole seconds since the epoch. The default has its last failure at 0, far in the past,
// so it does not count as recent and costs no wait.
struct FailureCount {
    std::int64_t failures = 0;
    std::int64_t last = 0;
    Json addresses = Json::object();  // of an e-mail: address -> its last failure
};

FailureCount read_failures(Connection& conn, const std::string& subject) {
    Json stored = get_app_setting(conn, failure_key(subject), Json::object());
    FailureCount count;
    // A missing or unusable setting reads as no failures, so a damaged entry does not keep people
    // out.
    if (!stored.is_object()) return count;
    count.failures = static_cast<std::int64_t>(json_number(stored.value("failures", Json(0))).value_or(0));
    count.last = static_cast<std::int64_t>(json_number(stored.value("last_failure_at", Json(0))).value_or(0));
    if (auto it = stored.find("addresses"); it != stored.end() && it->is_object()) count.addresses = *it;
    return count;
}

// The limit itself still counts: 900 seconds after the last failure the count holds, at 901 it is
// forgotten.
bool recent(const FailureCount& count, std::int64_t now) { return now - count.last <= failure_memory_seconds(); }

// Seconds still to wait after `count`, where the first `free` failures cost
// nothing. Times are whole seconds, so the shortest delay is two: one second
// could read as none.
std::int64_t wait_after(const FailureCount& count, std::int64_t free, std::int64_t now) {
    if (!recent(count, now) || count.failures < free) return 0;
    // Starts at 2 seconds and doubles with each failure past `free`. With free = 3, counts of 3,
    // 4, 5 and 6 give 2, 4, 8 and 16; from 7 on the shift stops at 4, giving 32, which is cut to
    // 30. Limiting the shift also keeps high counts from overflowing.
    std::int64_t delay = std::min<std::int64_t>(MAX_WAIT_SECONDS, 2LL << std::min<std::int64_t>(count.failures - free, 4));
    // Time already passed is taken off: five failures with the last one 3 seconds ago leave 8 - 3
    // = 5. Once the delay is over the result stays at 0.
    return std::max<std::int64_t>(0, count.last + delay - now);
}

// The addresses whose failures on an e-mail are recent, the latest kept when there are too many.
Json recent_addresses(const Json& addresses, std::int64_t now) {
    // The time comes first in the pair, so the descending sort puts the latest failures in front
    // and the cut below removes the oldest.
    std::vector<std::pair<std::int64_t, std::string>> kept;
    for (const auto& [address, at] : addresses.items()) {
        std::int64_t when = static_cast<std::int64_t>(json_number(at).value_or(0));
        // Drops forgotten failures and also times later than now, which a clock that was set back
        // can leave behind.
        if (now - when <= failure_memory_seconds() && when <= now) kept.emplace_back(when, address);
    }
    std::sort(kept.begin(), kept.end(), std::greater<>());
    if (kept.size() > MAX_REMEMBERED_ADDRESSES) kept.resize(MAX_REMEMBERED_ADDRESSES);
    Json out = Json::object();
    for (const auto& [when, address] : kept) out[address] = when;
    return out;
}

}  // namespace

// Only reads the counts. The caller has to hold back the attempt when the result is above 0 and to
// report its outcome through the two functions below.
int sign_in_wait_seconds(const fs::path& db_path, const SignInAttempt& attempt) {
    std::int64_t now = epoch_seconds(std::chrono::system_clock::now());
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        FailureCount address = attempt.address.empty() ? FailureCount{} : read_failures(conn, "peer:" + attempt.address);
        // An attempt without an address has an empty count here and so is not treated as flooding.
        const bool flooding = recent(address, now) && address.failures >= ADDRESS_FLOOD_FAILURES;
        // For a flooding address the pair waits from its first failure instead of its third.
        std::int64_t wait = wait_after(read_failures(conn, pair_subject(attempt)), flooding ? 1 : FREE_FAILURES, now);
        if (!attempt.email.empty()) {
            FailureCount email = read_failures(conn, "email:" + attempt.email);
            // One or a few addresses failing on an e-mail cannot hold its owner elsewhere. Only at
            // five does the e-mail's own count matter, which adds up the failures of all
            // addresses, and then the longer of the two waits applies.
            if (recent_addresses(email.addresses, now).size() >= MANY_ADDRESSES)
                wait = std::max(wait, wait_after(email, FREE_FAILURES, now));
        }
        return static_cast<int>(wait);
    });
}

void record_sign_in_failure(const fs::path& db_path, const SignInAttempt& attempt) {
    std::int64_t now = epoch_seconds(std::chrono::system_clock::now());
    // Each subject gets a transaction of its own, one after the other, so no two of these records
    // are held at once. A failure in between leaves the earlier counts written.
    for (const auto& subject : failure_subjects(attempt)) {
        with_record_transaction(db_path, "app_settings", failure_key(subject), [&](Connection& conn) {
            FailureCount count = read_failures(conn, subject);
            // Read and written in one transaction, so the new count builds on the stored one.
            // After 15 quiet minutes it starts again at 1.
            std::int64_t failures = recent(count, now) ? count.failures + 1 : 1;
            Json stored{{"failures", failures}, {"last_failure_at", now}};
            if (subject.rfind("email:", 0) == 0) {
                // The list belongs to e-mail subjects only. A repeated address just gets a newer
                // time, so the size of the list tells how many different addresses failed.
                Json addresses = count.addresses;
                addresses[attempt.address] = now;
                // Pruned at each write, so the stored setting stays within 64 addresses however
                // long the failures go on.
                stored["addresses"] = recent_addresses(addresses, now);
            }
            set_app_setting(conn, failure_key(subject), stored);
        });
    }
}

void clear_sign_in_failures(const fs::path& db_path, const SignInAttempt& attempt) {
    for (const auto& subject : failure_subjects(attempt)) {
        // The address keeps its count after a success: otherwise one working account would be
        // enough to wipe the record of failures on many others. It fades with time instead.
        if (subject.rfind("peer:", 0) == 0) continue;
        with_record_transaction(db_path, "app_settings", failure_key(subject), [&](Connection& conn) {
            conn.execute("DELETE FROM app_settings WHERE setting_key = ?", {failure_key(subject)});
        });
    }
}

// ---------------------------------------------------------------- reset tokens

std::string create_password_reset_token(const fs::path& db_path, std::string_view email,
                                        std::string_view expires_at_iso) {
    std::string normalized = require_email(email);
    std::string token = new_url_token(32);
    with_transaction(db_path, [&](Connection& conn) {
        auto row = find_user(conn, normalized);
        // A missing account and one that may not sign in give the same message, so the answer does
        // not tell them apart.
        if (!row || !may_sign_in(*row)) throw AccountError("Account not found.");
        // Clears used and unused tokens of the address, so only the newest one works.
        conn.execute("DELETE FROM password_reset_tokens WHERE email = ?", {normalized});
        // PostgreSQL keeps the expiry as a time stamp; give it the offset the
        // text implies (UTC when it names none) instead of the server's zone.
        // An empty expiry, which never expires, is PostgreSQL's "infinity" there.
        std::string expires(expires_at_iso);
        // SQLite keeps the text as it came. For PostgreSQL a readable time is rewritten in UTC:
        // 09:00+02:00 is stored as 07:00+00:00.
        if (conn.is_postgres()) {
            if (trim(expires).empty()) expires = POSTGRES_NO_EXPIRY;
            else if (auto when = parse_iso_time(expires)) expires = format_utc_time(*when) + "+00:00";
            // A time stamp column cannot keep any other text.
            else throw AccountError("Reset token expiry is not a valid date and time.");
        }
        conn.execute("INSERT INTO password_reset_tokens (token, email, expires_at, used_at, created_at) "
                     "VALUES (?, ?, ?, NULL, CURRENT_TIMESTAMP)",
                     {reset_token_digest(token), normalized, expires});
    });
    // The plain token is returned here and not stored, so it has to be passed on now; a lost one
    // can only be replaced by a new token.
    return token;
}

std::optional<Record> get_password_reset_token(const fs::path& db_path, std::string_view token) {
    std::string clean = trim(token);
    if (clean.empty()) return std::nullopt;
    return with_transaction(db_path, Access::Read, [&](Connection& conn) -> std::optional<Record> {
        auto row = conn.execute("SELECT email, expires_at, used_at, created_at FROM password_reset_tokens "
                                "WHERE token = ?",
                                {reset_token_digest(clean)})
                       .fetchone();
        if (!row) return std::nullopt;
        // The token comes from the caller's own text, as the table holds the digest alone. Used
        // and expired tokens are returned too, so the caller must look at used_at and expires_at.
        return Record{{"token", clean},
                      {"email", row->text("email")},
                      {"expires_at", stored_expiry(*row)},
                      {"used_at", row->text("used_at")},
                      {"created_at", row->text("created_at")}};
    });
}

void update_user_password_with_token(const fs::path& db_path, std::string_view token, std::string_view new_password) {
    std::string clean = trim(token);
    if (clean.empty()) throw AccountError("Reset token is required.");
    require_new_password(new_password);
    // Done before the transaction opens, so the slow hashing does not hold it; an invalid token
    // costs this work as well.
    std::string hash = hash_password(new_password);
    std::string digest = reset_token_digest(clean);
    with_transaction(db_path, [&](Connection& conn) {
        auto row = conn.execute("SELECT email, expires_at, used_at FROM password_reset_tokens WHERE token = ?",
                                {digest})
                       .fetchone();
        if (!row) throw AccountError("Reset token is invalid.");
        if (!trim(row->text("used_at")).empty()) throw AccountError("Reset token was already used.");
        // Empty means that the token does not expire, so the time test is skipped for it.
        std::string expiry = stored_expiry(*row);
        if (!expiry.empty()) {
            // An expiry that cannot be read as a time does not keep a token alive.
            auto expires = parse_iso_time(expiry);
            // An expiry without an offset is read as UTC. A token is refused only once its time
            // has passed; in the very moment it expires it still works.
            if (!expires || *expires < std::chrono::system_clock::now()) throw AccountError("Reset token has expired.");
        }
        conn.execute("UPDATE users SET password_hash = ?, updated_at = CURRENT_TIMESTAMP WHERE email = ?",
                     {hash, row->text("email")});
        // Marked in the transaction that sets the password, so a token is not spent without the
        // change and the change does not leave it usable again.
        conn.execute("UPDATE password_reset_tokens SET used_at = CURRENT_TIMESTAMP WHERE token = ?", {digest});
        // No session is kept: whoever was signed in with the old password has to sign in again.
        end_sessions_of(conn, row->text("email"));
    });
}

}  // namespace moravel::store
