#pragma once
// Accounts, device sessions and password reset tokens in the local store.
// Every operation opens its own connection and runs as one transaction.
#include "core/errors.h"
#include "core/permissions.h"
#include "core/record.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

class Connection;

// A refused account operation; what() is one of the fixed texts the client and
// the server recognise ("Email is required.", "Session has expired.", ...).
class AccountError : public AppError {
public:
    using AppError::AppError;
};

inline constexpr int PASSWORD_HASH_ITERATIONS = 200000;
inline constexpr int USER_SESSION_TTL_MINUTES = 30;

// ---------------------------------------------------------------- passwords

// "pbkdf2_sha256$<iterations>$<salt hex>$<digest hex>"; a fresh 16-byte salt
// unless `salt_hex` is given.
std::string hash_password(std::string_view password, std::string_view salt_hex = {},
                          int iterations = PASSWORD_HASH_ITERATIONS);
// Recomputes the stored form and compares in constant time; false for any
// stored text that is not a well-formed hash of this kind.
bool verify_password(std::string_view password, std::string_view stored_hash);

// ---------------------------------------------------------------- accounts

// A UserRecord: id, email, display_name, role, is_active (1/0), approval_status,
// approved_by, approved_at, created_at, updated_at, must_change_password (1/0:
// the password was given by someone else, and its owner chooses a new one
// before anything else). Never the password hash.
using UserRecord = Record;

// The whole users row (password_hash included) for checks inside the server.
std::optional<Record> get_user_by_email(const std::filesystem::path& db_path, std::string_view email);
// A new account, inactive and pending.
UserRecord register_user(const std::filesystem::path& db_path, std::string_view email, std::string_view password,
                         std::string_view display_name = {}, std::string_view role = "user");
// The account when it may sign in with this password; nothing otherwise, with
// no hint which test failed. Starts no session.
std::optional<UserRecord> authenticate_user(const std::filesystem::path& db_path, std::string_view email,
                                            std::string_view password);
// Ends the account's session too, unless it is the one of `keep_session_token`
// (the caller changing their own password stays signed in). `given` marks a
// password set for the account by someone else: its owner must choose a new one.
UserRecord update_user_password(const std::filesystem::path& db_path, std::string_view email,
                                std::string_view new_password, std::string_view keep_session_token = {},
                                bool given = false);
// Runs inside an account change's own transaction, after the change; throwing
// undoes the change. Lets a caller hold a rule over all accounts (such as
// keeping one administrator) that a concurrent change cannot slip past.
using AccountChangeCheck = std::function<void(Connection&)>;

UserRecord update_user_role(const std::filesystem::path& db_path, std::string_view email, std::string_view role,
                            const AccountChangeCheck& check = {});
// Deactivating ends the account's session, and so does activating it again:
// a session from before never comes back to life.
UserRecord update_user_active_status(const std::filesystem::path& db_path, std::string_view email, bool is_active,
                                     const AccountChangeCheck& check = {});
// Approving activates the account; pending or rejected deactivates it.
UserRecord update_user_approval_status(const std::filesystem::path& db_path, std::string_view email,
                                       std::string_view approval_status, std::string_view approved_by = {},
                                       const AccountChangeCheck& check = {});
// Deletes the accounts with their permission overrides, device sessions and reset tokens.
void delete_users(const std::filesystem::path& db_path, const std::vector<std::string>& emails,
                  const AccountChangeCheck& check = {});
// Pending first, then approved, then the rest; admin, moderate, other roles; then e-mail.
std::vector<UserRecord> list_users(const std::filesystem::path& db_path);
// One page of the accounts that `keep` admits, by id after `after` (null: the
// first page); see read_row_page for the bounds. Pages whose accounts are all
// left out are passed over, so a page is empty only at the end.
RecordPage list_users_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                           std::size_t max_rows, const std::function<bool(const UserRecord&)>& keep);
// Accounts in the order of list_users.
std::vector<UserRecord> sort_user_records(std::vector<UserRecord> users);

// The first administrator of a store that has none, approved and active; the
// first-run prompt calls it. Nothing when an administrator exists already.
std::optional<UserRecord> create_first_admin_user(const std::filesystem::path& db_path, std::string_view email,
                                                  std::string_view password,
                                                  std::string_view display_name = "System Admin");

// Inside an open connection (store initialisation).
bool account_exists(Connection& conn, std::string_view email);
// Inserts an approved, active account; the caller has checked that the e-mail is free.
void insert_approved_account(Connection& conn, std::string_view email, std::string_view password,
                             std::string_view display_name, std::string_view role, std::string_view approved_by);

// ---------------------------------------------------------------- administration in one transaction

// The account (no password hash) inside an open transaction, or nothing.
std::optional<UserRecord> read_user(Connection& conn, std::string_view email);
// The account and its permission settings as load_account_permission_settings
// gives them for its role, read together in one statement.
struct AccountWithPermissions {
    UserRecord user;
    std::shared_ptr<const PermissionSettings> permissions;
};
std::optional<AccountWithPermissions> read_user_with_permissions(Connection& conn, std::string_view email);
// Role, approval and active state set together. Approving records the approver
// and the time; a change that stops the account signing in, or lets it sign in
// again, ends its session.
UserRecord write_account_state(Connection& conn, std::string_view email, std::string_view role,
                               std::string_view approval_status, bool is_active, std::string_view approved_by);
// The same for an account read in this transaction under its record's lock
// (`before` as read_user gave it), without reading it again; `and_commit` when
// the write is the transaction's last statement (see execute_and_commit).
UserRecord write_account_state(Connection& conn, const UserRecord& before, std::string_view role,
                               std::string_view approval_status, bool is_active, std::string_view approved_by,
                               bool and_commit = false);
// An approved, active account whose password the caller hashed (outside the
// transaction); `given` as for update_user_password.
UserRecord insert_approved_account_hash(Connection& conn, std::string_view email, std::string_view password_hash,
                                        std::string_view display_name, std::string_view role,
                                        std::string_view approved_by, bool given = false);
// A digest of the account's stored password hash, or nothing when there is no
// such account: any new password, whoever sets it, changes it.
std::optional<std::string> password_hash_digest(Connection& conn, std::string_view email);

// ---------------------------------------------------------------- device sessions

// Session tokens are stored as this digest only, as reset tokens are.
std::string session_token_digest(std::string_view token);

// SQLite only: one row whose stamp every change of a session, an account or a
// permission row sets anew (triggers, whoever writes the file), so that a
// session read before is checked unchanged by reading that one row.
inline constexpr const char* SESSION_ROWS_STAMP_TABLE = "session_rows_stamp";
void ensure_session_rows_stamp(Connection& conn);

// A UserSession: email, device_id, device_name, client_type, session_token,
// login_at, last_seen_at, expires_at (local time "%Y-%m-%d %H:%M:%S").
using UserSession = Record;

std::string normalize_device_id(std::string_view device_id);
std::string user_session_now_text();
// Local time `ttl_minutes` from now; zero or less gives now, anything else at least one minute.
std::string user_session_expiry_text(double ttl_minutes = USER_SESSION_TTL_MINUTES);

// Starts the session of a sign-in whose password was verified. Fails with
// "This account is already signed in on {name}." while another device holds a
// running session, unless `force_takeover`.
UserSession start_user_session(const std::filesystem::path& db_path, std::string_view email,
                               std::string_view device_id, std::string_view device_name = {},
                               std::string_view client_type = "desktop", bool force_takeover = false,
                               double ttl_minutes = USER_SESSION_TTL_MINUTES);
// Extends the caller's session: {ok, email, device_id, expires_at}.
Record heartbeat_user_session(const std::filesystem::path& db_path, std::string_view email,
                              std::string_view device_id, std::string_view session_token,
                              double ttl_minutes = USER_SESSION_TTL_MINUTES);
// Ends the matching session; does nothing when none matches.
void end_user_session(const std::filesystem::path& db_path, std::string_view email, std::string_view device_id,
                      std::string_view session_token = {});

// ---------------------------------------------------------------- wrong passwords

// Failed sign-ins are counted per (address, e-mail) pair, per address and per
// e-mail, among the app settings, so that every server process counts alike.
// Failures older than a quarter of an hour are forgotten, so the rightful
// owner is never locked out for good.
struct SignInAttempt {
    std::string address;  // where the request came from
    std::string email;    // normalized
};
// Seconds the attempt must still wait before its password is checked at all:
// the pair's wait (nothing for its first few failures, then a delay that
// doubles per failure up to a ceiling; one free failure only while the
// address fails on many accounts), and the e-mail's while it fails from many
// addresses at once. Failures from one address never hold up another address,
// nor another account from that address.
int sign_in_wait_seconds(const std::filesystem::path& db_path, const SignInAttempt& attempt);
void record_sign_in_failure(const std::filesystem::path& db_path, const SignInAttempt& attempt);
// After a right password: the pair's and the e-mail's failures are forgotten;
// the address's stay, so that one account's sign-in does not clear a flood.
void clear_sign_in_failures(const std::filesystem::path& db_path, const SignInAttempt& attempt);

// ---------------------------------------------------------------- reset tokens

// Issues a token for an active, approved account (replacing its older tokens)
// and returns it. Only its SHA-256 digest is stored.
std::string create_password_reset_token(const std::filesystem::path& db_path, std::string_view email,
                                        std::string_view expires_at_iso);
// {token, email, expires_at, used_at, created_at} of the token, or nothing.
// Tests neither use nor expiry.
std::optional<Record> get_password_reset_token(const std::filesystem::path& db_path, std::string_view token);
// Sets the new password of the token's account and marks the token used.
void update_user_password_with_token(const std::filesystem::path& db_path, std::string_view token,
                                     std::string_view new_password);

}  // namespace moravel::store
