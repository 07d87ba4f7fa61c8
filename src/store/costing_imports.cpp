/*
 * Stores costing imports in the database and reads, edits and deletes them, for two kinds:
 * line-sheet imports with their variants, and worksheet imports with their rows. Saving a line
 * sheet adds a new import each time, while saving a worksheet merges its rows into the import
 * already stored under the same workbook and sheet. Input values are converted and checked before
 * the write transaction opens, so a bad value raises AppError before anything is written. Reading
 * fetches a range of import ids, then their child rows, and joins them in memory into records. The
 * paged read first picks that range from byte sizes summed in SQL and then uses the same readers
 * as the full list.
 */
#include "store/costing_imports.h"

#include "core/errors.h"
#include "core/json_truth.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "store/connection.h"
#include "store/record_rows.h"
#include "store/sql_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace moravel::store {

// The 28 worksheet fields plus collection and season make up a row's signature. Row number, status
// and is_active are not among them, so rows that differ only in those count as duplicates. The
// names also serve as column names when the stored rows are selected, so each must exist in
// costing_ws_rows.
const std::vector<std::string> COSTING_WS_DEDUPE_FIELDS = {
    "collection",   "season",       "dept_number",     "mj_class",    "sub_class",
    "brand",        "style_code",   "description",     "fabrication", "composition",
    "manf_color",   "color_code",   "product_type",    "ticket_type", "packing_type",
    "total_units",  "allocation_multiple", "min_qty",  "max_qty",     "inner_pack",
    "outer_pack",   "size_range",   "size_scale",      "est_cbm",     "hanger_supplier",
    "hanger_type",  "item_type_for_freight", "item_retail", "po_number", "color_label",
};

namespace {

// The 28 worksheet fields in the order of the table.
const std::vector<std::string> WS_FIELDS = {
    "dept_number",  "mj_class",     "sub_class",    "brand",        "style_code",   "description",
    "fabrication",  "composition",  "manf_color",   "color_code",   "product_type", "ticket_type",
    "packing_type", "total_units",  "allocation_multiple", "min_qty", "max_qty",    "inner_pack",
    "outer_pack",   "size_range",   "size_scale",   "est_cbm",      "hanger_supplier", "hanger_type",
    "item_type_for_freight", "item_retail", "po_number", "color_label",
};

// Fields a row update may change directly (besides status, is_active and the
// colour label that follows the colour).
const std::vector<std::string> WS_UPDATE_COLUMNS = {
    "collection",   "dept_number",  "mj_class",     "sub_class",    "style_code",  "description",
    "fabrication",  "manf_color",   "color_code",   "product_type", "ticket_type", "packing_type",
    "total_units",  "allocation_multiple", "min_qty", "max_qty",    "inner_pack",  "outer_pack",
    "size_range",   "size_scale",   "hanger_supplier", "hanger_type", "item_type_for_freight", "item_retail",
    "po_number",
};

// Keys that update_costing_ws_row picks out of the caller's updates; other keys are dropped
// without an error. mfg_style and mfg_color are not columns but second names for style_code and
// manf_color.
const std::vector<std::string> WS_UPDATE_FIELDS = {
    "status",       "is_active",    "collection",   "dept_number",  "mj_class",    "sub_class",
    "style_code",   "mfg_style",    "description",  "fabrication",  "manf_color",  "mfg_color",
    "color_code",   "product_type", "ticket_type",  "packing_type", "total_units", "allocation_multiple",
    "min_qty",      "max_qty",      "inner_pack",   "outer_pack",   "size_range",  "size_scale",
    "hanger_supplier", "hanger_type", "item_type_for_freight", "item_retail", "po_number",
};

// Tells column_value whether to pass a value through, make it a 32-bit whole number or make it a
// floating-point number.
enum class Kind { Text, Whole, Real };

// A name that is not listed here counts as text and its value is stored unconverted, so a new
// number column has to be added here as well as to the field lists.
Kind column_kind(std::string_view field) {
    // The views point at string literals, which live as long as the program, so the static set can
    // hold them without copies.
    static const std::unordered_set<std::string_view> whole = {
        "total_units", "allocation_multiple", "min_qty", "max_qty", "inner_pack", "outer_pack",
        "source_row_number", "page_number"};
    if (whole.count(field)) return Kind::Whole;
    if (field == "est_cbm" || field == "item_retail") return Kind::Real;
    return Kind::Text;
}

// A value for a typed column. Both databases then store the same thing:
// PostgreSQL refuses text in a number column that SQLite would keep.
// Whole-number columns are 32-bit on PostgreSQL; larger values are refused on both databases.
bool fits_whole_column(std::int64_t value) {
    // 2147483647 still fits, 2147483648 does not.
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Text columns and nulls pass through untouched. In a number column a blank string becomes null,
// which is how an empty cell is stored, and a value that cannot be read as the column's kind
// throws with the field's name in the message.
Json column_value(const Json& value, std::string_view field) {
    Kind kind = column_kind(field);
    if (kind == Kind::Text || value.is_null()) return value;
    if (value.is_string() && trim(value.get_ref<const std::string&>()).empty()) return nullptr;
    if (kind == Kind::Whole) {
        std::optional<std::int64_t> whole = parse_whole_number(value);
        // Second chance for numbers written with a decimal point, such as 12.0, as long as they
        // have no fraction. The 9.2e18 limit lies just under the largest 64-bit integer, about
        // 9.22e18, so the cast stays defined, and it also rules out infinity, which passes the
        // trunc test.
        if (!whole)
            if (auto number = json_number(value); number && std::trunc(*number) == *number && std::fabs(*number) < 9.2e18)
                whole = static_cast<std::int64_t>(*number);
        // A value like 3000000000 is read correctly but exceeds 32 bits, so it drops to the throw
        // below just like unreadable text.
        if (whole && fits_whole_column(*whole)) return *whole;
        throw AppError("Invalid whole number for " + std::string(field) + ": " + json_text(value));
    }
    if (auto number = json_number(value)) return *number;
    throw AppError("Invalid number for " + std::string(field) + ": " + json_text(value));
}

// `first` when it holds something, else `second` (the row's value, else the import's).
Json either(const Json& first, const Json& second) { return json_truth(first) ? first : second; }

// The primary key wins unless its text is blank after trimming. Saving and deleting both call this
// with source_workbook and source_pdf, so a record that names its workbook under either key
// reaches the same import.
std::string source_text(const Json& map, std::string_view primary, std::string_view secondary) {
    std::string text = trim(json_text(field_value(map, primary)));
    if (text.empty()) text = trim(json_text(field_value(map, secondary)));
    return text;
}

// Null is returned as it is, so a missing path stays missing in the reply instead of becoming
// text.
Json remapped(const Json& value) {
    if (value.is_null()) return value;
    return remap_runtime_path(json_text(value));
}

// Gives equal text to values that differ only in how JSON or a database holds them: the integer
// 12, the float 12.0 and the string "12" all become "12". Null becomes the empty string, so an
// unset field equals an empty one. Without this a stored row would look changed when the same
// sheet is imported again.
std::string comparable(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_number_float()) {
        double number = value.get<double>();
        // Only floats without a fraction that fit 64 bits are written as integers; 12.5 keeps its
        // JSON form.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18)
            return std::to_string(static_cast<std::int64_t>(number));
        return value.dump();
    }
    if (value.is_number()) return value.dump();
    return collapse_whitespace(json_text(value));
}

// A stored row without a number counts as row 0, the same default that incoming rows get, so the
// two sides still meet. The SQL conditions do this with IFNULL(source_row_number, 0).
std::int64_t stored_row_number(const CompatRow& row) {
    return parse_whole_number(row["source_row_number"]).value_or(0);
}

// Builds one item of a line-sheet record. Collection, season and the two timestamps come from the
// variant when they hold something and from the import otherwise. Status and is_active are
// constants here, not read from the row, so that the item has the same keys as a worksheet item.
Record variant_read_back(const CompatRow& variant, const CompatRow& import) {
    Record item = Record::object();
    item["style_code"] = variant["style_code"];
    item["color_label"] = variant["color_label"];
    item["description"] = variant["description"];
    item["image_path"] = remapped(variant["image_path"]);
    item["page_image_path"] = remapped(variant["page_image_path"]);
    item["page_number"] = variant["page_number"];
    // Parsing runs with exceptions turned off: text that is not valid JSON gives a discarded
    // value, which the next line replaces with an empty object, so one bad row does not stop the
    // whole read.
    Json crop = Json::parse(json_text(variant["crop_meta_json"]), nullptr, false);
    item["crop_meta"] = crop.is_discarded() || crop.is_null() ? Json::object() : crop;
    item["collection"] = either(variant["collection"], import["collection"]);
    item["season"] = either(variant["season"], import["season"]);
    item["source_pdf"] = import["source_pdf"];
    item["created_at"] = either(variant["created_at"], import["created_at"]);
    item["updated_at"] = either(variant["updated_at"], import["updated_at"]);
    item["status"] = "draft";
    item["is_active"] = true;
    // The stored item's identity: a changed crop is stored against it.
    item["variant_id"] = variant["id"];
    return item;
}

// Imports with an id above `after` and up to `last` (every import by default).
struct ImportIds {
    std::int64_t after = 0;
    std::optional<std::int64_t> last;

    // The condition on `column` and its parameters.
    std::string where(const char* column, Params& params) const {
        // Parameters are appended in the order of the question marks, so a caller that has earlier
        // ones in its SQL must push them first. `column` becomes part of the SQL text itself and
        // is therefore a fixed name chosen in the code, never a value from a request.
        params.push_back(after);
        std::string sql = std::string(" WHERE ") + column + " > ?";
        // Without `last` the range is open upwards and takes in every id above `after`.
        if (last) {
            sql += std::string(" AND ") + column + " <= ?";
            params.push_back(*last);
        }
        return sql;
    }
};

// The import columns that the lists read (never the raw document).
constexpr const char* LINE_SHEET_IMPORT_COLUMNS = "id, collection, season, source_pdf, debug_dir, created_at, updated_at";
constexpr const char* WORKSHEET_IMPORT_COLUMNS =
    "id, collection, season, source_workbook, source_sheet, created_at, updated_at";

// Runs two queries over the same id range, one for the imports and one for their variants, and
// joins them by import id in memory, which avoids a query per import. Imports come out by id, the
// items inside each by page number and then id, with unnumbered pages first.
std::vector<Record> read_line_sheet_imports(Connection& conn, const ImportIds& ids) {
    Params import_params;
    auto imports = conn.execute(std::string("SELECT ") + LINE_SHEET_IMPORT_COLUMNS + " FROM costing_imports" +
                                    ids.where("id", import_params) + " ORDER BY id",
                                import_params)
                       .fetchall();
    std::unordered_map<std::int64_t, std::vector<CompatRow>> variants;
    // With no imports in the range there is nothing to attach variants to, so the second query is
    // skipped.
    if (!imports.empty()) {
        // Spelled out: PostgreSQL would otherwise put the nulls last.
        Params variant_params;
        std::string variant_sql = "SELECT * FROM costing_variants" + ids.where("costing_import_id", variant_params) +
                                  " ORDER BY page_number NULLS FIRST, id";
        for (auto& row : conn.execute(variant_sql, variant_params).fetchall()) {
            auto import_id = parse_whole_number(row["costing_import_id"]).value_or(0);
            variants[import_id].push_back(std::move(row));
        }
    }
    std::vector<Record> out;
    for (const auto& import : imports) {
        Record record = Record::object();
        record["collection"] = import["collection"];
        record["season"] = import["season"];
        record["source_pdf"] = import["source_pdf"];
        record["debug_dir"] = remapped(import["debug_dir"]);
        record["created_at"] = import["created_at"];
        record["updated_at"] = import["updated_at"];
        Json items = Json::array();
        // Indexing the map creates an empty list for an import without variants, so its `items` is
        // an empty array rather than missing.
        for (const auto& variant : variants[parse_whole_number(import["id"]).value_or(0)])
            items.push_back(variant_read_back(variant, import));
        record["items"] = std::move(items);
        out.push_back(std::move(record));
    }
    return out;
}

// Gives a worksheet row the same shape as a line-sheet item, so readers can treat both alike:
// image paths are empty, page_number is null and crop_meta is an empty object. Style and colour
// appear under two names each, and update_costing_ws_row accepts either name back.
Record worksheet_row_read_back(const CompatRow& row, const CompatRow& import) {
    Json workbook = import["source_workbook"];
    Record item = Record::object();
    item["source_kind"] = "worksheet";
    item["style_code"] = row["style_code"];
    item["mfg_style"] = row["style_code"];
    item["color_label"] = row["color_label"];
    item["description"] = row["description"];
    item["image_path"] = "";
    item["page_image_path"] = "";
    item["page_number"] = nullptr;
    item["crop_meta"] = Json::object();
    item["collection"] = either(row["collection"], import["collection"]);
    item["season"] = either(row["season"], import["season"]);
    // The workbook is repeated as source_pdf, the key under which line-sheet items name their
    // source. Saving and deleting fall back to that key when source_workbook is blank.
    item["source_pdf"] = workbook;
    item["source_workbook"] = workbook;
    item["source_sheet"] = import["source_sheet"];
    item["source_row_number"] = row["source_row_number"];
    item["created_at"] = either(row["created_at"], import["created_at"]);
    item["updated_at"] = either(row["updated_at"], import["updated_at"]);
    for (const char* key : {"dept_number", "mj_class", "sub_class", "brand", "fabrication", "composition"})
        item[key] = row[key];
    item["manf_color"] = row["manf_color"];
    item["mfg_color"] = row["manf_color"];
    for (const char* key : {"color_code", "product_type", "ticket_type", "packing_type", "total_units",
                            "allocation_multiple", "min_qty", "max_qty", "inner_pack", "outer_pack", "size_range",
                            "size_scale", "est_cbm", "hanger_supplier", "hanger_type", "item_type_for_freight",
                            "item_retail", "po_number"})
        item[key] = row[key];
    item["status"] = normalize_workflow_status(row["status"], "draft");
    item["is_active"] = parse_active_flag(row["is_active"], true);
    return item;
}

// Works like read_line_sheet_imports on the worksheet tables. Items come by row id, not by
// source_row_number, so a changed row, which is deleted and inserted again, can move behind the
// rows that were kept.
std::vector<Record> read_worksheet_imports(Connection& conn, const ImportIds& ids) {
    Params import_params, row_params;
    auto imports = conn.execute(std::string("SELECT ") + WORKSHEET_IMPORT_COLUMNS + " FROM costing_ws_imports" +
                                    ids.where("id", import_params) + " ORDER BY id",
                                import_params)
                       .fetchall();
    std::unordered_map<std::int64_t, std::vector<CompatRow>> rows;
    std::string row_sql = "SELECT * FROM costing_ws_rows" + ids.where("costing_ws_import_id", row_params) + " ORDER BY id";
    for (auto& row : conn.execute(row_sql, row_params).fetchall())
        rows[parse_whole_number(row["costing_ws_import_id"]).value_or(0)].push_back(std::move(row));
    std::vector<Record> out;
    for (const auto& import : imports) {
        Record record = Record::object();
        record["source_kind"] = "worksheet";
        record["collection"] = import["collection"];
        record["season"] = import["season"];
        record["source_pdf"] = import["source_workbook"];
        record["source_workbook"] = import["source_workbook"];
        record["source_sheet"] = import["source_sheet"];
        record["created_at"] = import["created_at"];
        record["updated_at"] = import["updated_at"];
        Json items = Json::array();
        for (const auto& row : rows[parse_whole_number(import["id"]).value_or(0)])
            items.push_back(worksheet_row_read_back(row, import));
        record["items"] = std::move(items);
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

// Two rows are duplicates when these texts are equal. Missing fields enter as empty strings, and
// the sorted keys make the result independent of the order of the field list. Rows from JSON and
// rows from the database both go through here, which makes them comparable.
std::string costing_ws_row_duplicate_signature(const Json& row) {
    nlohmann::json signature = nlohmann::json::object();  // sorted keys
    for (const auto& field : COSTING_WS_DEDUPE_FIELDS) signature[field] = comparable(field_value(row, field));
    // Output is plain ASCII, and invalid UTF-8 is replaced instead of throwing, so a badly encoded
    // cell still yields a signature.
    return signature.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// ---------------------------------------------------------------- saving

std::int64_t save_costing_import(const fs::path& db_path, const Record& import) {
    // No earlier import is looked up here: saving the same object twice stores two imports. The
    // result is the id of the new one.
    if (!import.is_object()) throw AppError("Costing import must be an object.");
    Json items = field_value(import, "items");
    if (items.is_null()) items = Json::array();
    if (!items.is_array()) throw AppError("Costing import items must be a list.");
    // One item that is not an object refuses the whole import, whereas the worksheet save passes
    // over such items.
    for (const auto& item : items)
        if (!item.is_object()) throw AppError("Each costing import item must be an object.");

    // Built ahead of the transaction so that a page_number that is not a whole number throws
    // before the import row exists. The lists still lack the import id, which is known only after
    // the first insert.
    std::vector<Params> variants;
    for (const auto& item : items) {
        Json crop = field_value(item, "crop_meta");
        // Null, an empty string and an empty object or array are all stored as "{}", which
        // variant_read_back turns into an empty object again.
        std::string crop_json = (crop.is_null() || (crop.is_string() && crop.get<std::string>().empty()) ||
                                 ((crop.is_object() || crop.is_array()) && crop.empty()))
                                    ? std::string("{}")
                                    : dump_json(crop, true);
        // The order must match the column list of the variants INSERT below, from style_code to
        // season.
        variants.push_back({field_value(item, "style_code"), field_value(item, "color_label"),
                            field_value(item, "description"), field_value(item, "image_path"),
                            field_value(item, "page_image_path"),
                            column_value(field_value(item, "page_number"), "page_number"), crop_json,
                            field_value(item, "collection"), field_value(item, "season")});
    }
    return with_transaction(db_path, [&](Connection& conn) -> std::int64_t {
        Cursor cursor = conn.execute(
            "INSERT INTO costing_imports (collection, season, source_pdf, debug_dir, raw_json, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
            {field_value(import, "collection"), field_value(import, "season"), field_value(import, "source_pdf"),
             field_value(import, "debug_dir"), dump_json(import, true)});
        // The variants need this id as their parent, so the save cannot go on without it.
        if (!cursor.lastrowid) throw DatabaseError("The new costing import got no id.");
        std::int64_t import_id = *cursor.lastrowid;
        // The id goes in front because costing_import_id is the first column of the INSERT.
        for (auto& params : variants) params.insert(params.begin(), import_id);
        if (!variants.empty())
            conn.executemany(
                "INSERT INTO costing_variants (costing_import_id, style_code, color_label, description, image_path, "
                "page_image_path, page_number, crop_meta_json, collection, season, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                variants);
        return import_id;
    });
}

// Makes the stored sheet match the incoming one: unchanged rows are kept, changed rows are deleted
// and inserted again, and rows whose number has left the sheet are deleted. With
// `approved_rows_stay`, approved rows are neither changed nor deleted. The counts are written back
// into `import`, and the result is the import's id, or 0 when no rows remain under it.
std::int64_t save_costing_ws_import(const fs::path& db_path, Record& import, bool approved_rows_stay) {
    if (!import.is_object()) throw AppError("Costing worksheet import must be an object.");
    std::string workbook = source_text(import, "source_workbook", "source_pdf");
    std::string sheet = trim(json_text(field_value(import, "source_sheet")));

    // `row` points into the local `items`, which must therefore stay unchanged until the inserts
    // are built.
    struct Incoming {
        const Json* row;
        std::int64_t number;
        std::string signature;
    };
    std::vector<Incoming> incoming;
    Json items = field_value(import, "items");
    // The import replaces the stored sheet: a malformed list must not empty it.
    if (!items.is_null() && !items.is_array()) throw AppError("Costing worksheet items must be a list.");
    // Null or missing items count as an empty sheet, which removes the sheet's stored rows except
    // the approved ones that may stay.
    if (items.is_array())
        for (const auto& row : items) {
            if (!row.is_object()) continue;
            // A row without a readable number gets 0, so several such rows share one number and
            // are told apart by their signatures.
            incoming.push_back({&row, parse_whole_number(field_value(row, "source_row_number")).value_or(0),
                                costing_ws_row_duplicate_signature(row)});
        }
    std::unordered_set<std::int64_t> incoming_numbers;
    // The pointers refer to strings inside `incoming`, so nothing may be added to that vector once
    // this map is filled.
    std::unordered_map<std::int64_t, const std::string*> incoming_signature_by_number;
    for (const auto& row : incoming) {
        incoming_numbers.insert(row.number);
        // The first incoming row of a number is the one the stored row is compared with.
        incoming_signature_by_number.emplace(row.number, &row.signature);
    }

    // Values of every taken row, checked before anything is written.
    auto row_params = [&](const Json& row, std::int64_t import_id) {
        // Gives 34 values: the import id, the 28 worksheet fields, then collection, season, row
        // number, status and active flag. The INSERT below names its columns in this order.
        Params params = {import_id};
        for (const auto& field : WS_FIELDS) params.push_back(column_value(field_value(row, field), field));
        params.push_back(field_value(row, "collection"));
        params.push_back(field_value(row, "season"));
        // An unreadable number becomes 0, as it does in `incoming`, while a readable one beyond 32
        // bits throws.
        std::int64_t row_number = parse_whole_number(field_value(row, "source_row_number")).value_or(0);
        if (!fits_whole_column(row_number))
            throw AppError("Invalid whole number for source_row_number: " + json_text(field_value(row, "source_row_number")));
        params.push_back(row_number);
        params.push_back(normalize_workflow_status(field_value(row, "status"), "draft"));
        params.push_back(parse_active_flag(field_value(row, "is_active"), true) ? 1 : 0);
        return params;
    };
    // Called only for its exceptions, with 0 in place of the import id. It covers every incoming
    // row, including those later skipped as duplicates, so one bad value refuses the whole import
    // while the stored sheet is still untouched.
    for (const auto& row : incoming) row_params(*row.row, 0);

    // Taken before the counts are added to `import` at the end, so the stored document does not
    // contain the counts of this call.
    std::string raw_json = dump_json(import, true);
    Json collection = field_value(import, "collection");
    Json season = field_value(import, "season");

    struct Outcome {
        std::int64_t import_id = 0;
        std::int64_t inserted = 0;
        std::int64_t skipped = 0;
        std::int64_t skipped_approved = 0;
    };
    Outcome outcome = with_transaction(db_path, [&](Connection& conn) {
        Outcome result;
        std::int64_t import_id = 0;
        // Null and empty names count as the same. Should several imports carry these names, the
        // newest is the one that is updated and receives the new rows.
        auto existing = conn.execute(
                                "SELECT id FROM costing_ws_imports WHERE IFNULL(source_workbook, '') = ? "
                                "AND IFNULL(source_sheet, '') = ? ORDER BY id DESC LIMIT 1",
                                {workbook, sheet})
                            .fetchone();
        if (existing) {
            import_id = parse_whole_number((*existing)["id"]).value_or(0);
            conn.execute("UPDATE costing_ws_imports SET collection = ?, season = ?, raw_json = ?, "
                         "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                         {collection, season, raw_json, import_id});
        } else {
            Cursor cursor = conn.execute(
                "INSERT INTO costing_ws_imports (collection, season, source_workbook, source_sheet, raw_json, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                {collection, season, workbook, sheet, raw_json});
            if (!cursor.lastrowid) throw DatabaseError("The new worksheet import got no id.");
            import_id = *cursor.lastrowid;
        }

        // Reads the rows of every sheet, not just this one, because content already stored under
        // another sheet also counts as a duplicate. The order by id matters: the loop below relies
        // on newer rows arriving later.
        auto stored = conn.execute("SELECT r.id, r.source_row_number, r.status, " +
                                       column_list(COSTING_WS_DEDUPE_FIELDS, "r.") +
                                   ", i.source_workbook AS import_workbook, i.source_sheet AS import_sheet "
                                   "FROM costing_ws_rows r JOIN costing_ws_imports i ON i.id = r.costing_ws_import_id "
                                   "ORDER BY r.id")
                          .fetchall();
        struct StoredRow {
            std::int64_t id;
            std::string signature;
            bool stays = false;  // approved, and this import may not change it
        };
        std::unordered_map<std::int64_t, StoredRow> own_by_number;  // the newest stored row of each number
        std::vector<std::int64_t> to_delete;
        // Signatures that will be in the table once this import is done. An incoming row that has
        // no stored row of its own number to compare with is skipped when its signature is here.
        std::unordered_set<std::string> known;
        for (const auto& row : stored) {
            std::string signature = costing_ws_row_duplicate_signature(row.to_record());
            // Ownership goes by the import's names rather than its id, so rows of all imports with
            // this workbook and sheet take part in the merge.
            bool own = json_text(row["import_workbook"]) == workbook && json_text(row["import_sheet"]) == sheet;
            // Rows of other sheets are left alone and only contribute their signatures.
            if (!own) {
                known.insert(signature);
                continue;
            }
            std::int64_t id = parse_whole_number(row["id"]).value_or(0);
            std::int64_t number = stored_row_number(row);
            bool stays = approved_rows_stay && normalize_workflow_status(row["status"], "draft") == "approved";
            if (!incoming_numbers.count(number)) {
                // Left the sheet.
                if (stays) {
                    // An approved row outlives its number in the sheet. Its signature stays known,
                    // so the same content arriving under a new number is not stored a second time.
                    ++result.skipped_approved;
                    known.insert(signature);
                } else {
                    // The signature is deliberately left out of `known`: when a row moves from
                    // number 7 to number 8, row 7 is deleted and the same content must be accepted
                    // as row 8.
                    to_delete.push_back(id);
                }
                continue;
            }
            // Rows arrive by ascending id, so a later one under the same number takes the place of
            // the earlier. With ids 10 and 14 both under number 3, row 14 is the one compared with
            // the sheet and row 10 is deleted, unless it is approved and stays.
            auto [it, fresh] = own_by_number.try_emplace(number, StoredRow{id, signature, stays});
            if (!fresh) {
                // A second stored row under one number is superseded by the newer one.
                if (it->second.stays) known.insert(it->second.signature);
                else to_delete.push_back(it->second.id);
                it->second = StoredRow{id, signature, stays};
            }
        }
        // Adds the own rows that will survive, and has to finish before the incoming rows are
        // judged. A row about to be replaced is left out: with A stored in row 2, and B in row 2
        // and A in row 5 incoming, row 5 must be taken, since A disappears from row 2.
        for (const auto& [number, row] : own_by_number) {
            auto in = incoming_signature_by_number.find(number);
            if ((in != incoming_signature_by_number.end() && *in->second == row.signature) || row.stays)
                known.insert(row.signature);
        }

        std::vector<const Incoming*> taken;
        // Only the first incoming row of a number is compared with the stored
        // row of that number; a repeat of the number must not delete a row that
        // was just kept.
        std::unordered_set<std::int64_t> settled;
        // Each incoming row is kept as stored, replaces a stored row, or is new. A row that meets
        // its own stored number for the first time is compared only with that stored row; the
        // others are checked against `known`.
        for (const auto& row : incoming) {
            auto own = own_by_number.find(row.number);
            // insert() reports true only the first time a number is seen. With A stored as row 5
            // and both A and B incoming as row 5, the first is skipped as unchanged, and the
            // second is inserted as new content without deleting A.
            if (own != own_by_number.end() && settled.insert(row.number).second) {
                if (own->second.signature == row.signature) {
                    ++result.skipped;
                    continue;
                }
                // The sheet has different content for an approved row; the stored version wins and
                // the incoming one is only counted.
                if (own->second.stays) {
                    ++result.skipped_approved;
                    continue;
                }
                // A changed row is not updated in place: the old one is deleted and the new one
                // inserted, with the incoming status and a new id.
                to_delete.push_back(own->second.id);
            } else if (known.count(row.signature)) {
                // The same content is already stored or was taken earlier in this import.
                ++result.skipped;
                continue;
            }
            taken.push_back(&row);
            // Makes later repeats within the same sheet count as duplicates.
            known.insert(row.signature);
        }

        std::vector<Params> deletes;
        for (auto id : to_delete) deletes.push_back({id});
        if (!deletes.empty()) conn.executemany("DELETE FROM costing_ws_rows WHERE id = ?", deletes);

        if (taken.empty()) {
            // Counted after the deletes, so it sees what is really left. An import without rows is
            // removed and 0 is returned, for example when an empty sheet arrives and no approved
            // row stays. Otherwise the kept rows hold the import in place.
            auto left = conn.execute("SELECT COUNT(*) FROM costing_ws_rows WHERE costing_ws_import_id = ?", {import_id})
                            .fetchone();
            if (!left || parse_whole_number((*left)[0]).value_or(0) == 0) {
                conn.execute("DELETE FROM costing_ws_imports WHERE id = ?", {import_id});
                import_id = 0;
            }
            result.import_id = import_id;
            return result;
        }
        std::vector<Params> inserts;
        // Same conversion as in the check before the transaction, now with the real import id.
        for (const auto* row : taken) inserts.push_back(row_params(*row->row, import_id));
        conn.executemany("INSERT INTO costing_ws_rows (costing_ws_import_id, " + column_list(WS_FIELDS) +
                             ", collection, season, source_row_number, status, is_active, created_at, updated_at) "
                             "VALUES (" + placeholders(WS_FIELDS.size() + 6) +
                             ", CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                         inserts);
        result.inserted = static_cast<std::int64_t>(taken.size());
        result.import_id = import_id;
        return result;
    });
    import["inserted_rows"] = outcome.inserted;
    import["skipped_duplicate_rows"] = outcome.skipped;
    // The key is present only when approved rows were protected, so without protection the caller
    // sees no such count rather than a 0.
    if (approved_rows_stay) import["skipped_approved_rows"] = outcome.skipped_approved;
    return outcome.import_id;
}

// Changes the given fields of the row with this number in the named sheet and returns how many
// rows were changed. The SET list and its values are prepared first; the transaction then tries
// the named sheet and, failing that, imports stored without a sheet name.
std::int64_t update_costing_ws_row(const fs::path& db_path, std::string_view source_workbook,
                                   std::string_view source_sheet, const Json& source_row_number,
                                   const Json& updates) {
    auto row_number = parse_whole_number(source_row_number);
    if (!row_number) throw AppError("Row number must be a whole number: " + json_text(source_row_number));
    std::string workbook = trim(source_workbook);
    std::string sheet = trim(source_sheet);
    // A caller that meant a row is told when it is gone (another user's import
    // dropped it), instead of a quiet count of 0 it may not read.
    auto missing = [&] {
        return CostingWsRowMissing("No worksheet row " + std::to_string(*row_number) + " is stored in " +
                                   (sheet.empty() ? std::string() : "sheet " + sheet + " of ") + workbook + ".");
    };
    // No stored row has a number beyond the column's range.
    if (!fits_whole_column(*row_number)) throw missing();

    // Only the known keys are copied. If `updates` is not an object or has none of them, the
    // statement still sets updated_at, and a missing row is still reported.
    Record present = Record::object();
    if (updates.is_object())
        for (const auto& field : WS_UPDATE_FIELDS)
            if (auto it = updates.find(field); it != updates.end()) present[field] = *it;
    // The second name counts only when the column's own name is absent, so style_code wins when
    // both are sent.
    if (present.contains("mfg_style") && !present.contains("style_code")) present["style_code"] = present["mfg_style"];
    if (present.contains("mfg_color") && !present.contains("manf_color")) present["manf_color"] = present["mfg_color"];

    // Only names from the fixed lists enter the SQL text; the values go in as parameters, in the
    // same order. Each piece ends in a comma because updated_at closes the list, which keeps the
    // statement valid even when nothing else changes.
    std::string sets;
    Params params;
    for (const auto& column : WS_UPDATE_COLUMNS) {
        auto it = present.find(column);
        // Null means "leave as it is". To empty a number column a caller sends a blank string,
        // which column_value turns into null.
        if (it == present.end() || it->is_null()) continue;
        sets += column + " = ?, ";
        params.push_back(column_value(*it, column));
    }
    // The colour label follows the colour: {"mfg_color": "Navy"} sets both manf_color and
    // color_label to Navy. When neither key holds text, the label is left alone.
    Json colour = field_value(present, "manf_color");
    if (json_text(colour).empty()) colour = field_value(present, "mfg_color");
    if (!json_text(colour).empty()) {
        sets += "color_label = ?, ";
        params.push_back(json_text(colour));
    }
    // Unlike the columns above, a status or is_active key that is present is applied even when its
    // value is null; the helper then decides what is stored.
    if (present.contains("status")) {
        sets += "status = ?, ";
        params.push_back(normalize_workflow_status(present["status"], "draft"));
    }
    if (present.contains("is_active")) {
        sets += "is_active = ?, ";
        params.push_back(parse_active_flag(present["is_active"], true) ? 1 : 0);
    }
    sets += "updated_at = CURRENT_TIMESTAMP";

    return with_transaction(db_path, [&](Connection& conn) {
        // Works on a copy because the second attempt needs the SET values again with a different
        // tail. The values of the WHERE clause come last, as their question marks do.
        Params in_sheet = params;
        in_sheet.insert(in_sheet.end(), {*row_number, workbook, sheet});
        std::int64_t changed =
            conn.execute("UPDATE costing_ws_rows SET " + sets +
                             " WHERE IFNULL(source_row_number, 0) = ? AND costing_ws_import_id IN (SELECT id FROM "
                             "costing_ws_imports WHERE IFNULL(source_workbook, '') = ? AND IFNULL(source_sheet, '') = ?)",
                         in_sheet)
                .rowcount;
        if (changed == 0 && !sheet.empty()) {
            // Imports stored without a sheet name still answer to a named sheet;
            // the rows of another named sheet never do (a removed row stays removed).
            Params unnamed = params;
            unnamed.insert(unnamed.end(), {*row_number, workbook});
            changed = conn.execute("UPDATE costing_ws_rows SET " + sets +
                                       " WHERE IFNULL(source_row_number, 0) = ? AND costing_ws_import_id IN (SELECT id "
                                       "FROM costing_ws_imports WHERE IFNULL(source_workbook, '') = ? AND "
                                       "IFNULL(source_sheet, '') = '')",
                                   unnamed)
                          .rowcount;
        }
        // Thrown inside the transaction, after both attempts, so 0 is never returned.
        if (changed == 0) throw missing();
        conn.execute("UPDATE costing_ws_imports SET updated_at = CURRENT_TIMESTAMP WHERE IFNULL(source_workbook, '') = ? "
                     "AND IFNULL(source_sheet, '') = ?",
                     {workbook, sheet});
        return changed;
    });
}

// ---------------------------------------------------------------- reading

std::vector<Record> get_all_costing_imports(const fs::path& db_path) {
    // Line-sheet imports come first, then worksheet imports, each by id. The empty range `{}`
    // selects every id above 0, and both reads share one transaction.
    return with_transaction(db_path, Access::Read, [](Connection& conn) {
        std::vector<Record> imports = read_line_sheet_imports(conn, {});
        for (auto& record : read_worksheet_imports(conn, {})) imports.push_back(std::move(record));
        return imports;
    });
}

namespace {

// One kind of import with the rows it holds.
struct ImportTables {
    // Table names and columns that import_page_ids puts into its SQL, so one function can measure
    // both kinds.
    const char* imports;
    // Text columns whose stored bytes are summed. A text column added to the read queries belongs
    // here or in `row_sized` too, otherwise pages grow beyond the cap unnoticed.
    std::vector<std::string> import_sized;
    const char* rows;
    // The column of `rows` that holds the import's id.
    const char* parent;
    std::vector<std::string> row_sized;
};

// raw_json is not listed because the readers do not select it. The object is a function static, so
// the returned reference stays valid for the whole run.
const ImportTables& line_sheet_tables() {
    static const ImportTables tables{"costing_imports", {"collection", "season", "source_pdf", "debug_dir"},
                                     "costing_variants", "costing_import_id",
                                     {"style_code", "color_label", "description", "image_path", "page_image_path",
                                      "crop_meta_json", "collection", "season"}};
    return tables;
}

// Number columns are not measured; the fixed allowance per row covers them.
const ImportTables& worksheet_tables() {
    static const ImportTables tables{
        "costing_ws_imports", {"collection", "season", "source_workbook", "source_sheet"}, "costing_ws_rows",
        "costing_ws_import_id",
        {"dept_number", "mj_class", "sub_class", "brand", "style_code", "description", "fabrication", "composition",
         "manf_color", "color_code", "product_type", "ticket_type", "packing_type", "size_range", "size_scale",
         "hanger_supplier", "hanger_type", "item_type_for_freight", "po_number", "color_label",
         "collection", "season"}};
    return tables;
}

// What a row's reply carries beyond its stored texts: field names, numbers and
// the import's own fields repeated in every item.
constexpr std::int64_t IMPORT_ROW_FRAME_BYTES = 1024;

// The imports of one page after `after`: they end before their bytes pass
// `byte_cap` (one import at least) or at `max_rows`. Sizes are summed here,
// so nothing beyond the page is read whole.
struct ImportPageIds {
    // Usable only when `found` is true: with `last` unset the range would mean every import above
    // `after`.
    ImportIds ids;
    bool found = false;
    // Further imports of the same kind follow this page; it says nothing about the other kind.
    bool more = false;
};
ImportPageIds import_page_ids(Connection& conn, const ImportTables& tables, std::int64_t after, std::size_t byte_cap,
                              std::size_t max_rows) {
    ImportPageIds page;
    // A limit of 0 would give an empty page and the reader would not advance, so at least one
    // import is allowed.
    max_rows = std::max<std::size_t>(max_rows, 1);
    // Asks for one import more than the page may hold; its presence alone shows that another page
    // follows, without a count.
    auto imports = conn.execute(std::string("SELECT id, ") + stored_bytes_sql(conn, tables.import_sized) +
                                    " AS bytes FROM " + tables.imports + " WHERE id > ? ORDER BY id LIMIT ?",
                                {after, static_cast<std::int64_t>(max_rows + 1)})
                       .fetchall();
    if (imports.empty()) return page;
    std::size_t window = std::min(imports.size(), max_rows);
    // Limits the row sums to imports that can be on this page, leaving out the extra one.
    std::int64_t window_last = parse_whole_number(imports[window - 1]["id"]).value_or(after);
    std::unordered_map<std::int64_t, std::int64_t> row_bytes;
    // The database adds up the text sizes per import, so no row contents are fetched for
    // measuring.
    for (const auto& row : conn.execute(std::string("SELECT ") + tables.parent + ", SUM(" +
                                            stored_bytes_sql(conn, tables.row_sized) + " + " +
                                            std::to_string(IMPORT_ROW_FRAME_BYTES) + ") FROM " + tables.rows +
                                            " WHERE " + tables.parent + " > ? AND " + tables.parent + " <= ? GROUP BY " +
                                            tables.parent,
                                        {after, window_last})
                             .fetchall())
        row_bytes[parse_whole_number(row[0]).value_or(0)] = parse_whole_number(row[1]).value_or(0);
    page.ids.after = after;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < window; ++i) {
        std::int64_t id = parse_whole_number(imports[i]["id"]).value_or(0);
        // An import with 200 bytes of its own and two rows of 300 bytes counts 200 + 1024 + 2 *
        // (300 + 1024) = 3872. An import without rows gets 0 from the map.
        std::int64_t bytes = parse_whole_number(imports[i]["bytes"]).value_or(0) + IMPORT_ROW_FRAME_BYTES + row_bytes[id];
        // With a cap of 10000 and imports of 6000, 3000 and 2000 bytes, the page ends after the
        // second, because 9000 + 2000 passes the cap. The test on `found` lets the first import
        // through at any size; otherwise a single large one would block paging for good.
        if (page.found && total + bytes > static_cast<std::int64_t>(byte_cap)) {
            page.more = true;
            return page;
        }
        total += bytes;
        page.ids.last = id;
        page.found = true;
    }
    // Reached when the cap did not end the page, so only the extra import can mean that more
    // follow.
    page.more = imports.size() > window;
    return page;
}

}  // namespace

// Pages run through the line-sheet imports first and then the worksheet imports. The letter in the
// cursor says which table its id belongs to: "L12" continues after line-sheet import 12, and "W0"
// starts the worksheets. An unset next_after marks the end.
RecordPage get_costing_imports_page(const fs::path& db_path, const CostingImportCursor& after, std::size_t byte_cap,
                                    std::size_t max_rows) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        RecordPage page;
        bool worksheets = after.worksheets;
        std::int64_t from = after.after_id;
        if (!worksheets) {
            ImportPageIds ids = import_page_ids(conn, line_sheet_tables(), from, byte_cap, max_rows);
            if (ids.found) {
                page.items = read_line_sheet_imports(conn, ids.ids);
                if (ids.more) page.next_after = "L" + std::to_string(*ids.ids.last);
                // Worksheet imports follow on pages of their own.
                else if (conn.execute("SELECT 1 FROM costing_ws_imports LIMIT 1").fetchone())
                    page.next_after = "W0";
                return page;
            }
            worksheets = true;
            // No line-sheet import is left, so this same call answers with worksheets instead of
            // an empty page. The id is reset because it counted in the other table.
            from = 0;
        }
        ImportPageIds ids = import_page_ids(conn, worksheet_tables(), from, byte_cap, max_rows);
        if (!ids.found) return page;
        page.items = read_worksheet_imports(conn, ids.ids);
        if (ids.more) page.next_after = "W" + std::to_string(*ids.ids.last);
        return page;
    });
}

// Reads what get_costing_imports_page wrote into next_after. Empty text gives the default cursor
// for the first page; "L12" and "W0" are valid, while "L", "X5" and "L-3" give no cursor, which
// lets the caller tell a bad cursor from a first page.
std::optional<CostingImportCursor> parse_costing_import_cursor(std::string_view text) {
    if (text.empty()) return CostingImportCursor{};
    if (text.size() < 2 || (text[0] != 'L' && text[0] != 'W')) return std::nullopt;
    auto number = parse_whole_number(Json(std::string(text.substr(1))));
    if (!number || *number < 0) return std::nullopt;
    return CostingImportCursor{text[0] == 'W', *number};
}

// Looks at line-sheet imports only; worksheet imports are not considered.
std::optional<Record> get_latest_costing_import(const fs::path& db_path) {
    return with_transaction(db_path, Access::Read, [](Connection& conn) -> std::optional<Record> {
        // MAX returns a row holding null when the table is empty, so it is the missing number, not
        // a missing row, that means there is no import.
        auto newest = conn.execute("SELECT MAX(id) FROM costing_imports").fetchone();
        auto last = newest ? parse_whole_number((*newest)[0]) : std::nullopt;
        if (!last) return std::nullopt;
        // The lower bound is exclusive, so with 9 as the highest id the range from 8 to 9 selects
        // just import 9, and the common reader can be used.
        auto imports = read_line_sheet_imports(conn, ImportIds{*last - 1, *last});
        if (imports.empty()) return std::nullopt;
        return std::move(imports.front());
    });
}

std::vector<Record> list_costing_variants_for_web(const fs::path& db_path, std::int64_t limit) {
    // A limit of 0 or less gives one variant, and 500 gives 200. The newest variants come first.
    limit = std::clamp<std::int64_t>(limit, 1, 200);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        auto rows = conn.execute("SELECT v.id, v.style_code, v.color_label, v.description, v.collection, v.season, "
                                 "v.image_path, v.page_number, i.created_at FROM costing_variants v "
                                 "JOIN costing_imports i ON i.id = v.costing_import_id ORDER BY v.id DESC LIMIT ?",
                                 {limit})
                        .fetchall();
        std::vector<Record> out;
        for (const auto& row : rows) {
            Record record = row.to_record();
            record["image_path"] = remapped(row["image_path"]);
            out.push_back(std::move(record));
        }
        return out;
    });
}

// ---------------------------------------------------------------- deleting

void delete_costing_styles(const fs::path& db_path, const Json& style_keys) {
    if (!style_keys.is_array() || style_keys.empty()) return;
    struct Delete {
        std::string sql;
        Params params;
    };
    std::vector<Delete> deletes;
    // IFNULL lets a stored null match an empty part of the key.
    const std::string variants_sql =
        "DELETE FROM costing_variants WHERE IFNULL(collection, '') = ? AND IFNULL(season, '') = ? "
        "AND IFNULL(style_code, '') = ?";
    for (const auto& key : style_keys) {
        if (key.is_object()) {
            Params style = {json_text(field_value(key, "collection")), json_text(field_value(key, "season")),
                            json_text(field_value(key, "style_code"))};
            // Anything other than "worksheet", compared without regard to ASCII case or outer
            // spaces, is treated as a line-sheet style.
            if (to_lower_ascii(trim(json_text(field_value(key, "source_kind")))) == "worksheet") {
                Json number_value = field_value(key, "source_row_number");
                // A missing number means row 0, in line with the IFNULL in the statement, while
                // one that is given but unreadable is an error.
                auto number = number_value.is_null() ? std::optional<std::int64_t>(0) : parse_whole_number(number_value);
                if (!number)
                    throw AppError("Row number must be a whole number: " + json_text(number_value));
                if (!fits_whole_column(*number)) continue;  // no stored row has it
                Params params = style;
                // Number, workbook and sheet follow the three style values, in the order of the
                // question marks below.
                params.insert(params.end(), {*number, source_text(key, "source_workbook", "source_pdf"),
                                             json_text(field_value(key, "source_sheet"))});
                deletes.push_back({"DELETE FROM costing_ws_rows WHERE IFNULL(collection, '') = ? AND "
                                   "IFNULL(season, '') = ? AND IFNULL(style_code, '') = ? AND "
                                   "IFNULL(source_row_number, 0) = ? AND costing_ws_import_id IN (SELECT id FROM "
                                   "costing_ws_imports WHERE IFNULL(source_workbook, '') = ? AND "
                                   "IFNULL(source_sheet, '') = ?)",
                                   params});
            } else {
                deletes.push_back({variants_sql, style});
            }
        } else if (key.is_array() && key.size() == 3) {
            // This form does not say which kind of import is meant, so the style is deleted from
            // both tables, whatever the workbook or row number.
            Params style = {json_text(key[0]), json_text(key[1]), json_text(key[2])};
            deletes.push_back({variants_sql, style});
            deletes.push_back({"DELETE FROM costing_ws_rows WHERE IFNULL(collection, '') = ? AND "
                               "IFNULL(season, '') = ? AND IFNULL(style_code, '') = ?",
                               style});
        } else {
            throw AppError("Invalid costing style key: " + dump_json(key));
        }
    }
    with_transaction(db_path, [&](Connection& conn) {
        for (const auto& del : deletes) conn.execute(del.sql, del.params);
        // Runs after the styles are gone, so imports that lost their last child are found. It
        // looks at the whole table, so a line-sheet import that was saved without items is removed
        // here too.
        conn.execute("DELETE FROM costing_imports WHERE NOT EXISTS (SELECT 1 FROM costing_variants v "
                     "WHERE v.costing_import_id = costing_imports.id)");
        conn.execute("DELETE FROM costing_ws_imports WHERE NOT EXISTS (SELECT 1 FROM costing_ws_rows r "
                     "WHERE r.costing_ws_import_id = costing_ws_imports.id)");
    });
}

}  // namespace moravel::store
