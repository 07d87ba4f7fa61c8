/*
 * Both functions open their own transaction and hand back plain values. The pair update goes lock,
 * read, change, write: since the reads come after the locks, the callback works on values that no
 * other holder of those locks is replacing. The row listing takes a read snapshot and no locks.
 */
#include "store/bom_code_libraries.h"

#include "store/app_settings.h"
#include "store/connection.h"

namespace moravel::store {

std::pair<Json, Json> update_app_setting_pair(const std::filesystem::path& db_path, const std::string& first_key,
                                              const std::string& second_key, const SettingPairChange& change) {
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        lock_keys(conn, "app_settings", {first_key, second_key});
        Json first = get_app_setting(conn, first_key, nullptr);
        Json second = get_app_setting(conn, second_key, nullptr);
        auto [new_first, new_second] = change(first, second);
        // A callback that gives back its inputs writes nothing.
        if (new_first != first) set_app_setting(conn, first_key, new_first);
        if (new_second != second) set_app_setting(conn, second_key, new_second);
        return std::pair<Json, Json>(std::move(new_first), std::move(new_second));
    });
}

std::vector<Record> list_order_rows_for_code_libraries(const std::filesystem::path& db_path) {
    return with_transaction(db_path, Access::Read, [](Connection& conn) {
        std::vector<Record> rows;
        // Null, empty and blank statuses all count as none, and " Approved " matches too; the
        // filter leaves the status handed back as stored.
        Cursor cursor = conn.execute(
            "SELECT id, po_number, status, raw_json FROM purchase_orders "
            "WHERE LOWER(TRIM(COALESCE(status, ''))) IN ('approved', '') ORDER BY id");
        for (const auto& row : cursor.fetchall())
            rows.push_back(Record{{"id", row[0]}, {"po_number", row.text("po_number")}, {"status", row.text("status")},
                                  {"raw_json", row.text("raw_json")}});
        return rows;
    });
}

}  // namespace moravel::store
