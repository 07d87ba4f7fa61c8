// Listing 5,000 tech-pack records from SQLite with list_tech_pack_records,
// against a bare SELECT of the same rows, in the same run.
#include "store/schema.h"
#include "store/tech_packs.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::store;

namespace {

constexpr int RECORDS = 5000;
// Each round runs all three measurements once, so each best time is picked from nine.
constexpr int ROUNDS = 9;

// A record shaped like a tech pack read from a PDF: overview, BOM sections,
// construction rows and one POM table.
Record sample_record(int n) {
    Record record = {{"style_code", "ST" + std::to_string(100000 + n)},
                     {"style_name", "Woven shirt long sleeve " + std::to_string(n)},
                     {"season", "FW25"},
                     {"collection", "Main line"},
                     {"image_path", "/data/images/st" + std::to_string(n) + ".png"},
                     {"source_files", {"/data/pdf/st" + std::to_string(n) + ".pdf"}},
                     {"production_status", "Adopted"},
                     {"last_updated", "2025-06-01 10:00:00"}};
    Record overview = Record::object();
    // The product is taken before the remainder, so values stay within 0 to 96: record 10, field
    // 12 gives 120 % 97 = 23. Record 0 gets 0 in all its fields.
    for (int i = 0; i < 15; ++i) overview["field_" + std::to_string(i)] = "value " + std::to_string(i * n % 97);
    record["overview_data"] = overview;
    Json bom = Json::array();
    // Three sections of six items make 18 BOM items per record, 90,000 in the whole store.
    for (int s = 0; s < 3; ++s) {
        Json items = Json::array();
        for (int i = 0; i < 6; ++i)
            items.push_back({{"component", "Shell fabric"}, {"material", "100% cotton poplin 40s"},
                             {"supplier", "Mill " + std::to_string(i)}, {"placement", "Body, sleeves"},
                             {"qty", std::to_string(1.25 + i)}, {"uom", "YD"}, {"color", "Navy 19-4024"},
                             {"thumbnail_path", ""}});
        bom.push_back({{"section", "Section " + std::to_string(s)}, {"thumbnail_path", ""}, {"items", items}});
    }
    record["bom_data"] = bom;
    Json construction = Json::array();
    // The inch mark inside the text has to be escaped in the stored JSON, so parsing these strings
    // involves unescaping as well as copying.
    for (int i = 0; i < 8; ++i)
        construction.push_back({{"area", "Collar"}, {"detail", "Single needle topstitch 1/16\" from edge, 12 SPI"}});
    record["construction_data"] = construction;
    Json rows = Json::array();
    // The six values of a row line up with the six size headers below; change both together.
    for (int i = 0; i < 12; ++i)
        rows.push_back({{"pom", "POM" + std::to_string(i)}, {"description", "Chest width 1\" below armhole"},
                        {"tolerance", "0.5"}, {"values", {"20", "21", "22", "23", "24", "25"}}});
    record["pom_data"] = Json::array({{{"size_headers", {"XS", "S", "M", "L", "XL", "XXL"}}, {"table_rows", rows}}});
    return record;
}

using Clock = std::chrono::steady_clock;

// Time of `fn()`; its result is dropped after the clock stops.
template <class Fn>
double time_ms(Fn&& fn) {
    auto start = Clock::now();
    // The result is held in a local, which is destroyed only after the return expression has read
    // the clock. The function must therefore return what it built, and one returning void does not
    // compile here.
    auto result = fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same rows through the SQLite C API, each column copied out as text.
std::vector<std::vector<std::string>> bare_select(const fs::path& db) {
    sqlite3* handle = nullptr;
    // Read-only mode does not create a missing file, so the store must be filled before this runs.
    // Each call opens its own connection, which puts opening and preparing into the measured time.
    sqlite3_open_v2(db.string().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(handle,
                       "SELECT style_code, record_json, created_at, updated_at FROM tech_pack_records "
                       "ORDER BY style_code",
                       -1, &stmt, nullptr);
    std::vector<std::vector<std::string>> rows;
    // SQLite's text pointers hold only until the next step, so each column is copied into a string
    // before the loop moves on. Taking the length from SQLite saves a scan for the terminator.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < 4; ++i)
            row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        rows.push_back(std::move(row));
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has an
    // unfinalized statement.
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return rows;
}

}  // namespace

int main() {
    // Both variables are dropped before the first store call, so a database URL set in the shell
    // does not reach the store code.
    unsetenv("ORLAN_ERP_DATABASE_URL");
    unsetenv("DATABASE_URL");
    fs::path dir = fs::temp_directory_path() / ("moravel-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path db = dir / "moravel.sqlite3";

    // The tables are created in one transaction before the save and before the bare SELECT, which
    // names tech_pack_records directly.
    with_transaction(db, [](Connection& conn) {
        create_schema(conn);
        ensure_tech_pack_storage_migrated(conn);
    });
    Json records = Json::array();
    for (int n = 0; n < RECORDS; ++n) records.push_back(sample_record(n));
    save_tech_pack_records(db, records);
    std::size_t bytes = 0;
    // The JSON size is read once after the fill and outside the rounds, so it costs the timings
    // nothing.
    with_transaction(db, Access::Read, [&](Connection& conn) {
        bytes = static_cast<std::size_t>(
            conn.execute("SELECT SUM(LENGTH(record_json)) FROM tech_pack_records").fetchone()->operator[](0).get<double>());
    });

    // Rounds alternate between the two so that a busy machine slows both alike;
    // the best round of each counts.
    std::size_t listed = 0, selected = 0;
    double store_ms = 1e18, bare_ms = 1e18, parsed_ms = 1e18;
    for (int round = 0; round < ROUNDS; ++round) {
        // The lambda hands the list back so that freeing 5,000 records falls outside the clock;
        // the count is kept for the check at the end.
        store_ms = std::min(store_ms, time_ms([&] {
                                auto records = list_tech_pack_records(db);
                                listed = records.size();
                                return records;
                            }));
        bare_ms = std::min(bare_ms, time_ms([&] {
                               auto rows = bare_select(db);
                               selected = rows.size();
                               return rows;
                           }));
        // The floor of any listing that hands back records: the same SELECT
        // with every document parsed.
        parsed_ms = std::min(parsed_ms, time_ms([&] {
                                 std::vector<Record> docs;
                                 // Index 1 is record_json, the second column of the SELECT. The
                                 // raw rows live until the loop ends and are freed inside the
                                 // timing, while the parsed documents are returned and freed after
                                 // it.
                                 for (auto& row : bare_select(db)) docs.push_back(Json::parse(row[1]));
                                 return docs;
                             }));
    }

    std::printf("tech_pack_store_listing: %zu records (%zu bytes of JSON), list %.1f ms, bare SELECT %.1f ms\n",
                listed, bytes, store_ms, bare_ms);
    // A listing of 60 ms against a SELECT of 40 ms prints 1.50. The target is only printed and
    // does not affect the exit code.
    std::printf("ratio list/bare: %.2f (target <= 2.00)\n", store_ms / bare_ms);
    std::printf("ratio list/(bare SELECT + JSON parse %.1f ms): %.2f\n", parsed_ms, store_ms / parsed_ms);
    // Setting the variable to anything, even an empty value, keeps the folder and prints the
    // database path.
    if (!std::getenv("KEEP_BENCH_DB")) fs::remove_all(dir); else std::printf("%s\n", db.c_str());
    // The run fails only when the two ways of reading return different numbers of rows, as their
    // times would then not be comparable.
    return listed == selected ? 0 : 1;
}
