#pragma once
// Makes the local store ready: creates what is missing, brings older stores up
// to date (each step once, recorded by version: store/migrations.h), creates
// the configured initial accounts, fills the permission tables and takes over
// older settings files. Safe to run any number of times.
#include "core/paths.h"
#include "core/record.h"
#include "store/hr.h"
#include "store/qa_inspections.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace moravel::store {

class Connection;

struct InitDbOptions {
    // The purchase-order reader's search for a document's code, given the
    // stored PDF path; the programs supply it since the store reads no documents.
    std::function<std::string(const std::string& pdf_path)> extract_document_code;
    // The HR record rules (hr::hr_record_rules) that move older HR settings
    // into their tables; without them that step waits for a start that has them.
    std::optional<HrRecordRules> hr_rules;
    // The quality rules (quality::qa_record_rules) that move the older
    // inspection list and defect library into their tables; without them the
    // move waits for a start that has them.
    std::optional<QaRecordRules> qa_rules;
    // Where the older settings files are; the process-wide paths when unset.
    std::optional<RuntimePaths> paths;
};

// The installation's initial accounts come from the environment at every run;
// an account whose e-mail or password is not set is not created.
inline constexpr const char* ADMIN_EMAIL_ENV = "ORLAN_ERP_ADMIN_EMAIL";
inline constexpr const char* ADMIN_PASSWORD_ENV = "ORLAN_ERP_ADMIN_PASSWORD";
inline constexpr const char* MODERATOR_EMAIL_ENV = "ORLAN_ERP_MODERATOR_EMAIL";
inline constexpr const char* MODERATOR_PASSWORD_ENV = "ORLAN_ERP_MODERATOR_PASSWORD";
inline constexpr const char* USER_EMAIL_ENV = "ORLAN_ERP_USER_EMAIL";
inline constexpr const char* USER_PASSWORD_ENV = "ORLAN_ERP_USER_PASSWORD";

void init_db(const std::filesystem::path& db_path, const InitDbOptions& options = {});

// A random id made once per store; the local server reports it, so the client
// knows a server on its port works over its own store.
inline constexpr const char* STORE_ID_SETTING_KEY = "store_id";
void ensure_store_id(Connection& conn);
// The store's id, or "" before init_db made it.
std::string read_store_id(const std::filesystem::path& db_path);

// The table's column names, trimmed and in lower case; empty for an empty name.
std::set<std::string> get_table_columns(Connection& conn, std::string_view table_name);
// Adds the column with its definition when the table lacks it. Table and column
// names come only from the store's own fixed lists.
void ensure_table_column(Connection& conn, std::string_view table_name, std::string_view column_name,
                         std::string_view column_sql);

void ensure_users_auth_columns(Connection& conn);
// Adds the columns where missing; ends with ensure_workflow_columns.
void ensure_record_timestamp_columns(Connection& conn);
void ensure_workflow_columns(Connection& conn);
// What older stores left blank in those columns, filled once (store_migrations).
void fill_record_time_stamps(Connection& conn);
void fill_workflow_values(Connection& conn);

void ensure_default_admin_user(Connection& conn);
// Takes the older permission file into the tables once, while both are empty.
void migrate_legacy_permission_settings(Connection& conn, const std::filesystem::path& legacy_path);
void ensure_default_permission_rows(Connection& conn);
// Copies an older settings file into an app setting once, while the key is unset.
void migrate_legacy_app_setting(Connection& conn, std::string_view setting_key,
                                const std::filesystem::path& legacy_path);

// The decoded content of a UTF-8 JSON file; nothing when it is missing,
// unreadable or not valid JSON.
std::optional<Json> read_json_file(const std::filesystem::path& path);

}  // namespace moravel::store
