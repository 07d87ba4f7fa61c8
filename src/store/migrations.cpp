#include "store/migrations.h"

#include "core/timeutil.h"
#include "store/connection.h"
#include "store/entity_history.h"
#include "store/hr.h"
#include "store/materials.h"
#include "store/purchase_orders.h"
#include "store/samples.h"
#include "store/shared_lists.h"

namespace moravel::store {

const std::vector<StoreMigration>& store_migrations() {
    static const std::vector<StoreMigration> steps = {
        {"0001_record_time_stamps",
         [](Connection& conn, const InitDbOptions&) {
             if (!conn.is_postgres()) fill_record_time_stamps(conn);
         }},
        {"0002_workflow_values", [](Connection& conn, const InitDbOptions&) { fill_workflow_values(conn); }},
        // Before the identity index: a code that would collide is left unwritten.
        {"0003_purchase_order_document_codes",
         [](Connection& conn, const InitDbOptions& options) {
             if (!conn.is_postgres()) backfill_simple_domestic_pt(conn, options.extract_document_code);
         }},
        {"0004_purchase_order_identity_index",
         [](Connection& conn, const InitDbOptions&) {
             if (!conn.is_postgres()) ensure_purchase_order_identity_index(conn);
         }},
        {"0005_purchase_order_signatures",
         [](Connection& conn, const InitDbOptions&) { ensure_purchase_order_signatures(conn); }},
        {"0006_purchase_order_style_summaries",
         [](Connection& conn, const InitDbOptions&) { fill_purchase_order_style_summaries(conn); }},
        {"0007_hr_settings_into_tables",
         [](Connection& conn, const InitDbOptions& options) { move_hr_settings_into_tables(conn, *options.hr_rules); },
         [](const InitDbOptions& options) { return options.hr_rules.has_value(); }},
        {"0008_shared_lists_into_tables",
         [](Connection& conn, const InitDbOptions&) { move_shared_list_settings_into_tables(conn); }},
        // Loads no longer lay the clients' field map over the records.
        {"0009_sample_record_overrides_folded",
         [](Connection& conn, const InitDbOptions&) { fold_sample_record_overrides(conn); }},
        // The audit rows clients kept in two settings move into the table, and
        // PostgreSQL gets the keyword index where it may add the extension.
        {ENTITY_HISTORY_MIGRATION, [](Connection& conn, const InitDbOptions&) { make_entity_history_ready(conn); }},
        // Material documents get tables of their own; the older settings move
        // in at the first use of the tables, with the rules of their records.
        {"0011_material_document_tables", [](Connection& conn, const InitDbOptions&) { create_material_tables(conn); }},
        // The stock per warehouse is summed by the database: receipts keep
        // their warehouse beside the record, issues theirs in upper case.
        {"0012_material_warehouse_columns",
         [](Connection& conn, const InitDbOptions&) { fill_material_warehouse_columns(conn); }},
        // Numbers are given from a count kept per prefix, not from every number stored.
        {"0013_material_number_counters",
         [](Connection& conn, const InitDbOptions&) { create_material_number_counters(conn); }},
    };
    return steps;
}

std::set<std::string> applied_store_migrations(Connection& conn) {
    std::set<std::string> versions;
    for (const auto& row : conn.execute(std::string("SELECT version FROM ") + STORE_MIGRATIONS_TABLE).fetchall())
        versions.insert(json_text(row[0]));
    return versions;
}

void run_store_migrations(Connection& conn, const InitDbOptions& options, const std::vector<StoreMigration>& steps,
                          bool table_made) {
    const std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + STORE_MIGRATIONS_TABLE +
                               " (version TEXT PRIMARY KEY, applied_at TEXT NOT NULL)";
    if (!table_made) conn.execute(conn.is_postgres() ? translate_schema_statement(create) : create);
    const std::set<std::string> applied = applied_store_migrations(conn);
    const std::string record = std::string("INSERT INTO ") + STORE_MIGRATIONS_TABLE + " (version, applied_at) VALUES (?, ?)";
    for (const auto& step : steps) {
        const std::string version(step.version);
        if (applied.count(version) || (step.ready && !step.ready(options))) continue;
        step.run(conn, options);
        conn.execute(record, {version, now_local_text()});
    }
}

}  // namespace moravel::store
