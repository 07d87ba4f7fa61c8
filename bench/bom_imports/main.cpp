// The bulk imports through a real moravel-server, on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, against what each
// cannot avoid in the same run: a bare read of its files plus one bare
// transaction on the same database storing the same items with all their
// fields and an audit row each (bulk fabric: with the touched tech packs and
// their costing forms updated in it); target <= 3 for each of
//   bulk fabric, 5,000 rows (800 materials, 1,500 styles with tech packs);
//   bulk trims, 5,000 rows with merges and formulas;
//   FDS, a folder of 200 data sheets (the read: a bare parse_fds_workbook of each).
// The heap is set as both programs set it (keep_freed_heap_for_reuse).
#include "core/heap_reuse.h"
#include "core/ids.h"
#include "core/task_runner.h"
#include "core/timeutil.h"
#include "domain/bom/record.h"
#include "data/context.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/bom/bulk_fabric_production.h"
#include "data/bom/bulk_fabric_production.h"
#include "data/bom/bulk_import_runs.h"
#include "domain/bom/fds_import.h"
#include "data/bom/fds_import.h"
#include "domain/bom/import_files.h"
#include "data/bom/import_files.h"
#include "net/server_api.h"
#include "readers/fds_parser.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/tech_packs.h"
#include "throwaway_postgres.h"
#include "bench_helpers.h"
#include "bench_server.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// Rows pair style r % 1500 with material r % 800. That pairing repeats only after 12,000 rows, so
// the 5,000 rows hold no style and material twice, and each style gets three or four materials.
constexpr int ROWS = 5000;
constexpr int MATERIALS = 800;
constexpr int STYLES = 1500;
constexpr int DATA_SHEETS = 200;

using bench::time_ms;

// CPU time of the whole process (client and in-process server threads), in ms:
// on a loaded machine it moves less than the wall clock.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Runs fn once. The CPU clock is read outside time_ms, so its own cost stays out of the wall time.
// The CPU figure can exceed the wall time when several threads work at once.
template <class Fn>
std::pair<double, double> time_and_cpu_ms(Fn&& fn) {
    double cpu = process_cpu_ms();
    double wall = time_ms(fn);
    return {wall, process_cpu_ms() - cpu};
}

// The floor: the best of three bare reads, so that one slow read on a busy machine does not flatter the ratio.
template <class Fn>
double best_ms(Fn&& fn) {
    // One run here and two in the loop make the three.
    double best = time_ms(fn);
    for (int i = 0; i < 2; ++i) best = std::min(best, time_ms(fn));
    return best;
}

// Wraps at STYLES, so any row number gives a style that run_backend has stored a tech pack for: 0
// and 1500 both give ST1000, 1499 gives ST2499.
std::string style_of(int n) { return "ST" + std::to_string(1000 + n % STYLES); }

// Writes the headings in row 1 and the data from row 2. Everything that describes a material
// depends on m alone, so its repeated rows agree; only the style and the consumption vary with r.
// Row r = 801 has m = 1, so it is Jersey 1, F-1, Colour 1 for ST1801 with consumption 1.28, while
// r = 1 is the same material for ST1001 with 1.26.
void write_fabric_book(const fs::path& path) {
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("Fabric");
    const char* heads[] = {"Style", "Fabric", "Type of fabric", "Fabric code", "Fabrication", "Color",
                           "Color pantone", "CW (cm)", "Weight", "Loss", "Cons", "Fabric qty"};
    // Sheet cells are counted from 1 and the array from 0, hence c + 1.
    for (int c = 0; c < 12; ++c) s.cell(1, c + 1).value = std::string(heads[c]);
    for (int r = 0; r < ROWS; ++r) {
        int m = r % MATERIALS;
        int row = r + 2;
        s.cell(row, 1).value = style_of(r);
        s.cell(row, 2).value = "Jersey " + std::to_string(m);
        s.cell(row, 3).value = std::string("Main");
        s.cell(row, 4).value = "F-" + std::to_string(m);
        s.cell(row, 5).value = std::string("95% Cotton 5% Spandex");
        s.cell(row, 6).value = "Colour " + std::to_string(m % 40);
        s.cell(row, 7).value = std::string("19-4052 TCX");
        s.cell(row, 8).value = 150.0;
        s.cell(row, 9).value = 180.0;
        s.cell(row, 10).value = 1.05;
        s.cell(row, 11).value = 1.25 + (r % 7) * 0.01;
        s.cell(row, 12).value = 320.5;
    }
    docs::write_xlsx(book, path);
}

// Lays out one balance sheet: a title in row 1, twenty style and colour pairs in rows 3 to 22, the
// headings in row 25 and the trims from row 26. The trims name styles by r % 20, so each of them
// is one listed in the upper block.
void write_trims_book(const fs::path& path) {
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("ST1000");
    s.cell(1, 1).value = std::string("THE BALANCE SHEET");
    for (int i = 0; i < 20; ++i) {
        s.cell(3 + i, 2).value = style_of(i);
        s.cell(3 + i, 5).value = "Colour " + std::to_string(i);
    }
    const char* heads[] = {"No", "Item", "Style", "Description", "Unit", "Trim color", "Size", "Order Q'ty",
                           "Cons (buyer)", "Cons (fty)", "Loss", "Need Q'ty", "Actual in put", "BLC"};
    for (int c = 0; c < 14; ++c) s.cell(25, c + 1).value = std::string(heads[c]);
    for (int r = 0; r < ROWS; ++r) {
        int row = 26 + r;
        s.cell(row, 1).value = double(r + 1);
        if (r % 5 == 0) {
            // Only the top cell of the merge holds the item name; the other four rows leave column
            // 2 empty and depend on the merge for it. ROWS is a multiple of 5, so the last merge,
            // rows 5021 to 5025, ends exactly on the last data row.
            s.cell(row, 2).value = "Button " + std::to_string(r / 5);
            s.merges.push_back({row, 2, row + 4, 2});  // one item over five rows
        }
        s.cell(row, 3).value = style_of(r % 20);
        // r in the text keeps every description different, even within one merged item.
        s.cell(row, 4).value = "Size " + std::to_string(r % 5) + " hole " + std::to_string(r);
        s.cell(row, 5).value = std::string("pcs");
        s.cell(row, 7).value = std::to_string(14 + r % 5) + "L";
        s.cell(row, 8).value = 1000.0;
        s.cell(row, 9).value = 2.0;
        // The last argument is the formula's result, stored beside it: 2.0 * 1.02 = 2.04. Changing
        // column 9 or the factor means changing this number and the one in column 12 too.
        s.set_formula(row, 10, "I" + std::to_string(row) + "*1.02", 2.04);
        s.cell(row, 11).value = 1.03;
        // Refers to the formula cell in column J, so one formula builds on another: in row 26 it
        // is H26*J26, 1000 * 2.04 = 2040.
        s.set_formula(row, 12, "H" + std::to_string(row) + "*J" + std::to_string(row), 2040.0);
    }
    docs::write_xlsx(book, path);
}

// One mill data sheet: its article, date, fabric data and solid prices for four colours.
void write_data_sheet(const fs::path& path, int n) {
    // n changes the article, the date and the description; the rest is the same on each sheet. The
    // day is 10 + n % 18, from 10 to 27, so it has two digits and exists in March: n = 199 gives
    // ART-1199 and 2024-03-11. The four sample colours are written in different ways on purpose of
    // variety in the data: code and dash, code and colon, and a bare name, parted by both commas
    // and semicolons.
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("FDS");
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Mill Article #", "ART-" + std::to_string(1000 + n)},
        {"Date", "2024-03-" + std::to_string(10 + n % 18)},
        {"Commodity (Knit / Woven / Yarn)", "Knit"},
        {"Fabric Description", "Jersey single knit " + std::to_string(n)},
        {"Content", "95% Cotton 5% Spandex"},
        {"Construction / Weave", "Plain"},
        {"Fabric Weight and Unit of Measure", "180 GSM"},
        {"Bulk Cuttable Width", "58/60''"},
        {"Total Lead time Breakdown in Days (excluding testing, approval, transit)", "45"},
        {"MINIMUM ORDER QTY", "500 MTS"},
        {"MINIMUM COLOR QTY", "300 yds"},
        {"SURCHARGE FOR UNDER MOQ/MCQ", "10% surcharge"},
        {"Sample Yardage availability", "NVY-Navy, 001: White; Red; BLK-Black"},
        {"SOLID USD", "USD 3.25/YD"}};
    s.cell(1, 1).value = std::string("FABRIC DATA SHEET");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Labels go in column 1 and values in column 3, with column 2 left empty; entry 0 lands in
        // row 2, under the title.
        s.cell(static_cast<int>(r) + 2, 1).value = rows[r].first;
        s.cell(static_cast<int>(r) + 2, 3).value = rows[r].second;
    }
    docs::write_xlsx(book, path);
}

// What an import cannot avoid storing: in one transaction on the same database,
// the saved items inserted plainly with every field the table has, each under
// a header of its own run, with an audit row each; for bulk fabric also the
// touched tech packs rewritten and their costing forms updated. Rows go 100 to
// a statement, one round trip each on PostgreSQL, as the store writes them.
double bare_store_ms(const fs::path& db, const std::vector<Record>& items, const std::vector<Record>& tech_packs = {}) {
    // An audit row binds 11 values, so a full statement binds 1,100, and an item statement 100
    // times the number of columns. Databases cap the values one statement may bind, which limits
    // how far this can be raised.
    constexpr std::size_t ROWS_PER_STATEMENT = 100;
    // Counts calls over the whole process, so each call's headers carry a version of their own;
    // the random part also keeps it apart from versions of another process on the same database.
    static int run = 0;
    const std::string version = "BARE-" + std::to_string(++run) + "-" + new_hex_id().substr(0, 6);
    std::vector<std::string> columns;
    // The columns are the fields of the first saved item that bom_items also has, and they serve
    // for every item. Fields the table lacks are dropped, and the two timestamps are left out of
    // the insert.
    store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
        const std::set<std::string> known = store::get_table_columns(conn, "bom_items");
        if (!items.empty())
            for (auto field = items.front().begin(); field != items.front().end(); ++field)
                if (known.contains(field.key()) && field.key() != "created_at" && field.key() != "updated_at")
                    columns.push_back(field.key());
    });
    std::string names;
    // names and marks are built from the same list in the same order, which is also the order
    // item_rows is filled in. Two columns give "a, b" and "(?, ?)".
    for (const auto& column : columns) names += (names.empty() ? "" : ", ") + column;
    std::string marks = "(";
    for (std::size_t c = 0; c < columns.size(); ++c) marks += c ? ", ?" : "?";
    marks += ")";
    // Repeats the row marks count times after the head: a count of 2 with marks (?, ?) ends in
    // VALUES (?, ?), (?, ?).
    auto statement = [](const std::string& head, const std::string& row_marks, std::size_t count) {
        std::string sql = head;
        for (std::size_t i = 0; i < count; ++i) sql += (i ? ", " : "") + row_marks;
        return sql;
    };
    // With no items the column list is empty and this is not a usable statement, but write_rows
    // then has no rows and never runs it.
    const std::string item_head = "INSERT INTO bom_items (" + names + ") VALUES ";
    const std::string audit_head = "INSERT INTO entity_history (history_id, scope, entity_key, entity_label, action, "
                                   "user_email, user_display_name, changed_at, summary, details_json, listed) VALUES ";
    // Eleven marks for the eleven columns above; audit_rows must supply its values in that same
    // order, ending with listed.
    const std::string audit_marks = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Every value made before the clock starts: fresh ids, each style's header of this run.
    std::map<std::string, std::string> headers;  // style -> bom_id
    std::vector<store::Params> item_rows, audit_rows;
    const std::string now = domain::bom::bom_now_text();
    for (const auto& item : items) {
        const std::string style = item.value("style_code", std::string());
        // made is true only the first time a style is met, so its later items find the entry and
        // share one bom_id.
        auto [header, made] = headers.try_emplace(style, std::string());
        if (made) header->second = new_hex_id();
        const std::string item_id = new_hex_id();
        store::Params row;
        for (const auto& column : columns) {
            // The two ids are replaced because the import has already stored these items under
            // their own; the other columns keep the imported values.
            const Json& value = column == "item_id" ? Json(item_id) : column == "bom_id" ? Json(header->second) : item[column];
            // Strings, numbers and nulls are bound as they are. Lists, objects and booleans become
            // their JSON text, so an empty list is stored as [].
            row.push_back(value.is_string() || value.is_number() || value.is_null() ? value : Json(value.dump()));
        }
        item_rows.push_back(std::move(row));
        audit_rows.push_back({new_hex_id(), "bom", item_id, item.value("item_code", std::string()), "create",
                              "bench@x.com", "Bench", now, "Created BOM item",
                              Json{{"fields", Json::array({"item_code", "item_name"})}}.dump(), 1});
    }
    // Sends the rows in slices, with each slice's values laid end to end in mark order. The last
    // slice may be short and gets a statement of its own length: 250 rows go as 100, 100 and 50.
    // No rows means no statement.
    auto write_rows = [&](store::Connection& conn, const std::string& head, const std::string& row_marks,
                          const std::vector<store::Params>& rows) {
        for (std::size_t from = 0; from < rows.size(); from += ROWS_PER_STATEMENT) {
            const std::size_t to = std::min(from + ROWS_PER_STATEMENT, rows.size());
            store::Params params;
            for (std::size_t n = from; n < to; ++n) params.insert(params.end(), rows[n].begin(), rows[n].end());
            conn.execute(statement(head, row_marks, to - from), params);
        }
    };
    // The records are turned into text here, before the clock starts, so the floor pays for
    // writing them and not for serialising them.
    std::vector<std::pair<std::string, std::string>> packs;  // record_json, style
    for (const auto& pack : tech_packs) packs.emplace_back(pack.dump(), pack.value("style_code", std::string()));
    // The touched styles' costing forms as the import left them, each rewritten as it is.
    std::vector<std::pair<std::string, Json>> forms;  // record_json, form_seq
    // Callers that pass no tech packs, the trims and FDS imports, skip this read and update no
    // costing forms.
    if (!packs.empty())
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            std::set<std::string> touched;
            for (const auto& pack : packs) touched.insert(pack.second);
            // Reads the whole table and picks the touched styles in memory, which avoids a long
            // list of bound styles. It runs outside the timed part, so its cost does not count.
            for (const auto& row : conn.execute("SELECT form_seq, style_code, record_json FROM costing_forms").fetchall())
                if (touched.contains(json_text(row["style_code"])))
                    forms.emplace_back(json_text(row["record_json"]), row["form_seq"]);
        });
    // The clock covers the whole transaction, its commit included, and nothing prepared above.
    return time_ms([&] {
        store::with_transaction(db, [&](store::Connection& conn) {
            // Headers go in before the items that carry their bom_id.
            for (const auto& [style, bom_id] : headers)
                conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) VALUES (?, ?, ?)",
                             {bom_id, style, version});
            write_rows(conn, item_head, marks, item_rows);
            write_rows(conn, audit_head, audit_marks, audit_rows);
            // One UPDATE for each tech pack, and below one for each form, not grouped as the
            // inserts are.
            for (const auto& [record_json, style] : packs) {
                conn.execute("UPDATE tech_pack_records SET record_json = ?, updated_at = CURRENT_TIMESTAMP "
                             "WHERE style_code = ?",
                             {record_json, style});
            }
            for (const auto& [record_json, seq] : forms)
                conn.execute("UPDATE costing_forms SET record_json = ?, updated_at = CURRENT_TIMESTAMP WHERE form_seq = ?",
                             {record_json, seq});
        });
    });
}

// The floor of one import: the bare read plus the best of three bare stores.
double floor_ms(double read_ms, const fs::path& db, const std::vector<Record>& items,
                const std::vector<Record>& tech_packs = {}) {
    // Starts above any real time, so the first round replaces it. Each round inserts another full
    // set of rows under new ids, so the tables grow from round to round. A read of 200 ms with
    // stores of 500, 450 and 480 ms gives a floor of 650 ms.
    double store_ms = 1e300;
    for (int round = 0; round < 3; ++round) store_ms = std::min(store_ms, bare_store_ms(db, items, tech_packs));
    return read_ms + store_ms;
}

using bench::seed_session;

// MORAVEL_BENCH_IMPORTS (say "fds" or "fabric,trims") runs only the named imports, for a profile of one.
bool bench_wants(const char* name) {
    // Unset or empty runs all of them. The match is a plain substring search, so "fabric,trims"
    // selects those two and leaves out fds.
    const char* only = std::getenv("MORAVEL_BENCH_IMPORTS");
    return !only || !*only || std::string(only).find(name) != std::string::npos;
}

// Starts a server on its own database, then runs the selected imports one after another on that
// same database, so a later import meets the rows of the earlier ones and of their floors. Returns
// false if any import that ran took more than three times its floor; one that was not selected
// does not affect the result.
bool run_backend(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    server::MoravelServer server(options);
    int port = server.start_background();
    // The session is seeded in the server's database and its token set for the client before the
    // first import makes a call.
    net::set_session_token(seed_session(options.db_path));
    Record settings = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)}, {"request_timeout_seconds", 600}};
    data::DataContext ctx(options.db_path, settings);
    TaskRunner runner(4);  // the sync's stages on a runner, as the program runs them
    // The same tech packs are stored in the database and kept in this list, which is handed to the
    // fabric import as its inputs. Each starts with no consumption versions.
    auto library = std::make_shared<std::vector<Record>>();
    for (int i = 0; i < STYLES; ++i) {
        Record pack{{"style_code", style_of(i)}, {"consumption_versions", Json::array()}};
        store::save_tech_pack_record(options.db_path, pack);
        library->push_back(pack);
    }
    docs::XlsxReadOptions bare;
    // The bare read leaves pictures out, which keeps the floor to the cells.
    bare.images = false;
    bool good = true;
    if (bench_wants("fabric")) {
        fs::path fabric = dir / "fabric.xlsx";
        write_fabric_book(fabric);
        double fabric_bare = best_ms([&] { docs::read_xlsx(fabric, bare); });
        data::bom::BulkImportResult result;
        // The inputs are built inside the timed function, so preparing them counts as part of the
        // import.
        auto [fabric_ms, fabric_cpu] = time_and_cpu_ms([&] {
            result = data::bom::run_bulk_fabric_import(ctx, {fabric},
                                                       data::bom::bulk_fabric_production_inputs(ctx, library, &runner));
        });
        // Has to come after the import, because the floor stores the very items and tech packs the
        // import returned.
        const double floor = floor_ms(fabric_bare, options.db_path, result.saved, result.tech_packs);
        std::printf("  bulk fabric %d rows: %d items, %d styles synced, %zu issues, %.1f ms (cpu %.1f ms); bare "
                    "read_xlsx %.1f ms + bare store of the items, their audit rows, the %zu tech packs and their costing forms "
                    "%.1f ms: "
                    "ratio %.2f (target <= 3.00)\n",
                    ROWS, result.saved_total, result.synced_styles, result.failed.size(), fabric_ms, fabric_cpu,
                    fabric_bare, result.tech_packs.size(), floor - fabric_bare, fabric_ms / floor);
        // The check is joined to good and does not return early, so the remaining imports still
        // run and print their figures after a miss.
        good = good && fabric_ms / floor <= 3;
    }
    if (bench_wants("trims")) {
        fs::path trims = dir / "trims.xlsx";
        write_trims_book(trims);
        double trims_bare = best_ms([&] { docs::read_xlsx(trims, bare); });
        data::bom::BulkImportResult result;
        auto [trims_ms, trims_cpu] = time_and_cpu_ms([&] { result = data::bom::run_bulk_trims_import(ctx, {trims}, {}, Record::object(), &runner); });
        // No tech packs are passed, so this floor is the read, the headers, the items and their
        // audit rows.
        const double floor = floor_ms(trims_bare, options.db_path, result.saved);
        std::printf("  bulk trims %d rows: %d items, %zu issues, %.1f ms (cpu %.1f ms); bare read_xlsx %.1f ms + bare "
                    "store of the items and their audit rows %.1f ms: ratio %.2f (target <= 3.00)\n",
                    ROWS, result.saved_total, result.failed.size(), trims_ms, trims_cpu, trims_bare,
                    floor - trims_bare, trims_ms / floor);
        good = good && trims_ms / floor <= 3;
    }
    if (bench_wants("fds")) {
        fs::create_directories(dir / "fds");
        for (int n = 0; n < DATA_SHEETS; ++n)
            write_data_sheet(dir / "fds" / ("sheet" + std::to_string(n) + ".xlsx"), n);
        // Listed once here for the floor, outside its clock; the import below lists the folder
        // again inside its timed part and so pays for that itself.
        auto sheets = domain::bom::bom_import_folder_files(dir / "fds", {".xls", ".xlsx", ".xlsm"});
        // Parses the sheets one after another on this thread and drops the results, while the
        // import is given the runner.
        double fds_bare = best_ms([&] {
            for (const auto& path : sheets) readers::parse_fds_workbook(path);
        });
        domain::bom::FdsImportResult result;
        auto [fds_ms, fds_cpu] = time_and_cpu_ms([&] {
            result = data::bom::run_fds_import(
                ctx, domain::bom::bom_import_folder_files(dir / "fds", {".xls", ".xlsx", ".xlsm"}),
                [](const fs::path& path) { return readers::parse_fds_workbook(path); }, {}, Record::object(), &runner);
        });
        const double floor = floor_ms(fds_bare, options.db_path, result.saved);
        std::printf("  FDS %d sheets: %d items from %d files, %zu issues, %.1f ms (cpu %.1f ms); bare "
                    "parse_fds_workbook %.1f ms + bare store of the items and their audit rows %.1f ms: ratio %.2f "
                    "(target <= 3.00)\n",
                    DATA_SHEETS, result.saved_total, result.imported_files, result.issue_lines.size(), fds_ms, fds_cpu,
                    fds_bare, floor - fds_bare, fds_ms / floor);
        good = good && fds_ms / floor <= 3;
    }
    // The token belongs to this backend's session; the next run_backend call seeds and sets
    // another.
    net::clear_session_token();
    server.stop();
    return good;
}

}  // namespace

int main() {
    // Comes first so that the setting is in place before the servers, the workbooks and the
    // imports start to allocate.
    keep_freed_heap_for_reuse();
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_imports_");
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_imports_" + std::to_string(::getpid()));
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        fs::create_directories(dir / backend);
        std::printf("bom_imports on %s:\n", backend.c_str());
        // The call stands before && good, so PostgreSQL is still measured when SQLite has missed a
        // target, and one miss is enough for exit code 1.
        good = run_backend(dir / backend) && good;
    }
    // Runs after every run_backend call has stopped its server, so none of them still uses the
    // files under this folder.
    fs::remove_all(dir);
    return good ? 0 : 1;
}
