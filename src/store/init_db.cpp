/*
 * Brings a store's schema up to date at start and seeds its first rows, all through one
 * transaction opened by init_db. SQLite sends every create statement and asks for each column,
 * while PostgreSQL first reads a Catalog of what exists and sends what is missing. Statements
 * queued in the Catalog reach the database at a flush, which a column question also triggers, so
 * code that uses the connection directly needs the queue emptied first. Both paths then run the
 * store migrations and the quality settings move, and end with the same seeding steps, whose order
 * matters. The ensure_ functions can be repeated: they look first and leave what is already there.
 */
#include "store/init_db.h"

#include "core/fileutil.h"
#include "core/identity.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/text.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/costing_form_records.h"
#include "store/migrations.h"
#include "store/permissions_store.h"
#include "store/purchase_orders.h"
#include "store/samples.h"
#include "store/schema.h"
#include "store/tech_pack_jobs.h"
#include "store/tech_packs.h"

#include <cctype>
#include <map>
#include <utility>
#include <cstdlib>
#include <iostream>

namespace fs = std::filesystem;

namespace moravel::store {

namespace {

// Marks that the older permission file was taken over, so rows deleted later
// do not come back from it.
constexpr const char* PERMISSION_FILE_MIGRATED_KEY = "permissions_settings_file_moved";

// The first two fields hold names of environment variables, not the e-mail and password
// themselves; the values are read when the accounts are seeded.
struct InitialAccount {
    const char* email_env;
    const char* password_env;
    const char* display_name;
    const char* role;
};

constexpr InitialAccount INITIAL_ACCOUNTS[] = {
    {ADMIN_EMAIL_ENV, ADMIN_PASSWORD_ENV, "System Admin", "admin"},
    {MODERATOR_EMAIL_ENV, MODERATOR_PASSWORD_ENV, "Department Moderator", "moderate"},
    {USER_EMAIL_ENV, USER_PASSWORD_ENV, "Standard User", "user"},
};

// An unset variable reads the same as an empty one. The null test is needed because building a
// std::string from a null pointer is undefined.
std::string environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Accepts a letter or underscore followed by letters, digits or underscores: "po_number" passes,
// while "2nd", "a b" and the empty name fail. The casts matter because isalpha and isalnum are
// undefined for negative char values.
bool is_plain_identifier(std::string_view name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The comparison is exact, so names must arrive in lower case; ensure_table_column and
// Catalog::read both lower them beforehand.
bool is_schema_table(std::string_view name) {
    for (const auto& table : schema_tables())
        if (table.name == name) return true;
    return false;
}

// "<column> = CASE WHEN <source> holds a value THEN <source> ELSE now END" for
// rows whose column is null or blank; the names come from the fixed lists below.
void fill_blank_time_stamps(Connection& conn, const std::string& table, const std::string& column,
                            const std::string& source) {
    // An older table may lack the source column, and a statement naming it would then fail, so the
    // current time is used for all blank rows instead.
    bool has_source = get_table_columns(conn, table).count(source) > 0;
    std::string value = has_source ? "CASE WHEN " + source + " IS NOT NULL AND TRIM(" + source + ") <> '' THEN " +
                                         source + " ELSE CURRENT_TIMESTAMP END"
                                   : std::string("CURRENT_TIMESTAMP");
    // The WHERE clause keeps values that are already set, so a second run changes nothing. With
    // updated_at blank and created_at '2024-01-05', the row gets '2024-01-05'; with both blank it
    // gets the current time.
    conn.execute("UPDATE " + table + " SET " + column + " = " + value + " WHERE " + column + " IS NULL OR TRIM(" +
                 column + ") = ''");
}

// The defaults are required, not a convenience: SQLite refuses to add a NOT NULL column without a
// non-null default. Rows already in the table read as 'draft' and active.
void ensure_status_and_active_columns(Connection& conn, const std::string& table) {
    ensure_table_column(conn, table, "status", "TEXT NOT NULL DEFAULT 'draft'");
    ensure_table_column(conn, table, "is_active", "INTEGER NOT NULL DEFAULT 1");
}

// Touches blank values alone, so a row switched off with is_active = 0 stays off. Both columns
// must exist before this runs.
void fill_status_and_active(Connection& conn, const std::string& table) {
    conn.execute("UPDATE " + table + " SET status = 'draft' WHERE status IS NULL OR TRIM(status) = ''");
    conn.execute("UPDATE " + table + " SET is_active = 1 WHERE is_active IS NULL");
}

// The statement of a table or an index of the schema, by name.
std::string schema_statement(std::string_view name) {
    for (const auto& table : schema_tables())
        if (table.name == name) return table.create_sql;
    // The trailing space ends the name; without it, looking for "idx_bom_items" would also match
    // the statement of "idx_bom_items_type".
    const std::string marker = "IF NOT EXISTS " + std::string(name) + " ";
    for (const auto& index : schema_indexes())
        if (index.find(marker) != std::string::npos) return index;
    // A misspelt name in one of the create lists ends here and stops the start, instead of leaving
    // the store without that table or index.
    throw DatabaseError("Unknown table or index: " + std::string(name));
}

// What a PostgreSQL store holds of its schema, read in one statement: the
// names of its tables and indexes and each table's columns with their types.
// A start over a store that has all of it checks the schema in that one round
// trip: each CREATE ... IF NOT EXISTS or column check sent alone is a round
// trip, and a schema statement, even one that changes nothing, makes every
// connection prepare its statements anew. What is missing is made in one
// round trip too (flush). The columns are read again after this start changed
// the schema; a name missed only costs its IF NOT EXISTS.
class Catalog {
public:
    explicit Catalog(Connection& conn) : conn_(conn) { read(); }
    // Answers from the recorded names without a round trip, and a relation still waiting in the
    // queue already counts. Recorded names are lower case, so the question must be too.
    bool has(std::string_view name) const { return relations_.count(std::string(name)) > 0; }
    // Not const, because asking may first send the queue and read the catalog again: a queued
    // table has no columns to find until it is made.
    bool has_column(std::string_view table, std::string_view column) {
        fresh();
        auto found = columns_.find(std::string(table));
        return found != columns_.end() && found->second.count(std::string(column)) > 0;
    }
    // (table, column) of every column of the given type.
    std::vector<std::pair<std::string, std::string>> columns_of_type(std::string_view type) {
        // The result is a copy, so a caller can alter tables and mark the catalog stale while
        // walking through it. Types are compared as format_type spells them, such as "real" or
        // "double precision".
        fresh();
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [table, columns] : columns_)
            for (const auto& [column, column_type] : columns)
                if (column_type == type) out.emplace_back(table, column);
        return out;
    }
    // Makes the missing table or index at the next flush.
    void make(std::string_view relation) {
        // Statements keep the order of the calls, so a table has to be queued before its indexes.
        pending_.push_back(translate_schema_statement(schema_statement(relation)));
        created(relation);
    }
    // Records a relation at once, which keeps make from queueing it twice. Code that creates a
    // relation directly on the connection calls this itself; the columns are then unknown until
    // the next read.
    void created(std::string_view relation) {
        relations_.insert(std::string(relation));
        stale_ = true;
    }
    // To be called after a column was added or altered directly on the connection; otherwise later
    // column questions are answered from the old picture.
    void changed() { stale_ = true; }
    // Sends what make() holds, in order and in one round trip: all but the
    // last statement in one DO block, the last one alone, which tells the
    // connection (as any schema statement does) that the schema changed.
    void flush() {
        if (pending_.empty()) return;
        // The queue is emptied before anything is sent, so a statement that throws is not sent
        // again by a later flush.
        std::vector<std::string> statements = std::exchange(pending_, {});
        const std::string last = std::move(statements.back());
        statements.pop_back();
        // With three statements queued, the first two go into the block and the third follows
        // alone; with a single one there is no block, as its body would be empty.
        if (!statements.empty()) {
            // The named dollar quotes let the statements carry single quotes, as in DEFAULT
            // 'draft', without escaping.
            std::string block = "DO $moravel_schema$ BEGIN ";
            for (const auto& statement : statements) block += statement + "; ";
            block += "END $moravel_schema$";
            conn_.execute(block);
        }
        conn_.execute(last);
    }

private:
    // The queue goes first so that the read sees the tables it makes. Without a change since the
    // last read, no query is sent.
    void fresh() {
        flush();
        if (stale_) read();
    }
    // The columns are rebuilt from nothing, while relation names are added to those already
    // recorded.
    void read() {
        columns_.clear();
        // The LEFT JOIN keeps indexes in the result, with a null column name, since attributes are
        // joined for tables alone. Column numbers above 0 leave out PostgreSQL's system columns,
        // and attisdropped leaves out columns that were removed but still have an entry.
        auto rows = conn_.execute("SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_class c "
                                  "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                  "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND c.relkind IN ('r', 'p') "
                                  "AND a.attnum > 0 AND NOT a.attisdropped "
                                  "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'i')")
                        .fetchall();
        for (const auto& row : rows) {
            std::string relation = to_lower_ascii(json_text(row[0]));
            relations_.insert(relation);
            // A null column name means an index or a table without columns: its name is recorded
            // above, but it gets no entry among the columns.
            if (!row[1].is_null()) columns_[relation][to_lower_ascii(json_text(row[1]))] = json_text(row[2]);
        }
        stale_ = false;
    }

    // Held by reference, so the connection must outlive the catalog.
    Connection& conn_;
    std::set<std::string> relations_;
    std::map<std::string, std::map<std::string, std::string>> columns_;
    std::vector<std::string> pending_;
    bool stale_ = false;
};

// Without a catalog (SQLite) every statement runs; IF NOT EXISTS keeps it harmless.
void create_tables(Connection& conn, std::initializer_list<const char*> names, Catalog* catalog = nullptr) {
    // With a catalog, a missing table is queued here and does not exist yet when this returns;
    // code that goes straight to the connection has to flush first.
    for (const char* name : names) {
        if (!catalog) create_table(conn, name);
        else if (!catalog->has(name)) catalog->make(name);
    }
}

void create_indexes(Connection& conn, std::initializer_list<const char*> names, Catalog* catalog = nullptr) {
    for (const char* name : names) {
        if (!catalog) create_index(conn, name);
        else if (!catalog->has(name)) catalog->make(name);
    }
}

// The has_column question flushes the queue, so the table exists by the time the ALTER runs. When
// the column is there, no statement is sent for it beyond a read the catalog may owe.
void ensure_column(Connection& conn, Catalog& catalog, const char* table, const char* column, const char* sql) {
    if (catalog.has_column(table, column)) return;
    ensure_table_column(conn, table, column, sql);
    catalog.changed();
}

// Used by both the SQLite and the PostgreSQL path. The columns have no default and allow null, so
// existing rows read as null after the change.
constexpr std::pair<const char*, const char*> WORKSHEET_COLUMNS[] = {
    {"color_code", "TEXT"},   {"product_type", "TEXT"},         {"ticket_type", "TEXT"},
    {"packing_type", "TEXT"}, {"allocation_multiple", "INTEGER"}, {"min_qty", "INTEGER"},
    {"max_qty", "INTEGER"},   {"hanger_supplier", "TEXT"},      {"hanger_type", "TEXT"},
    {"item_retail", "REAL"},  {"po_number", "TEXT"},
};

// Steps 11 to 14 of both databases.
void seed_and_take_over(Connection& conn, const RuntimePaths& paths) {
    ensure_default_admin_user(conn);
    // Must come before the default rows: the takeover reads the file only while both permission
    // tables are empty, and default rows written first would make it ignore the file.
    migrate_legacy_permission_settings(conn, paths.permissions_settings_path);
    ensure_default_permission_rows(conn);
    migrate_legacy_app_setting(conn, "server_settings", paths.server_settings_path);
    migrate_legacy_app_setting(conn, "report_templates", paths.report_config_path);
    ensure_tech_pack_storage_migrated(conn);
    ensure_sample_records_storage_migrated(conn);
    ensure_costing_form_storage_migrated(conn);
    ensure_store_id(conn);
}

void create_costing_form_table(Connection& conn, Catalog* catalog = nullptr) {
    create_tables(conn, {"costing_forms"}, catalog);
    create_indexes(conn, {"idx_costing_forms_identity"}, catalog);
}

void create_production_tables(Connection& conn, Catalog* catalog = nullptr) {
    create_tables(conn, {"production_order_overlays"}, catalog);
    create_indexes(conn, {"idx_production_order_overlays_style_season"}, catalog);
}

void create_bom_tables(Connection& conn, Catalog* catalog = nullptr) {
    create_tables(conn, {"bom_headers"}, catalog);
    create_indexes(conn, {"idx_bom_headers_style_code"}, catalog);
    // The unique index it leaves behind holds the headers to one per style and version.
    if (!catalog || !catalog->has("idx_bom_headers_identity")) {
        // The next call works on the connection directly, so a bom_headers table that is still
        // queued has to be made first.
        if (catalog) catalog->flush();
        ensure_bom_header_identity(conn);
        // The index did not go through make, so it is recorded by hand; this also marks the
        // columns for a new read.
        if (catalog) catalog->created("idx_bom_headers_identity");
    }
    create_tables(conn, {"bom_items"}, catalog);
    create_indexes(conn,
                   {"idx_bom_items_bom_item_code", "idx_bom_items_style_code", "idx_bom_items_type",
                    "idx_bom_items_supplier", "idx_bom_items_status", "idx_bom_items_fds_sheet",
                    "idx_bom_items_code_upper"},
                   catalog);
}

void create_supplier_and_hr_tables(Connection& conn, Catalog* catalog = nullptr) {
    create_tables(conn, {"suppliers"}, catalog);
    create_indexes(conn, {"idx_suppliers_code", "idx_suppliers_name", "idx_suppliers_status"}, catalog);
    create_tables(conn, {"hr_employees"}, catalog);
    create_indexes(conn, {"idx_hr_employees_user_email"}, catalog);
    create_tables(conn, {"hr_attendance_records"}, catalog);
    create_indexes(conn, {"idx_hr_attendance_employee_date", "idx_hr_attendance_work_date"}, catalog);
    create_tables(conn, {"shared_list_groups", "shared_list_members", "shared_list_deleted_groups"}, catalog);
    create_indexes(conn, {"idx_shared_list_members_position"}, catalog);
    create_tables(conn, {"qa_inspections", "qa_inspection_orders", "qa_report_numbers", "qa_defect_codes"}, catalog);
    create_indexes(conn,
                   {"idx_qa_inspections_report_number", "idx_qa_inspection_orders_production",
                    "idx_qa_report_numbers_base"},
                   catalog);
}

// The older quality settings move in at the first start that has the rules;
// a value that cannot move stays and is reported at every start.
void move_quality_settings(Connection& conn, const InitDbOptions& options) {
    if (!options.qa_rules) return;
    // A report is printed and the start goes on; a setting that stays behind does not stop the
    // store.
    for (const auto& report : move_qa_settings_into_tables(conn, *options.qa_rules))
        std::cerr << "moravel store: " << report << std::endl;
}

void create_session_and_permission_tables(Connection& conn, Catalog* catalog = nullptr) {
    create_tables(conn,
                  {"tech_pack_hidden_styles", "permission_role_defaults", "permission_user_overrides",
                   "password_reset_tokens", "user_sessions", "shared_upload_reservations"},
                  catalog);
    create_indexes(conn, {"idx_user_sessions_token", "idx_shared_upload_reservations_last_chunk"}, catalog);
}

// Made with the store, not by the first audit row: a route writes its save's
// row inside the save's own transaction.
void create_history_table(Connection& conn, Catalog* catalog = nullptr) {
    create_tables(conn, {"entity_history"}, catalog);
    create_indexes(conn, {"idx_entity_history_entity", "idx_entity_history_scope", "idx_entity_history_changed"},
                   catalog);
}

// The queue of tech-pack files for the server's reader processes.
void create_tech_pack_job_table(Connection& conn, Catalog& catalog) {
    create_tables(conn, {"tech_pack_import_jobs"}, &catalog);
    create_indexes(conn, {"idx_tech_pack_import_jobs_status", "idx_tech_pack_import_jobs_owner"}, &catalog);
    ensure_column(conn, catalog, "tech_pack_import_jobs", "outcome", TECH_PACK_IMPORT_OUTCOME_COLUMN);
}

void init_sqlite(Connection& conn, const RuntimePaths& paths, const InitDbOptions& options) {
    // Asked before the create step, since afterwards the table exists in any case. A table made by
    // this start has the current form and skips the migration check.
    bool had_orders = conn.table_exists("purchase_orders");
    create_tables(conn, {"purchase_orders", "purchase_order_items"});
    if (had_orders && needs_purchase_order_migration(conn)) migrate_purchase_orders_table(conn);
    create_index(conn, "idx_purchase_order_items_order");
    create_tables(conn, {"costing_imports", "costing_variants", "costing_ws_imports", "costing_ws_rows"});
    create_table(conn, "users");
    ensure_users_auth_columns(conn);
    create_tables(conn, {"app_settings", "tech_pack_records", "sample_records"});
    create_indexes(conn, {"idx_sample_records_style_code", "idx_sample_records_request_number"});
    create_costing_form_table(conn);
    create_production_tables(conn);
    create_bom_tables(conn);
    ensure_bom_item_purchase_columns(conn);
    create_supplier_and_hr_tables(conn);
    ensure_record_timestamp_columns(conn);
    create_session_and_permission_tables(conn);
    ensure_session_rows_stamp(conn);
    create_history_table(conn);
    make_tech_pack_import_jobs_table(conn);
    // The tables and added columns above are in place before the migrations run, and the quality
    // move follows them.
    run_store_migrations(conn, options);
    move_quality_settings(conn, options);
    // Also after a rebuild of the order table, which drops its indexes.
    create_indexes(conn, {"idx_purchase_orders_identity", "idx_purchase_orders_signature"});
    seed_and_take_over(conn, paths);
}

// Databases made before real numbers became 8-byte floats on PostgreSQL hold
// 4-byte columns, which cut digits off costing figures; widen them once.
void widen_real_columns(Connection& conn, Catalog& catalog) {
    // The question flushes and reads again when needed, so columns added earlier in this start are
    // included. A widened column reports "double precision" and is no longer found at the next
    // start.
    for (const auto& [table, column] : catalog.columns_of_type("real")) {
        // Names go into the statement's text: only our own tables and plain names.
        if (!is_schema_table(table) || !is_plain_identifier(column)) continue;
        conn.execute("ALTER TABLE " + table + " ALTER COLUMN " + column + " TYPE DOUBLE PRECISION");
        catalog.changed();
    }
}

void init_postgres(Connection& conn, const RuntimePaths& paths, const InitDbOptions& options) {
    Catalog catalog(conn);
    create_tables(conn,
                  {"purchase_orders", "purchase_order_items", "costing_imports", "costing_variants",
                   "costing_ws_imports", "costing_ws_rows", "users", "app_settings", "tech_pack_records",
                   "sample_records"},
                  &catalog);
    create_indexes(conn, {"idx_purchase_order_items_order", "idx_sample_records_style_code", "idx_sample_records_request_number"},
                   &catalog);
    create_costing_form_table(conn, &catalog);
    create_production_tables(conn, &catalog);
    create_bom_tables(conn, &catalog);
    create_supplier_and_hr_tables(conn, &catalog);
    create_session_and_permission_tables(conn, &catalog);
    create_history_table(conn, &catalog);
    create_tech_pack_job_table(conn, catalog);
    create_indexes(conn, {"idx_purchase_orders_identity"}, &catalog);
    ensure_column(conn, catalog, "users", "must_change_password", "INTEGER NOT NULL DEFAULT 0");
    for (const char* table : {"purchase_orders", "costing_ws_rows"}) {
        ensure_column(conn, catalog, table, "status", "TEXT NOT NULL DEFAULT 'draft'");
        ensure_column(conn, catalog, table, "is_active", "INTEGER NOT NULL DEFAULT 1");
    }
    for (const auto& [column, type] : WORKSHEET_COLUMNS) ensure_column(conn, catalog, "costing_ws_rows", column, type);
    // One missing column is enough to call the function that ensures them all; after the first
    // miss the && skips the remaining lookups.
    bool purchase_columns = true;
    for (const char* column : BOM_ITEM_PURCHASE_COLUMNS)
        purchase_columns = purchase_columns && catalog.has_column("bom_items", column);
    if (!purchase_columns) {
        ensure_bom_item_purchase_columns(conn);
        catalog.changed();
    }
    widen_real_columns(conn, catalog);
    // The migrations use the connection directly, so nothing may still be waiting in the queue.
    catalog.flush();
    run_store_migrations(conn, options, store_migrations(), catalog.has(STORE_MIGRATIONS_TABLE));
    move_quality_settings(conn, options);
    create_indexes(conn, {"idx_purchase_orders_signature"}, &catalog);
    // The catalog does not send its queue when it is destroyed, so without this flush the index
    // queued above would be lost.
    catalog.flush();
    seed_and_take_over(conn, paths);
}

}  // namespace

// An id that is set is kept, so it stays the same across starts. A value of spaces counts as
// missing and is replaced.
void ensure_store_id(Connection& conn) {
    if (!trim(json_text(get_app_setting(conn, STORE_ID_SETTING_KEY))).empty()) return;
    set_app_setting(conn, STORE_ID_SETTING_KEY, new_url_token(24));
}

std::string read_store_id(const fs::path& db_path) {
    return trim(json_text(get_app_setting(db_path, STORE_ID_SETTING_KEY)));
}

void init_db(const fs::path& db_path, const InitDbOptions& options) {
    // Paths given by the caller take precedence; runtime_paths() is asked when there are none.
    const RuntimePaths& paths = options.paths ? *options.paths : runtime_paths();
    with_transaction(db_path, [&](Connection& conn) {
        if (conn.is_postgres()) init_postgres(conn, paths, options);
        else init_sqlite(conn, paths, options);
    });
}

// Names come back trimmed and in lower case, so callers must look them up in lower case. A blank
// table name gives an empty set without asking the database.
std::set<std::string> get_table_columns(Connection& conn, std::string_view table_name) {
    std::set<std::string> columns;
    std::string table = to_lower_ascii(trim(table_name));
    if (table.empty()) return columns;
    for (const auto& column : conn.table_columns(table)) columns.insert(to_lower_ascii(trim(column)));
    return columns;
}

void ensure_table_column(Connection& conn, std::string_view table_name, std::string_view column_name,
                         std::string_view column_sql) {
    std::string table = to_lower_ascii(trim(table_name));
    std::string column = to_lower_ascii(trim(column_name));
    // Names are placed into the statement's text: refuse anything that is not
    // one of our tables or not a plain column name.
    if (!is_schema_table(table) || !is_plain_identifier(column))
        throw DatabaseError("Refusing to alter " + table + "." + column + ".");
    // Looks at the name alone: a column that exists with another type or default is left as it is.
    // The check is what allows repeated calls, because SQLite has no IF NOT EXISTS for ADD COLUMN.
    if (get_table_columns(conn, table).count(column)) return;
    std::string sql = "ALTER TABLE " + table + " ADD COLUMN " + column + " " + std::string(column_sql);
    conn.execute(conn.is_postgres() ? translate_schema_statement(sql) : sql);
}

// The default makes accounts older than the column count as approved. The update covers a column
// that already existed with null or blank values; other statuses, such as a refusal or a pending
// one, are not touched.
void ensure_users_auth_columns(Connection& conn) {
    ensure_table_column(conn, "users", "approval_status", "TEXT NOT NULL DEFAULT 'approved'");
    ensure_table_column(conn, "users", "approved_by", "TEXT");
    ensure_table_column(conn, "users", "approved_at", "TEXT");
    ensure_table_column(conn, "users", "must_change_password", "INTEGER NOT NULL DEFAULT 0");
    conn.execute("UPDATE users SET approval_status = 'approved' "
                 "WHERE approval_status IS NULL OR TRIM(approval_status) = ''");
}

namespace {
// These tables take a missing updated_at from created_at. tech_pack_records goes the other way
// round and is therefore handled apart from the list.
constexpr const char* TIME_STAMPED_TABLES[] = {"purchase_orders", "costing_imports", "costing_variants",
                                               "costing_ws_imports", "costing_ws_rows"};
}  // namespace

// Adds the columns without values, so older rows hold null until fill_record_time_stamps runs.
void ensure_record_timestamp_columns(Connection& conn) {
    for (const char* table : TIME_STAMPED_TABLES) ensure_table_column(conn, table, "updated_at", "TEXT");
    ensure_table_column(conn, "tech_pack_records", "created_at", "TEXT");
    ensure_workflow_columns(conn);
}

// Needs the columns of ensure_record_timestamp_columns: a missing source column is tolerated, a
// missing target column makes the update fail.
void fill_record_time_stamps(Connection& conn) {
    for (const char* table : TIME_STAMPED_TABLES) fill_blank_time_stamps(conn, table, "updated_at", "created_at");
    fill_blank_time_stamps(conn, "tech_pack_records", "created_at", "updated_at");
}

void fill_workflow_values(Connection& conn) {
    fill_status_and_active(conn, "purchase_orders");
    fill_status_and_active(conn, "costing_ws_rows");
}

// init_postgres makes the same columns through its catalog, so a workflow column added here has to
// be added there as well.
void ensure_workflow_columns(Connection& conn) {
    ensure_status_and_active_columns(conn, "purchase_orders");
    ensure_status_and_active_columns(conn, "costing_ws_rows");
    for (const auto& [column, type] : WORKSHEET_COLUMNS) ensure_table_column(conn, "costing_ws_rows", column, type);
}

void ensure_default_admin_user(Connection& conn) {
    // The administrator's e-mail is passed as approver for all the seeded accounts, its own
    // included; it is empty when that variable is not set.
    std::string approver = normalize_email(environment_text(ADMIN_EMAIL_ENV));
    for (const auto& account : INITIAL_ACCOUNTS) {
        std::string email = normalize_email(environment_text(account.email_env));
        std::string password = environment_text(account.password_env);
        // Entries are independent: with just the administrator's two variables set, one account is
        // made. An existing account is left alone, so changing the password variable later does
        // not change its password.
        if (email.empty() || password.empty() || account_exists(conn, email)) continue;
        insert_approved_account(conn, email, password, account.display_name, account.role, approver);
    }
}

void migrate_legacy_permission_settings(Connection& conn, const fs::path& legacy_path) {
    // Any stored value counts as the mark, and from then on the file is not read again.
    if (!get_app_setting(conn, PERMISSION_FILE_MIGRATED_KEY).is_null()) return;
    auto count = [&](const char* sql) { return json_number((*conn.execute(sql).fetchone())[0]).value_or(0); };
    // A row in either table means permissions are already kept in the store; the file is then
    // ignored, but the mark below is still set.
    if (count("SELECT COUNT(*) FROM permission_role_defaults") == 0 &&
        count("SELECT COUNT(*) FROM permission_user_overrides") == 0) {
        auto content = read_json_file(legacy_path);
        // A missing file, broken JSON or a value that is not an object is treated as an empty
        // object, so normalising still yields settings to store.
        Json payload = content && content->is_object() ? *content : Json::object();
        PermissionSettings settings = normalize_permission_settings(payload);
        // The file's overrides meant every switch, the missing ones from the
        // built-in defaults of their role hint: they are stored whole.
        for (auto& [email, entry] : settings["user_overrides"].items()) {
            // The entry refers into settings, so the completed blocks written back here are what
            // upsert_permission_rows receives.
            PermissionBlock block = complete_permission_block(entry, default_role_block(json_text(entry["role_hint"])));
            entry["modules"] = block["modules"];
            entry["actions"] = block["actions"];
        }
        upsert_permission_rows(conn, settings);
    }
    // Set even when there was no file, so one that appears after the first start is not taken
    // over.
    set_app_setting(conn, PERMISSION_FILE_MIGRATED_KEY, true);
}

// Adds rows for roles that have none and leaves edited rows alone. Stored names are trimmed and
// lowered before comparing, so "Admin " counts as "admin".
void ensure_default_permission_rows(Connection& conn) {
    std::set<std::string> present;
    for (const auto& row : conn.execute("SELECT role FROM permission_role_defaults").fetchall())
        present.insert(to_lower_ascii(trim(row.text("role"))));
    for (auto role : PERMISSION_ROLES)
        if (!present.count(std::string(role))) insert_role_default_row(conn, role);
}

void migrate_legacy_app_setting(Connection& conn, std::string_view setting_key, const fs::path& legacy_path) {
    // The test is for the row, not its value: a setting stored as null also keeps the file out.
    if (conn.execute("SELECT setting_key FROM app_settings WHERE setting_key = ?", {trim(setting_key)}).fetchone())
        return;
    auto content = read_json_file(legacy_path);
    // Nothing is stored for a missing, unreadable or null file, and no mark is left, so the next
    // start tries again, unlike the permission takeover.
    if (!content || content->is_null()) return;
    set_app_setting(conn, setting_key, *content);
}

// A missing file and malformed JSON both give nothing, and the caller cannot tell them apart. A
// file holding the word null does give a value, a JSON null, which callers have to test for
// themselves.
std::optional<Json> read_json_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    // The last argument turns off exceptions: a parse error comes back as a discarded value,
    // tested on the next line.
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace moravel::store
