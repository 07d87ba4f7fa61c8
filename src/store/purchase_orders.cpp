/*
 * Stores purchase orders as versions, each a header row with item lines, and reads them back as
 * orders, pages, searches and style totals. A save prepares its values first, then takes key
 * locks, looks for the same version and the same content, and writes everything in one
 * transaction, run again on a unique-key race. Each header carries two derived columns, a
 * signature that decides duplicates and a style summary that spares listings the lines; a write
 * that changes their source must renew them. Listings hide both and show the summary as `style`.
 * The last functions rebuild an older SQLite table and fill derived columns.
 */
#include "store/purchase_orders.h"

#include "core/errors.h"
#include "core/json_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "core/ids.h"
#include "store/purchase_order_signature.h"
#include "store/init_db.h"
#include "store/schema.h"
#include "store/sql_text.h"
#include "store/tech_packs.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace moravel::store {

// These names serve at once as table columns, as record keys and as the header fields a patch may
// change. They go into SQL text as they stand, so each must be a real column. version_columns and
// write_version walk the list in the same order, which is what pairs a column with its value.
const std::vector<std::string> PURCHASE_ORDER_HEADER_FIELDS = {
    "dept_number",     "vendor_name",      "vendor_address",      "vendor_attention",
    "vendor_email",    "buyer_name",       "buyer_email",         "shipping_address",
    "mailing_address", "ship_to_name",     "ship_to_address",     "mark_for",
    "store_number",    "order_date",       "ship_date",           "cancel_date",
    "duns",            "duvidu_code",      "purchase_disc",       "post_dist",
    "co_op",           "fob_point",        "terms",               "as_of",
    "rtv",             "reference_number", "new_store_disc",      "freight_allowance",
    "total_packs_ordered", "total_units",  "total_cost",          "total_qty",
    "special_instructions",
};

// Lines are written in this order right after purchase_order_id, and read_order selects the same
// list, so a reader gets neither the id of a line nor the id of its version.
const std::vector<std::string> PURCHASE_ORDER_ITEM_FIELDS = {
    "sku",  "mfg_style", "mfg_color", "size_desc", "description", "upc",
    "cost_unit", "comp", "retail", "pack_qty", "total_packs", "total_units",
};

namespace {

// The id breaks ties between versions with the same created_at, which SQLite's CURRENT_TIMESTAMP
// fills in whole seconds, so the order is the same from one call to the next.
const char* const NEWEST_FIRST = " ORDER BY po.created_at DESC, po.id DESC";
// The store's own key of duplicate detection; readers never see it.
const char* const SIGNATURE_COLUMN = "duplicate_signature";
// The version's style summary, kept with it so that a listing reads no lines:
// readers see it as `style`. Null: not made yet (a row written by other means).
const char* const SUMMARY_COLUMN = "style_summary";

// `style` is no column of the table: summary_columns puts the stored summary in its place, and
// version_rows relies on the values arriving in the order of this list.
const std::vector<std::string> SHORT_ORDER_FIELDS = {
    "id", "po_number", "po_date", "po_time", "simple_domestic_pt", "style", "vendor_name", "order_date",
    "total_cost", "total_qty", "status", "is_active", "source_pdf", "created_at", "updated_at"};

const std::vector<std::string> WEB_ORDER_FIELDS = {
    "id", "po_number", "po_date", "po_time", "simple_domestic_pt", "dept_number", "vendor_name", "order_date",
    "ship_date", "cancel_date", "total_packs_ordered", "store_number", "total_cost", "total_qty", "status",
    "is_active", "source_pdf", "created_at", "updated_at", "raw_json", "style"};

// The columns of a field list, the stored summary in the place of `style`.
std::vector<std::string> summary_columns(const std::vector<std::string>& fields) {
    std::vector<std::string> columns;
    for (const auto& field : fields) columns.push_back(field == "style" ? std::string(SUMMARY_COLUMN) : field);
    return columns;
}

std::string trimmed_field(const Json& record, std::string_view key) {
    return record.is_object() ? record_trimmed(record, key) : std::string();
}

// Upper case as the style summary shows it; plain ASCII takes the quick way.
std::string upper_style_text(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return to_upper_text(text);
    return to_upper_ascii(text);
}

// Style summaries of many versions: the distinct non-empty styles (trimmed,
// upper-cased) of each version in the order of their first line, sorted by
// version id. One plain pass over the lines, finished here: a sub-query per
// version costs a look-up each, and grouping in SQL costs a sort of all lines.
// Past a few hundred versions the lines of their id range are read (a page's
// versions lie together), never every line of the store for one page.
using StyleSummaries = std::vector<std::pair<std::int64_t, std::string>>;

// A null `only_ids` reads the lines of every version, while an empty list returns at once. A
// version without a style gets no entry at all, which take_summary then reports as null.
StyleSummaries style_summaries(Connection& conn, const std::vector<std::int64_t>* only_ids) {
    std::string sql = "SELECT purchase_order_id, mfg_style FROM purchase_order_items WHERE mfg_style <> ''";
    Params params;
    if (only_ids) {
        if (only_ids->empty()) return {};
        if (only_ids->size() > 500) {
            // The range can take in versions that were not asked for; their summaries are made too
            // and are not looked up. The other form stays at 500 parameters or fewer.
            auto [low, high] = std::minmax_element(only_ids->begin(), only_ids->end());
            sql += " AND purchase_order_id BETWEEN ? AND ?";
            params = {*low, *high};
        } else {
            sql += " AND purchase_order_id IN (" + placeholders(only_ids->size()) + ")";
            for (auto id : *only_ids) params.emplace_back(id);
        }
    }
    sql += " ORDER BY id";
    auto rows = conn.execute(sql, params).fetchall();
    StyleSummaries lines;  // (version id, style) in line order
    lines.reserve(rows.size());
    for (const auto& row : rows) {
        const Json& id = row[0];
        if (!id.is_number_integer()) continue;
        std::string style = trim(json_text(row[1]));
        if (!style.empty()) lines.emplace_back(id.get<std::int64_t>(), upper_style_text(style));
    }
    // The rows are released before the sort, so the styles of all lines are not held twice while
    // the whole store is summarised.
    rows.clear();
    // The lines of one version mostly come together already; the stable sort
    // keeps their order within each version.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    StyleSummaries summaries;
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = start;
        while (end < lines.size() && lines[end].first == lines[start].first) ++end;
        std::string summary;
        for (std::size_t i = start; i < end; ++i) {
            bool repeat = false;
            // A style is compared with the earlier lines of its own version only, and both sides
            // are trimmed and upper-cased by now: "ab1", "AB1 " and "C2" give "AB1, C2".
            for (std::size_t j = start; j < i && !repeat; ++j) repeat = lines[j].second == lines[i].second;
            if (repeat) continue;
            if (!summary.empty()) summary += ", ";
            summary += lines[i].second;
        }
        summaries.emplace_back(lines[start].first, std::move(summary));
        start = end;
    }
    return summaries;
}

// The summary of a record's lines, as style_summaries makes it from the stored
// lines; "" for none.
std::string lines_style_summary(const Json& items) {
    // A save stores this text, while a row without a stored summary gets its text from
    // style_summaries. A change to the trimming, the upper case or the separator has to be made in
    // both, or the same lines would show differently depending on the path.
    std::vector<std::string> seen;
    std::string summary;
    if (!items.is_array()) return summary;
    for (const auto& line : items) {
        std::string style = trim(json_text(field_value(line, "mfg_style")));
        if (style.empty()) continue;
        style = upper_style_text(style);
        if (std::find(seen.begin(), seen.end(), style) != seen.end()) continue;
        if (!summary.empty()) summary += ", ";
        summary += style;
        seen.push_back(std::move(style));
    }
    return summary;
}

// This is a binary search, so the list must be sorted by version id, as style_summaries leaves it.
// The text is moved out of the entry, so an id can be taken only once.
Json take_summary(StyleSummaries& summaries, std::int64_t id) {
    auto it = std::lower_bound(summaries.begin(), summaries.end(), id,
                               [](const auto& entry, std::int64_t key) { return entry.first < key; });
    if (it == summaries.end() || it->first != id) return nullptr;
    return std::move(it->second);
}

// A value that is no whole number gives 0, a number that the update and patch calls refuse as an
// id.
std::int64_t row_id(const CompatRow& row, std::string_view name = "id") {
    return parse_whole_number(row[name]).value_or(0);
}

// A record from named values without the per-key search of Record's
// operator[]: the names of one result are distinct already.
Record record_with_capacity(std::size_t size) {
    Record record = Record::object();
    record.get_ref<Record::object_t&>().reserve(size);
    return record;
}

void append(Record& record, const std::string& key, Json value) {
    record.get_ref<Record::object_t&>().emplace_back(key, std::move(value));
}

// Rows of a version query as records with `style` set from the stored
// summary; the few versions without one get it from their lines. The values
// move from the rows into the records.
std::vector<Record> version_rows(Connection& conn, const std::string& sql, const Params& params,
                                 const std::vector<std::string>* fields) {
    // With `fields` null the query selects all columns: the summary and the signature are found by
    // name, the signature is dropped and `style` is added at the end. With `fields` given, the
    // values are taken by position and `style` keeps its place in that list.
    std::vector<Record> out;
    // One position serves the whole result, because each row is built by the same branch from the
    // same columns and `style` lands at the same index.
    std::size_t style_at = 0;
    std::vector<std::size_t> unsummarised;  // positions in `out`
    {
        // The result rows live in this block only and are gone before the lines of versions
        // without a summary are read.
        auto rows = conn.execute(sql, params).fetchall();
        out.reserve(rows.size());
        // Which column is the summary and which the signature, found once: every
        // row of the result has the same names.
        const std::vector<std::string>* names_seen = nullptr;
        std::size_t summary_at = SIZE_MAX, signature_at = SIZE_MAX;
        for (auto& row : rows) {
            const auto& names = row.names();
            if (&names != names_seen) {
                names_seen = &names;
                summary_at = signature_at = SIZE_MAX;
                for (std::size_t i = 0; i < names.size(); ++i) {
                    if (names[i] == SUMMARY_COLUMN) summary_at = i;
                    else if (names[i] == SIGNATURE_COLUMN) signature_at = i;
                }
            }
            std::vector<Json> values = row.take_values();
            Record record;
            Json summary;
            if (fields) {
                // The query selects the fields in this order, the summary for `style`.
                record = record_with_capacity(fields->size());
                for (std::size_t i = 0; i < fields->size(); ++i) {
                    if ((*fields)[i] == "style") {
                        style_at = i;
                        summary = std::move(values[i]);
                        append(record, (*fields)[i], nullptr);
                    } else {
                        append(record, (*fields)[i], std::move(values[i]));
                    }
                }
            } else {
                record = record_with_capacity(names.size());
                for (std::size_t i = 0; i < names.size(); ++i) {
                    if (i == summary_at) summary = std::move(values[i]);
                    else if (i != signature_at) append(record, names[i], std::move(values[i]));
                }
                style_at = record.size();
                append(record, "style", nullptr);
            }
            // Members lie in the order they were added, so the noted position reaches `style`
            // without a search by name.
            Json& style = (record.get_ref<Record::object_t&>().begin() + static_cast<std::ptrdiff_t>(style_at))->second;
            // A null summary was not made yet and is noted for the pass below. An empty text was
            // made from lines without a style and leaves `style` null, as take_summary does for
            // such a version, so readers see one form for both.
            if (summary.is_null()) unsummarised.push_back(out.size());
            else if (summary.is_string() && !summary.get_ref<const std::string&>().empty()) style = std::move(summary);
            out.push_back(std::move(record));
        }
    }
    if (unsummarised.empty()) return out;
    std::vector<std::int64_t> ids;
    // This needs `id` among the selected fields. The summary made here is returned but not written
    // back, so the same version takes this path again in the next listing.
    for (std::size_t r : unsummarised) ids.push_back(parse_whole_number(out[r]["id"]).value_or(0));
    auto summaries = style_summaries(conn, &ids);
    for (std::size_t k = 0; k < unsummarised.size(); ++k)
        (out[unsummarised[k]].get_ref<Record::object_t&>().begin() + static_cast<std::ptrdiff_t>(style_at))->second =
            take_summary(summaries, ids[k]);
    return out;
}

// Gives {"header": ..., "items": [...]} for one version, or nothing when the id is not stored. It
// runs in the caller's transaction, so a conflict carries the order as the check saw it, and a
// patch returns what it has just written.
std::optional<Record> read_order(Connection& conn, std::int64_t order_id) {
    auto header = conn.execute("SELECT * FROM purchase_orders WHERE id = ?", {order_id}).fetchone();
    if (!header) return std::nullopt;
    Json items = Json::array();
    auto lines = conn.execute("SELECT " + column_list(PURCHASE_ORDER_ITEM_FIELDS) +
                                  " FROM purchase_order_items WHERE purchase_order_id = ? ORDER BY id",
                              {order_id})
                     .fetchall();
    for (const auto& line : lines) items.push_back(line.to_record());
    Record detail = Record::object();
    detail["header"] = header->to_record();
    detail["header"].erase(SIGNATURE_COLUMN);
    detail["header"].erase(SUMMARY_COLUMN);
    detail["items"] = std::move(items);
    return detail;
}

// The style code of one line: its mfg_style, else its style_code.
std::string line_style_code(const Json& line) {
    // Stub creation and the backfill both take their codes from here; with different rules the
    // backfill could report a code for which no record was made.
    std::string code = normalize_style_identifier(field_value(line, "mfg_style"));
    if (code.empty()) code = normalize_style_identifier(field_value(line, "style_code"));
    return code;
}

// The document that stands for a style until its tech pack is imported.
std::string tech_pack_stub_json(const std::string& style_code, const std::string& style_name) {
    // Each section is present with an empty value of its own kind, a list or a map, so a reader of
    // the stored document finds the key and the type it looks for before an import has filled
    // anything in.
    Record stub = Record::object();
    stub["style_code"] = style_code;
    stub["style_name"] = style_name;
    stub["season"] = "";
    stub["collection"] = "";
    stub["overview_data"] = Json::object();
    for (const char* key : {"source_files", "preview_images", "consumption_versions", "bom_data",
                            "construction_data", "stitching_data", "pom_data", "design_intent_data",
                            "attachments_data"})
        stub[key] = Json::array();
    stub["detail_tab_overrides"] = Json::object();
    return dump_json(stub, false);
}

std::string text_or_empty(const CompatRow& row, std::string_view name) { return json_text(row[name]); }

// A stored value as JSON text. Nulls, whole numbers and flags, most of a
// page's values, are written here: the serializer costs an allocation each.
void append_listed_value(std::string& out, const Json& value) {
    if (value.is_null()) {
        out += "null";
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_number_integer()) {
        // Twenty-four bytes are enough: the lowest signed and the highest unsigned 64-bit value
        // both take 20 characters. to_chars writes no terminator, so the returned end is what
        // limits the text.
        char digits[24];
        // Unsigned values have their own branch because one above the signed maximum would come
        // out negative through the other.
        auto end = value.is_number_unsigned()
                       ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr
                       : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
        out.append(digits, end);
    } else {
        append_json_text(out, value);
    }
}

}  // namespace

// ---------------------------------------------------------------- saving

std::string purchase_order_signature_key(const Json& record) {
    // The hash gives a key of fixed length however long the document is. A value that is no map
    // returns an empty text here, before hashing, because the hash of an empty text would look
    // like a real key.
    if (!record.is_object()) return {};
    return sha256_hex(purchase_order_duplicate_signature(record));
}

namespace {

// What a save writes, read from the record once before its transaction.
struct PreparedVersion {
    // `code` holds the record's simple_domestic_pt. Nothing here depends on the state of the
    // database, so a transaction that runs again after a unique-key race uses the same values.
    std::string po_number, po_date, po_time, code, source_pdf, status, raw_json, signature;
    int active = 1;
};

PreparedVersion prepare_version(Record& record) {
    // These checks come before any lock or transaction. write_version relies on them: it goes
    // through `items` as a list of maps without testing again.
    if (!record.is_object()) throw AppError("Purchase order record must be an object.");
    auto items_it = record.find("items");
    if (items_it == record.end() || !items_it->is_array())
        throw AppError("Purchase order record must include an items list.");
    for (const auto& line : *items_it)
        if (!line.is_object()) throw AppError("Each purchase order line must be an object.");

    PreparedVersion v;
    v.po_number = trimmed_field(record, "po_number");
    // The trimmed number goes back into the caller's record, so raw_json and the column agree. The
    // other fields are trimmed for their columns only.
    record["po_number"] = v.po_number;
    v.po_date = trimmed_field(record, "po_date");
    v.po_time = trimmed_field(record, "po_time");
    v.code = trimmed_field(record, "simple_domestic_pt");
    v.source_pdf = trimmed_field(record, "source_pdf");
    v.status = normalize_workflow_status(field_value(record, "status"), "draft");
    v.active = parse_active_flag(field_value(record, "is_active"), true) ? 1 : 0;
    // The stored text never nests an earlier stored text.
    Record stored = record;
    stored.erase("raw_json");
    v.raw_json = dump_json(stored, true);
    // Status, active flag and source file are still in `stored` at this point, but they are not
    // compared fields, so the key is the same for a draft and an approved copy.
    v.signature = purchase_order_signature_key(stored);
    return v;
}

// The order is a contract with write_version, which gives its values in the same sequence: four
// leading fields, the header fields, then source_pdf up to the style summary. A column added here
// needs its value at the same place there, or the values after it land in the wrong columns.
const std::vector<std::string>& version_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> names = {"po_number", "po_date", "po_time", "simple_domestic_pt"};
        names.insert(names.end(), PURCHASE_ORDER_HEADER_FIELDS.begin(), PURCHASE_ORDER_HEADER_FIELDS.end());
        names.insert(names.end(), {"source_pdf", "status", "is_active", "raw_json", "duplicate_signature", SUMMARY_COLUMN});
        return names;
    }();
    return columns;
}

// A null in the column never equals the parameter, so versions left out of duplicate detection are
// not found. The lowest id answers if several rows match.
std::optional<std::int64_t> version_with_signature(Connection& conn, const std::string& signature) {
    auto row = conn.execute("SELECT id FROM purchase_orders WHERE duplicate_signature = ? ORDER BY id LIMIT 1",
                            {signature})
                   .fetchone();
    if (!row) return std::nullopt;
    return row_id(*row);
}

// The stamp a write gives the version. SQLite's CURRENT_TIMESTAMP counts whole
// seconds: two writes within one second would leave the same stamp, and a
// whole update that checks the stamp it read would pass over the other. Its
// writes take milliseconds and always move the stamp on.
std::string moved_stamp_sql(const Connection& conn) {
    // On SQLite there are three cases. A present time later than the stored stamp is taken as it
    // is; otherwise the stored stamp moves on by one millisecond; a stamp that cannot be read as a
    // date gives way to the present time. Two writes at 10:00:00.250 leave .250 and .251. The
    // texts compare like times because their parts have fixed widths, and an UPDATE reads the
    // stamp the row had before it.
    if (conn.is_postgres()) return "CURRENT_TIMESTAMP";
    return "CASE WHEN strftime('%Y-%m-%d %H:%M:%f', 'now') > COALESCE(updated_at, '') "
           "THEN strftime('%Y-%m-%d %H:%M:%f', 'now') "
           "ELSE COALESCE(strftime('%Y-%m-%d %H:%M:%f', updated_at, '+0.001 seconds'), "
           "strftime('%Y-%m-%d %H:%M:%f', 'now')) END";
}

// Writes the version's fields and lines: over `existing` when given (id and
// created_at kept), else as a new row. `signature` null leaves the version
// out of duplicate detection.
std::int64_t write_version(Connection& conn, const Record& record, const PreparedVersion& v, Json signature,
                           std::optional<std::int64_t> existing) {
    // Call this inside a transaction and after lock_version. The header, the removal of the old
    // lines and the new lines are separate statements, and only the transaction makes them one
    // step for other readers.
    Params values = {v.po_number, v.po_date, v.po_time, v.code};
    for (const auto& field : PURCHASE_ORDER_HEADER_FIELDS) values.push_back(field_value(record, field));
    values.insert(values.end(),
                  {v.source_pdf, v.status, v.active, v.raw_json, std::move(signature), lines_style_summary(record["items"])});
    const auto& columns = version_columns();

    std::int64_t order_id = 0;
    if (existing) {
        order_id = *existing;
        std::string sets;
        // Each piece ends with a comma because the assignment of updated_at always follows. The id
        // joins the values last, for the mark in the WHERE clause.
        for (const auto& column : columns) sets += column + " = ?, ";
        values.emplace_back(order_id);
        conn.execute("UPDATE purchase_orders SET " + sets + "updated_at = " + moved_stamp_sql(conn) + " WHERE id = ?",
                     values);
        // The old lines are removed and the record's lines written anew, so a line id does not
        // identify a line across saves.
        conn.execute("DELETE FROM purchase_order_items WHERE purchase_order_id = ?", {order_id});
    } else {
        // The stamp in the same form as every later write gives it, so that
        // versions compare by it as they were written.
        Cursor cursor = conn.execute("INSERT INTO purchase_orders (" + column_list(columns) +
                                         ", created_at, updated_at) VALUES (" + placeholders(columns.size()) +
                                         ", CURRENT_TIMESTAMP, " +
                                         (conn.is_postgres() ? "CURRENT_TIMESTAMP" : "strftime('%Y-%m-%d %H:%M:%f', 'now')") +
                                         ")",
                                     values);
        if (!cursor.lastrowid) throw DatabaseError("The new purchase order got no id.");
        order_id = *cursor.lastrowid;
    }

    std::vector<Params> lines;
    for (const auto& line : record["items"]) {
        Params params = {order_id};
        for (const auto& field : PURCHASE_ORDER_ITEM_FIELDS) params.push_back(field_value(line, field));
        lines.push_back(std::move(params));
    }
    // An empty items list is valid and stores a header alone, so the batch statement is left out
    // when there is nothing to insert.
    if (!lines.empty())
        conn.executemany("INSERT INTO purchase_order_items (purchase_order_id, " +
                             column_list(PURCHASE_ORDER_ITEM_FIELDS) + ") VALUES (" +
                             placeholders(PURCHASE_ORDER_ITEM_FIELDS.size() + 1) + ")",
                         lines);
    // The stubs belong to the same transaction: if one cannot be written, the version is not
    // stored either.
    ensure_tech_pack_records_for_purchase_order(conn, record);
    return order_id;
}

bool is_unique_violation(const std::exception& error) {
    // The kind of failure is read from the message: SQLite writes "UNIQUE constraint failed",
    // PostgreSQL "duplicate key value violates unique constraint".
    std::string message = error.what();
    return contains_ci(message, "unique") || contains_ci(message, "duplicate key");
}

// A writer of another process may take a unique key between our check and our
// write; the whole transaction then runs again and sees its row.
template <typename Fn>
auto retry_on_unique_race(Fn&& fn) -> decltype(fn()) {
    // There are four runs at most; the fourth failure, or an error of another kind at any run,
    // goes to the caller. `fn` has to open its own transaction and must not use up what it
    // captured, since the next run starts again from the first check with the same values.
    constexpr int ATTEMPTS = 4;
    for (int attempt = 1;; ++attempt) {
        try {
            return fn();
        } catch (const DatabaseError& error) {
            if (attempt >= ATTEMPTS || !is_unique_violation(error)) throw;
        }
    }
}

// Versions are written under the locks of what makes them one: the id of the
// version, its order number and its content; always in that order, so writers
// of one order take turns and writers of other orders go on.
void lock_version(Connection& conn, std::optional<std::int64_t> id, const PreparedVersion& v) {
    // A save that does not know its version yet passes no id and starts with the order number.
    // patch_purchase_order_version takes the id and then the signature, which keeps to the same
    // order; a new lock has to fit into it too, or two writers could wait for each other.
    if (id) conn.lock_key("purchase_orders", std::to_string(*id));
    conn.lock_key("purchase_orders.po_number", v.po_number);
    conn.lock_key("purchase_orders.duplicate_signature", v.signature);
}

}  // namespace

PurchaseOrderVersionKept::PurchaseOrderVersionKept(const std::string& po_number, const std::string& status)
    : AppError("Purchase order " + po_number + " is stored with the same document code and source file and is " +
               status + "; a changed copy is not stored over it. Store the changed file under another file name to "
               "keep it as a new version.") {}

// Saves a document with one of four outcomes. Content held by another version returns that
// version's id and true, with nothing written. The same version still in draft is overwritten
// under its id. The same version past draft returns its id when the content is equal and throws
// PurchaseOrderVersionKept when it is not. Anything else becomes a new row.
PurchaseOrderSaveResult store_purchase_order(const fs::path& db_path, Record& record) {
    PreparedVersion v = prepare_version(record);
    return retry_on_unique_race([&] {
        return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) -> PurchaseOrderSaveResult {
            lock_version(conn, std::nullopt, v);
            std::optional<CompatRow> earlier;
            // A document code, when there is one, names the version together with the order number
            // and the source file; without it the order's date and time take its place. IFNULL
            // lets nulls in stored rows match the empty texts that prepare_version gives for
            // missing fields.
            if (!v.code.empty()) {
                earlier = conn.execute("SELECT id, status FROM purchase_orders WHERE po_number = ? AND "
                                       "IFNULL(simple_domestic_pt, '') = ? AND IFNULL(source_pdf, '') = ? "
                                       "ORDER BY id LIMIT 1",
                                       {v.po_number, v.code, v.source_pdf})
                              .fetchone();
            } else {
                earlier = conn.execute("SELECT id, status FROM purchase_orders WHERE po_number = ? AND IFNULL(po_date, '') = ? "
                                       "AND IFNULL(po_time, '') = ? AND IFNULL(source_pdf, '') = ? ORDER BY id LIMIT 1",
                                       {v.po_number, v.po_date, v.po_time, v.source_pdf})
                              .fetchone();
            }
            std::optional<std::int64_t> earlier_id;
            if (earlier) earlier_id = row_id(*earlier);
            // Replacing the same version is no duplicate of itself.
            auto holder = version_with_signature(conn, v.signature);
            // This compares two optionals: with no earlier version `earlier_id` is empty, so any
            // holder counts as a duplicate. If version 7 holds the content, a save that matches
            // version 7 goes on, while one that matches version 9 or none returns {7, true}.
            if (holder && holder != earlier_id) return {*holder, true};
            // A version under review or approved is never replaced or set back
            // by a save of its document: the same content is that version.
            if (earlier && normalize_workflow_status((*earlier)["status"], "draft") != "draft") {
                // After the test above the holder is either the earlier version or nobody, so
                // equality here means that the kept version already has exactly this content.
                if (holder == earlier_id) return {*earlier_id, true};
                throw PurchaseOrderVersionKept(v.po_number,
                                               normalize_workflow_status((*earlier)["status"], "draft"));
            }
            return {write_version(conn, record, v, v.signature, earlier_id), false};
        });
    });
}

std::int64_t save_purchase_order(const fs::path& db_path, Record& record) {
    // The id alone does not show whether the document was written or found as a duplicate;
    // store_purchase_order tells the two apart.
    return store_purchase_order(db_path, record).order_id;
}

std::optional<std::int64_t> update_purchase_order_version(const fs::path& db_path, std::int64_t order_id,
                                                          Record& record) {
    // No stamp is passed, so the version is replaced whatever was saved since the caller read it.
    return update_purchase_order_version_as_read(db_path, order_id, record, std::nullopt);
}

std::optional<std::int64_t> update_purchase_order_version_as_read(const fs::path& db_path, std::int64_t order_id,
                                                                  Record& record,
                                                                  const std::optional<std::string>& read_updated_at) {
    // The version is addressed by its id, so unlike store_purchase_order this replaces it in any
    // status and may change its number or document code. The record is checked before the id, so a
    // malformed one throws even where the id would only give an empty result.
    PreparedVersion v = prepare_version(record);
    if (order_id <= 0) return std::nullopt;
    return retry_on_unique_race([&] {
        return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) -> std::optional<std::int64_t> {
            lock_version(conn, order_id, v);
            auto row = conn.execute("SELECT id, po_number, updated_at FROM purchase_orders WHERE id = ?", {order_id})
                           .fetchone();
            if (!row) return std::nullopt;
            if (read_updated_at) {
                // The whole version replaces the stored one only while it is the one the editor read.
                const std::string seen = trim(*read_updated_at);
                const std::string now = trim(text_or_empty(*row, "updated_at"));
                // An empty stamp counts as a conflict; only an absent one skips the check. Stamps
                // are compared as trimmed text, so a caller must hand back the text it read and
                // not a reformatted time.
                if (seen.empty() || seen != now)
                    throw RecordEditConflict(
                        {EditConflict{Json::array({"updated_at"}), "Last saved", seen.empty() ? Json() : Json(seen),
                                      Json(now), Json()}},
                        read_order(conn, order_id).value_or(Json()),
                        "Purchase order " + text_or_empty(*row, "po_number") +
                            " was saved by another user since it was read. Nothing was saved.");
            }
            // Content that another version holds already keeps this one out of
            // duplicate detection rather than refusing the edit.
            auto holder = version_with_signature(conn, v.signature);
            // If version 3 holds the content that version 5 is edited to, version 5 is stored with
            // a null signature and version 3 stays the one that later duplicates are matched with.
            Json signature = holder && *holder != order_id ? Json(nullptr) : Json(v.signature);
            return write_version(conn, record, v, std::move(signature), order_id);
        });
    });
}

namespace {

// Only the shared header list qualifies, so a patch cannot change the order number, its date and
// time, the document code or the lines. This test is also what allows the field name to go
// straight into the SQL of the patch.
bool is_patched_header_field(const Json& key) {
    return key.is_string() && std::find(PURCHASE_ORDER_HEADER_FIELDS.begin(), PURCHASE_ORDER_HEADER_FIELDS.end(),
                                        key.get_ref<const std::string&>()) != PURCHASE_ORDER_HEADER_FIELDS.end();
}

}  // namespace

// This is the form in which cells and their bases are compared: header fields as texts, the status
// trimmed and in lower case, the active flag as a boolean. A base has to be made the same way, or
// an unchanged field would look like a conflict: a stored flag of 1 is compared as true.
Record purchase_order_patch_fields(const Record& header) {
    // Only 0, false and no, in any case, mean inactive; a missing flag reads as 1 and so as
    // active.
    std::string active = to_lower_ascii(trim(json_text(header.value("is_active", Json(1)))));
    Record fields{{"status", to_lower_ascii(trim(json_text(header.value("status", Json("draft")))))},
                  {"is_active", !(active == "0" || active == "false" || active == "no")}};
    for (const auto& field : PURCHASE_ORDER_HEADER_FIELDS) fields[field] = json_text(header.value(field, Json()));
    return fields;
}

// Checks the whole edit first, then compares each base with the stored value under the version's
// lock and writes the named header fields. One conflict stores nothing. The columns, raw_json and
// the signature change in one UPDATE, so they stay in step. An unknown id gives an empty result.
std::optional<Record> patch_purchase_order_version(const fs::path& db_path, std::int64_t order_id,
                                                   const RecordEdits& edits) {
    const char* const refused = "Only the status, the active flag and the header fields of an order change by patch.";
    bool header_changes = false;
    for (const auto& cell : edits.cells) {
        const Json& path = cell.path;
        // A path is exactly one key: ["terms"] passes, while a path into the lines or a longer one
        // refuses the whole edit.
        if (!(path.is_array() && path.size() == 1 &&
              (path[0] == "status" || path[0] == "is_active" || is_patched_header_field(path[0]))))
            throw AppError(refused);
        if (path[0] == "status") {
            if (!cell.value.is_string() || trim(cell.value.get<std::string>()).empty())
                throw AppError("The status must be a text.");
        } else if (path[0] == "is_active") {
            // A number is refused although the column stores 1 or 0, because the value is read
            // back as a boolean further down.
            if (!cell.value.is_boolean()) throw AppError("The active flag must be true or false.");
        } else {
            // A null is accepted beside a text; json_text turns it into its text form before it is
            // written.
            if (!cell.value.is_string() && !cell.value.is_null())
                throw AppError("The value of " + path[0].get<std::string>() + " must be a text.");
            header_changes = true;
        }
    }
    // An edit can also carry parts other than cells. They are refused instead of being passed
    // over, so a caller is not left to think they were saved.
    if (!edits.entries.empty() || !edits.changes.empty()) throw AppError(refused);
    if (order_id <= 0) return std::nullopt;
    return retry_on_unique_race([&] {
        return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) -> std::optional<Record> {
            conn.lock_key("purchase_orders", std::to_string(order_id));
            auto row = conn.execute("SELECT * FROM purchase_orders WHERE id = ?", {order_id}).fetchone();
            if (!row) return std::nullopt;
            // An edit without cells answers with the stored order and leaves even updated_at as it
            // was.
            if (edits.cells.empty()) return read_order(conn, order_id);
            const Record header = row->to_record();
            AppliedRecordEdits applied = apply_record_cell_edits(purchase_order_patch_fields(header), edits);
            if (!applied.conflicts.empty())
                throw RecordEditConflict(std::move(applied.conflicts), read_order(conn, order_id).value_or(Json()));
            const Json& patched = applied.record;
            // The stored document is changed along with the columns: the new signature is made
            // from it, and it would otherwise still show the old values.
            Record raw = parse_record_json(text_or_empty(*row, "raw_json"));
            // The status, the flag and the document are written in each patch; a status or flag
            // that no cell names is written back with its current value.
            std::string sets = "status = ?, is_active = ?, raw_json = ?, ";
            const std::string status = to_lower_ascii(trim(json_text(patched["status"])));
            const bool active = patched["is_active"].get<bool>();
            raw["status"] = status;
            raw["is_active"] = active;
            Params values = {status, active ? 1 : 0};
            // Values must follow the order of the marks: status, flag, raw_json, header fields,
            // signature, id. The header values are collected apart because raw_json stands before
            // them but is complete only after the loop.
            Params header_values;
            // Only the fields the edit names are written: the others stay as stored.
            std::set<std::string> written;
            for (const auto& cell : edits.cells) {
                const std::string& field = cell.path[0].get_ref<const std::string&>();
                // A field named by two cells gets one assignment, since PostgreSQL refuses a
                // column that is set twice in one UPDATE. `patched` already holds the outcome of
                // all the cells.
                if (field == "status" || field == "is_active" || !written.insert(field).second) continue;
                const std::string value = json_text(patched[field]);
                raw[field] = value;
                sets += field + " = ?, ";
                header_values.emplace_back(value);
            }
            raw.erase("raw_json");
            values.emplace_back(dump_json(raw, true));
            for (auto& value : header_values) values.push_back(std::move(value));
            // A patch of the status or the active flag alone skips this step, because neither is
            // part of the compared content.
            if (header_changes) {
                // The content moved: its signature with it, out of duplicate
                // detection when another version holds that content already.
                const std::string signature = purchase_order_signature_key(raw);
                // The lock comes before the look-up, so another writer that takes the same lock
                // cannot store this content between the check and the UPDATE.
                conn.lock_key("purchase_orders.duplicate_signature", signature);
                auto holder = version_with_signature(conn, signature);
                sets += std::string(SIGNATURE_COLUMN) + " = ?, ";
                values.push_back(holder && *holder != order_id ? Json(nullptr) : Json(signature));
            }
            values.emplace_back(order_id);
            conn.execute("UPDATE purchase_orders SET " + sets + "updated_at = " + moved_stamp_sql(conn) + " WHERE id = ?",
                         values);
            return read_order(conn, order_id);
        });
    });
}

// Changes the path in the column and in raw_json together. The signature stays as it is, since the
// source file is not part of the compared content. An id that is no positive whole number, or is
// not stored, gives an empty result.
std::optional<Record> update_purchase_order_source_pdf(const fs::path& db_path, const Json& order_id,
                                                       std::string_view source_pdf) {
    auto id = parse_whole_number(order_id);
    if (!id || *id <= 0) return std::nullopt;
    std::string path = trim(source_pdf);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) -> std::optional<Record> {
        conn.lock_key("purchase_orders", std::to_string(*id));
        auto row = conn.execute("SELECT raw_json FROM purchase_orders WHERE id = ?", {*id}).fetchone();
        if (!row) return std::nullopt;
        Record raw = parse_record_json(text_or_empty(*row, "raw_json"));
        raw["source_pdf"] = path;
        conn.execute("UPDATE purchase_orders SET source_pdf = ?, raw_json = ?, updated_at = " + moved_stamp_sql(conn) +
                         " WHERE id = ?",
                     {path, dump_json(raw, true), *id});
        return read_order(conn, *id);
    });
}

// Gives each style code on the order's lines a tech pack record where there is none yet. It uses
// the caller's transaction and passes over lines that are no map or have no code; without a single
// code it does not touch the tech pack tables.
void ensure_tech_pack_records_for_purchase_order(Connection& conn, const Json& record) {
    if (!record.is_object()) return;
    auto items = record.find("items");
    if (items == record.end() || !items->is_array()) return;

    std::vector<std::pair<std::string, std::string>> styles;  // code, name
    for (const auto& line : *items) {
        if (!line.is_object()) continue;
        std::string code = line_style_code(line);
        if (code.empty()) continue;
        auto it = std::find_if(styles.begin(), styles.end(), [&](const auto& s) { return s.first == code; });
        if (it == styles.end()) {
            styles.emplace_back(code, "");
            it = std::prev(styles.end());
        }
        // The first description that is not empty becomes the style name: lines of one code with
        // "", "Tee" and "Polo" give "Tee".
        if (it->second.empty()) it->second = trimmed_field(line, "description");
    }
    if (styles.empty()) return;

    ensure_tech_pack_storage_migrated(conn);
    for (const auto& [code, name] : styles) {
        // DO NOTHING leaves an existing record as it is, so a stub never replaces an imported tech
        // pack, and another writer adding the same code first is no error.
        conn.execute(
            "INSERT INTO tech_pack_records (style_code, record_json, created_at, updated_at) "
            "VALUES (?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT (style_code) DO NOTHING",
            {code, tech_pack_stub_json(code, name)});
        // This runs for codes with an existing record as well, so saving an order takes its styles
        // off the hidden list.
        conn.execute("DELETE FROM tech_pack_hidden_styles WHERE style_code = ?", {code});
    }
}

std::vector<std::string> backfill_tech_pack_records_from_existing_purchase_orders(const fs::path& db_path) {
    // Goes through the stored documents from the oldest version on and returns the codes that had
    // no record before, each once and in the order met. Because it uses the same step as a save, a
    // run also takes the styles of stored orders off the hidden list.
    return with_transaction(db_path, [](Connection& conn) {
        std::vector<std::string> result;
        std::unordered_set<std::string> known;
        for (const auto& row : conn.execute("SELECT style_code FROM tech_pack_records").fetchall())
            known.insert(trim(json_text(row[0])));
        auto orders = conn.execute("SELECT raw_json FROM purchase_orders ORDER BY id").fetchall();
        for (const auto& order : orders) {
            std::string text = json_text(order[0]);
            if (trim(text).empty()) continue;
            // Parsing without exceptions lets a document that is no valid JSON be passed over, so
            // one bad row does not end the run for the rest.
            Json parsed = Json::parse(text, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) continue;
            std::unordered_set<std::string> before = known;
            ensure_tech_pack_records_for_purchase_order(conn, parsed);
            auto items = parsed.find("items");
            if (items == parsed.end() || !items->is_array()) continue;
            for (const auto& line : *items) {
                if (!line.is_object()) continue;
                std::string code = line_style_code(line);
                if (code.empty() || before.count(code) || known.count(code)) continue;
                known.insert(code);
                result.push_back(code);
            }
        }
        return result;
    });
}

// ---------------------------------------------------------------- reading

std::vector<Record> list_order_records(const fs::path& db_path) {
    return with_transaction(db_path, Access::Read, [](Connection& conn) {
        return version_rows(conn, std::string("SELECT po.* FROM purchase_orders po") + NEWEST_FIRST, {}, nullptr);
    });
}

// Pages follow the id and not created_at, so the last id of a page is enough to go on from, and
// versions added meanwhile do not shift the later pages. A limit of 0 or less gives one row, one
// above 5000 gives 5000.
std::vector<Record> list_order_records_page(const fs::path& db_path, std::optional<std::int64_t> before_id,
                                            std::int64_t limit) {
    limit = std::clamp<std::int64_t>(limit, 1, 5000);
    std::string sql = "SELECT po.* FROM purchase_orders po";
    Params params;
    if (before_id) {
        sql += " WHERE po.id < ?";
        params.emplace_back(*before_id);
    }
    sql += " ORDER BY po.id DESC LIMIT ?";
    params.emplace_back(limit);
    return with_transaction(db_path, Access::Read,
                            [&](Connection& conn) { return version_rows(conn, sql, params, nullptr); });
}

namespace {
// The ids of one page of versions, newest first, cut at the byte cap of their
// stored JSON (one row at least), as read_row_page cuts a page. Only the sizes
// of the page's versions and the one after are read: a running sum in SQL
// reads every version below the cursor, for every page.
RowPage order_id_page(Connection& conn, std::optional<std::int64_t> before_id, std::int64_t limit,
                      std::size_t byte_cap) {
    std::string sql = "SELECT id, " + stored_bytes_sql(conn, {"raw_json"}) + " AS stored_bytes FROM purchase_orders";
    Params params;
    if (before_id) {
        sql += " WHERE id < ?";
        params.emplace_back(*before_id);
    }
    sql += " ORDER BY id DESC LIMIT ?";
    // One version more than the page holds is read. It is not returned; its presence only shows
    // that more versions follow.
    params.emplace_back(limit + 1);
    auto rows = conn.execute(sql, params).fetchall();
    RowPage page;
    std::size_t running = 0;
    for (auto& row : rows) {
        if (page.rows.size() >= static_cast<std::size_t>(limit)) break;
        const std::size_t bytes = static_cast<std::size_t>(std::max<std::int64_t>(0, parse_whole_number(row[1]).value_or(0)));
        running += bytes;
        // The second test is true while no earlier row has added any bytes, so the first row is
        // taken even above the cap. With a cap of 100, rows of 60, 30 and 20 bytes run to 60, 90
        // and 110, and the third waits for the next page; a first row of 500 fills a page alone.
        if (running > byte_cap && running != bytes) break;
        page.rows.push_back(std::move(row));
    }
    // Rows left over, by count or by size, make the last id taken the cursor, and the next page
    // starts below it. The last row exists here because the first one is taken whatever its size.
    // With nothing left over, next_after stays unset and the listing ends.
    if (page.rows.size() < rows.size()) page.next_after = page.rows.back()["id"];
    return page;
}
}  // namespace

RecordPage list_order_records_page(const fs::path& db_path, std::optional<std::int64_t> before_id,
                                   std::int64_t limit, std::size_t byte_cap) {
    limit = std::clamp<std::int64_t>(limit, 1, 5000);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        RowPage ids = order_id_page(conn, before_id, limit, byte_cap);
        RecordPage page;
        if (ids.rows.empty()) return page;
        // The ids were taken downwards without a gap, so the range from the last to the first
        // holds the versions of the page and needs two parameters instead of one for each.
        page.items = version_rows(conn, "SELECT po.* FROM purchase_orders po WHERE po.id <= ? AND po.id >= ? ORDER BY po.id DESC",
                                  {ids.rows.front()["id"], ids.rows.back()["id"]}, nullptr);
        page.next_after = std::move(ids.next_after);
        return page;
    });
}

// Writes the same page as list_order_records_page straight as JSON text, without building records.
// What version_rows hides, and the place of `style` after the other columns, is repeated here, so
// a change there has to be made here too.
RecordPageText list_order_records_page_json(const fs::path& db_path, std::optional<std::int64_t> before_id,
                                            std::int64_t limit, std::size_t byte_cap) {
    limit = std::clamp<std::int64_t>(limit, 1, 5000);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        RowPage ids = order_id_page(conn, before_id, limit, byte_cap);
        RecordPageText page;
        page.items_json = "[";
        if (ids.rows.empty()) {
            page.items_json += ']';
            return page;
        }
        auto rows = conn.execute("SELECT po.* FROM purchase_orders po WHERE po.id <= ? AND po.id >= ? ORDER BY po.id DESC",
                                 {ids.rows.front()["id"], ids.rows.back()["id"]})
                        .fetchall();
        const std::vector<std::string>& names = rows.front().names();
        std::size_t summary_at = SIZE_MAX, signature_at = SIZE_MAX;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == SUMMARY_COLUMN) summary_at = i;
            else if (names[i] == SIGNATURE_COLUMN) signature_at = i;
        }
        // The few versions without a stored summary get it from their lines.
        std::vector<std::int64_t> unsummarised;
        for (const auto& row : rows)
            if (summary_at == SIZE_MAX || row[summary_at].is_null()) unsummarised.push_back(row_id(row));
        StyleSummaries summaries;
        if (!unsummarised.empty()) {
            summaries = style_summaries(conn, &unsummarised);
        }
        // The keys once, as the writer puts them before each value.
        std::vector<std::string> keys(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            append_json_text(keys[i], Json(names[i]));
            keys[i] += ':';
        }
        // Room for the whole page at once (texts with an eighth more for
        // escapes, keys, other values): growing it would copy the page.
        std::size_t bytes = 0, key_bytes = 0;
        for (const auto& key : keys) key_bytes += key.size() + 8;
        for (const auto& row : rows)
            for (const auto& value : row.values())
                if (value.is_string()) bytes += value.get_ref<const std::string&>().size();
        // The size is an estimate only: a page with more escapes or longer numbers still comes out
        // right, at the cost of growing the text.
        page.items_json.reserve(bytes + bytes / 8 + rows.size() * (key_bytes + 32) + 64);
        bool first_row = true;
        for (const auto& row : rows) {
            page.items_json += first_row ? "{" : ",{";
            first_row = false;
            bool first = true;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i == summary_at || i == signature_at) continue;
                if (!first) page.items_json += ',';
                first = false;
                page.items_json += keys[i];
                append_listed_value(page.items_json, row[i]);
            }
            page.items_json += first ? "\"style\":" : ",\"style\":";
            Json style;
            // Only a null summary falls back to the one made from the lines. A stored empty text
            // leaves `style` null, the form version_rows gives as well.
            if (summary_at != SIZE_MAX && !row[summary_at].is_null()) {
                const Json& summary = row[summary_at];
                if (summary.is_string() && !summary.get_ref<const std::string&>().empty()) style = summary;
            } else {
                style = take_summary(summaries, row_id(row));
            }
            append_listed_value(page.items_json, style);
            page.items_json += '}';
        }
        page.items_json += ']';
        page.next_after = std::move(ids.next_after);
        return page;
    });
}

// Gives records in memory the order that NEWEST_FIRST gives in SQL: created_at first, then the id,
// both descending. The stamps are compared as text, which follows time only while they share one
// format. Entries that are no map get an empty stamp and the id 0 and so go to the end.
void sort_order_records_newest_first(std::vector<Record>& rows) {
    struct Key {
        std::string created_at;
        std::int64_t id;
    };
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Record& row = rows[i];
        std::string created = row.is_object() ? json_text(row.value("created_at", Json())) : std::string();
        std::int64_t id = row.is_object() ? parse_whole_number(row.value("id", Json())).value_or(0) : 0;
        keys.push_back({{std::move(created), id}, i});
    }
    // Only the small keys are sorted; each record is then moved once to its final place by the
    // index kept beside its key.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        if (a.first.created_at != b.first.created_at) return a.first.created_at > b.first.created_at;
        return a.first.id > b.first.id;
    });
    std::vector<Record> sorted;
    sorted.reserve(rows.size());
    for (const auto& entry : keys) sorted.push_back(std::move(rows[entry.second]));
    rows = std::move(sorted);
}

std::vector<Record> list_orders(const fs::path& db_path) {
    std::string sql = "SELECT " + column_list(summary_columns(SHORT_ORDER_FIELDS), "po.") + " FROM purchase_orders po" +
                      NEWEST_FIRST;
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        return version_rows(conn, sql, {}, &SHORT_ORDER_FIELDS);
    });
}

std::vector<Record> list_orders_for_web(const fs::path& db_path, std::string_view search, std::int64_t limit) {
    limit = std::clamp<std::int64_t>(limit, 1, 5000);
    std::string needle = trim(search);
    std::string sql = "SELECT " + column_list(summary_columns(WEB_ORDER_FIELDS), "po.") + " FROM purchase_orders po";
    Params params;
    // Lines are searched through EXISTS and not through a join, so an order with several matching
    // lines is listed once. An empty search adds no condition and lists the newest orders up to
    // the limit.
    if (!needle.empty()) {
        // LOWER on both sides: SQLite's LIKE already ignores ASCII case,
        // PostgreSQL's does not. The escape character is named, so that both
        // databases read a backslash alike (PostgreSQL has one by default, SQLite none).
        sql +=
            " WHERE LOWER(po.po_number) LIKE LOWER(?) ESCAPE '\\' OR LOWER(po.vendor_name) LIKE LOWER(?) ESCAPE '\\' "
            "OR LOWER(po.simple_domestic_pt) LIKE LOWER(?) ESCAPE '\\' OR EXISTS (SELECT 1 FROM purchase_order_items i "
            "WHERE i.purchase_order_id = po.id AND LOWER(i.mfg_style) LIKE LOWER(?) ESCAPE '\\')";
        // A backslash in the search is doubled: A\B becomes %A\\B%, in which the named escape
        // character makes the pair one literal backslash. The same pattern fills all four marks,
        // and the limit follows as the last parameter.
        std::string pattern = "%" + replace_all(needle, "\\", "\\\\") + "%";
        params = {pattern, pattern, pattern, pattern};
    }
    sql += NEWEST_FIRST;
    sql += " LIMIT ?";
    params.emplace_back(limit);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        return version_rows(conn, sql, params, &WEB_ORDER_FIELDS);
    });
}

std::optional<Record> get_order(const fs::path& db_path, std::int64_t order_id) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) { return read_order(conn, order_id); });
}

Record get_dashboard_summary(const fs::path& db_path) {
    // Table names cannot be bound as parameters, so they come from this fixed list and not from a
    // caller.
    static const std::pair<const char*, const char*> counts[] = {
        {"orders", "purchase_orders"},
        {"line_items", "purchase_order_items"},
        {"costing_imports", "costing_imports"},
        {"costing_variants", "costing_variants"},
        {"costing_ws_imports", "costing_ws_imports"},
        {"costing_ws_rows", "costing_ws_rows"},
    };
    return with_transaction(db_path, Access::Read, [](Connection& conn) {
        Record summary = Record::object();
        for (const auto& [key, table] : counts) {
            auto row = conn.execute(std::string("SELECT COUNT(*) FROM ") + table).fetchone();
            summary[key] = row ? parse_whole_number((*row)[0]).value_or(0) : 0;
        }
        auto latest = conn.execute(std::string("SELECT po.id, po.po_number, po.vendor_name, po.total_cost, "
                                               "po.total_qty, po.created_at FROM purchase_orders po") +
                                   NEWEST_FIRST + " LIMIT 1")
                          .fetchone();
        // The key is present for an empty store too, with null as its value.
        summary["latest_order"] = latest ? Json(latest->to_record()) : Json(nullptr);
        return summary;
    });
}

Record find_purchase_orders_by_styles(const fs::path& db_path, const std::vector<std::string>& styles) {
    std::set<std::string> codes;
    for (const auto& style : styles) {
        std::string code = normalize_style_identifier(Json(style));
        if (!code.empty()) codes.insert(code);
    }
    Record result = Record::object();
    // Without a usable code the result is an empty map, and no query with an empty IN list is
    // built.
    if (codes.empty()) return result;
    Params params(codes.begin(), codes.end());
    // The stored style is compared in upper case with blanks, hyphens and underscores removed, so
    // a line with "ab-12 c" is found by the code "AB12C". The codes passed in have to be in that
    // same form to match.
    std::string sql =
        "SELECT po.id AS order_id, po.po_number, i.mfg_style FROM purchase_order_items i "
        "JOIN purchase_orders po ON po.id = i.purchase_order_id "
        "WHERE REPLACE(REPLACE(REPLACE(UPPER(IFNULL(i.mfg_style, '')), ' ', ''), '-', ''), '_', '') IN (" +
        placeholders(codes.size()) + ")" + NEWEST_FIRST + ", i.id";
    auto rows = with_transaction(db_path, Access::Read,
                                 [&](Connection& conn) { return conn.execute(sql, params).fetchall(); });
    std::set<std::pair<std::string, std::int64_t>> listed;
    for (const auto& row : rows) {
        std::string key = normalize_style_identifier(Json(to_upper_text(json_text(row["mfg_style"]))));
        std::int64_t order_id = row_id(row, "order_id");
        // The set drops further lines of the same style in the same order, so an order stands once
        // under each of its styles, newest order first.
        if (key.empty() || !listed.emplace(key, order_id).second) continue;
        if (!result.contains(key)) result[key] = Json::array();
        result[key].push_back({{"order_id", order_id}, {"po_number", trim(json_text(row["po_number"]))}});
    }
    return result;
}

std::string requirement_size_code(std::string_view size_desc) {
    static const std::pair<const char*, const char*> aliases[] = {
        {"XXL", "2XL"},  {"XXXL", "3XL"}, {"PETXS", "PXS"}, {"PETSM", "PS"}, {"PETS", "PS"},
        {"PETMD", "PM"}, {"PETM", "PM"},  {"PETLG", "PL"},  {"PETL", "PL"},  {"PETXL", "PXL"},
    };
    // Blanks go before the aliases are tried, so "Pet SM" becomes "PETSM" and then "PS". A size
    // without an alias keeps its upper-case form, "xl " as "XL", and an empty one stays empty.
    std::string size = replace_all(to_upper_text(trim(size_desc)), " ", "");
    for (const auto& [text, code] : aliases)
        if (size == text) return code;
    return size;
}

// Adds up the units of approved orders by style and, within a style, by size. A line without a
// style is left out. A line without a size counts in the total of its style but under no size, so
// the sizes can add up to less than the style.
Record summarize_purchase_order_requirements_by_style(const fs::path& db_path) {
    auto rows = with_transaction(db_path, Access::Read, [](Connection& conn) {
        return conn
            .execute(std::string("SELECT po.po_number, i.mfg_style, i.size_desc, i.total_units, i.total_packs, "
                                 "i.pack_qty FROM purchase_orders po JOIN purchase_order_items i "
                                 "ON i.purchase_order_id = po.id "
                                 "WHERE LOWER(TRIM(IFNULL(po.status, 'draft'))) = 'approved'") +
                     NEWEST_FIRST + ", i.id DESC")
            .fetchall();
    });

    // A value that is no number counts as 0, so one unreadable cell does not stop the summary.
    auto units_of = [](const Json& value) { return json_number(value).value_or(0.0); };
    // Units are added for each line, but an order number is noted once per entry, however many of
    // its lines fall there. A line whose order has no number still adds its units.
    auto add = [](Json& entry, double units, const std::string& po_number) {
        entry["total_qty"] = entry["total_qty"].get<double>() + units;
        if (po_number.empty()) return;
        auto& numbers = entry["po_numbers"];
        if (std::find(numbers.begin(), numbers.end(), Json(po_number)) == numbers.end()) numbers.push_back(po_number);
    };
    // This runs once all rows are added, because the count and the text depend on the full list.
    // Five order numbers give a count of 5 and a text like "105, 104, 103 ..."; the rows come
    // newest first, so the newest ones are named.
    auto finish = [](Json& entry) {
        const auto& numbers = entry["po_numbers"];
        std::vector<std::string> first;
        for (std::size_t i = 0; i < numbers.size() && i < 3; ++i) first.push_back(numbers[i].get<std::string>());
        std::string summary = join(first, ", ");
        if (numbers.size() > 3) summary += " ...";
        entry["po_count"] = numbers.size();
        entry["po_summary"] = summary;
    };

    Record result = Record::object();
    for (const auto& row : rows) {
        std::string style = normalize_style_identifier(Json(to_upper_text(json_text(row["mfg_style"]))));
        if (style.empty()) continue;
        std::string size = requirement_size_code(json_text(row["size_desc"]));
        double units = units_of(row["total_units"]);
        // A total that is missing, 0 or negative is replaced by packs times the quantity in a
        // pack: 12 packs of 6 count as 72 units.
        if (units <= 0) units = units_of(row["total_packs"]) * units_of(row["pack_qty"]);
        std::string po_number = trim(json_text(row["po_number"]));

        if (!result.contains(style))
            result[style] = {{"style_code", style}, {"total_qty", 0.0}, {"po_numbers", Json::array()},
                             {"po_count", 0}, {"po_summary", ""}, {"by_size", Json::object()}};
        // The reference is taken after the insertion above, since adding a member to the record
        // may move the ones already in it.
        Json& entry = result[style];
        add(entry, units, po_number);
        if (!size.empty()) {
            Json& by_size = entry["by_size"];
            if (!by_size.contains(size))
                by_size[size] = {{"style_code", style}, {"size_code", size}, {"total_qty", 0.0},
                                 {"po_numbers", Json::array()}, {"po_count", 0}, {"po_summary", ""}};
            add(by_size[size], units, po_number);
        }
    }
    for (auto& [style, entry] : result.items()) {
        finish(entry);
        for (auto& [size, size_entry] : entry["by_size"].items()) finish(size_entry);
    }
    return result;
}

// The lock is the one that updates and patches by id take, so such a write is either finished
// before or finds the version gone. Returns the number of versions removed, 0 for an id that is
// not stored.
std::int64_t delete_purchase_order(const fs::path& db_path, std::int64_t order_id) {
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("purchase_orders", std::to_string(order_id));
        return conn.execute("DELETE FROM purchase_orders WHERE id = ?", {order_id}).rowcount;
    });
}

// Gives a sub-query that makes the summary in SQL: distinct trimmed, upper-cased styles in the
// order of their first line. The outer query must name purchase_orders `po`. SQLite's own UPPER
// changes ASCII letters only, so other letters can differ there from what upper_style_text gives.
std::string purchase_order_style_summary_sql(bool postgres) {
    if (postgres)
        return "(SELECT string_agg(g.style, ', ' ORDER BY g.first_id) FROM ("
               "SELECT UPPER(TRIM(i.mfg_style)) AS style, MIN(i.id) AS first_id FROM purchase_order_items i "
               "WHERE i.purchase_order_id = po.id AND TRIM(COALESCE(i.mfg_style, '')) <> '' "
               "GROUP BY UPPER(TRIM(i.mfg_style))) g)";
    // The inner query is sorted because this call of group_concat names no order and joins the
    // styles as the rows reach it.
    return "(SELECT group_concat(g.style, ', ') FROM ("
           "SELECT UPPER(TRIM(i.mfg_style)) AS style, MIN(i.id) AS first_id FROM purchase_order_items i "
           "WHERE i.purchase_order_id = po.id AND TRIM(IFNULL(i.mfg_style, '')) <> '' "
           "GROUP BY UPPER(TRIM(i.mfg_style)) ORDER BY first_id) g)";
}

std::string purchase_order_style_summary_sql() { return purchase_order_style_summary_sql(using_postgres()); }

// ---------------------------------------------------------------- migrations

namespace {

const TableDefinition& purchase_orders_definition() {
    for (const auto& table : schema_tables())
        if (table.name == "purchase_orders") return table;
    throw DatabaseError("purchase_orders has no definition.");
}

std::vector<std::string> identity_index_columns(Connection& conn) {
    std::vector<std::string> columns;
    auto rows = conn.execute("SELECT name FROM pragma_index_info('idx_purchase_orders_identity') ORDER BY seqno")
                    .fetchall();
    for (const auto& row : rows) columns.push_back(to_lower_ascii(json_text(row[0])));
    return columns;
}

}  // namespace

// Decides from SQLite's own catalogue whether the table has to be rebuilt; without a table there
// is nothing to do. The stored CREATE text is searched for exact wording, so a new spelling of
// simple_domestic_pt in the schema would make a current store look like an old one.
bool needs_purchase_order_migration(Connection& conn) {
    auto table = conn.execute("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'purchase_orders'")
                     .fetchone();
    if (!table) return false;
    std::string definition = json_text((*table)[0]);
    // This older form allows one row for an order number and so has no room for versions. SQLite
    // cannot drop such a constraint from an existing table, which is why a rebuild is needed.
    if (definition.find("po_number TEXT NOT NULL UNIQUE") != std::string::npos) return true;
    if (definition.find("simple_domestic_pt TEXT") == std::string::npos) return true;
    auto index = conn.execute("SELECT name FROM sqlite_master WHERE type = 'index' AND "
                              "name = 'idx_purchase_orders_identity'")
                     .fetchone();
    if (!index) return true;
    // The columns are compared in index order, so the same three in another order also ask for a
    // migration.
    return identity_index_columns(conn) != std::vector<std::string>{"po_number", "simple_domestic_pt", "source_pdf"};
}

// Rebuilds the table under the current definition: a new table is made and filled, the old one is
// dropped, the new one takes its name and the lines return. The savepoint lets a failure undo the
// rebuild alone, inside the transaction the caller has open.
void migrate_purchase_orders_table(Connection& conn) {
    // Foreign-key enforcement cannot be switched off inside the open
    // transaction, and dropping the old table would then delete every line
    // with it: the lines are kept aside and put back under the same ids.
    conn.execute("SAVEPOINT purchase_orders_rebuild");
    try {
        std::vector<std::string> old_columns;
        for (const auto& column : conn.table_columns("purchase_orders")) old_columns.push_back(to_lower_ascii(column));
        // The old names were put in lower case, so the current definition has to spell its columns
        // in lower case for their values to be carried over.
        auto has_old = [&](const std::string& name) {
            return std::find(old_columns.begin(), old_columns.end(), name) != old_columns.end();
        };
        // The counter is read before the drop, because SQLite removes a table's row from
        // sqlite_sequence together with the table.
        auto sequence = conn.execute("SELECT seq FROM sqlite_sequence WHERE name = 'purchase_orders'").fetchone();

        std::string create = purchase_orders_definition().create_sql;
        // The opening words must stand in the schema's definition exactly as here, or the new
        // table would not get its interim name.
        create = replace_all(create, "CREATE TABLE IF NOT EXISTS purchase_orders (",
                             "CREATE TABLE purchase_orders_new (");
        conn.execute("DROP TABLE IF EXISTS purchase_orders_new");
        conn.execute(create);

        std::vector<std::string> new_columns = conn.table_columns("purchase_orders_new");
        std::string targets, sources;
        // Columns are matched by name: one present in the old table brings its values, one that is
        // new gets a default or null, and an old one that the definition no longer has is dropped.
        // Both lists grow together, so each target keeps its source at the same place.
        for (const auto& column : new_columns) {
            std::string source;
            if (has_old(column)) {
                // Columns that are required now may hold nulls in an older table.
                if (column == "po_number") source = "IFNULL(po_number, '')";
                else if (column == "raw_json") source = "IFNULL(raw_json, '{}')";
                else if (column == "status") source = "IFNULL(status, 'draft')";
                else if (column == "is_active") source = "IFNULL(is_active, 1)";
                else source = column;
            } else if (column == "status") {
                source = "'draft'";
            } else if (column == "is_active") {
                source = "1";
            } else if (column == "updated_at" && has_old("created_at")) {
                // As the time-stamp migration would: the creation time, else now.
                source = "IFNULL(NULLIF(created_at, ''), CURRENT_TIMESTAMP)";
            } else if (column == "created_at" || column == "updated_at") {
                source = "CURRENT_TIMESTAMP";
            } else if (column == "raw_json") {
                source = "'{}'";
            } else if (column == "po_number") {
                source = "''";
            } else {
                source = "NULL";
            }
            if (!targets.empty()) {
                targets += ", ";
                sources += ", ";
            }
            targets += column;
            sources += source;
        }

        conn.execute("DROP TABLE IF EXISTS temp.purchase_order_items_kept");
        // The copy has the columns of the lines table in the same order, and the later INSERT with
        // SELECT * relies on that, since it matches them by position.
        conn.execute("CREATE TEMP TABLE purchase_order_items_kept AS SELECT * FROM purchase_order_items");
        // The id is copied like the other columns, so the lines kept aside still point to their
        // versions afterwards.
        conn.execute("INSERT INTO purchase_orders_new (" + targets + ") SELECT " + sources + " FROM purchase_orders");
        // Lines whose version exists are removed first, so the drop has no
        // child rows to cascade to or to be refused by.
        conn.execute("DELETE FROM purchase_order_items WHERE purchase_order_id IN (SELECT id FROM purchase_orders)");
        conn.execute("DROP TABLE purchase_orders");
        conn.execute("ALTER TABLE purchase_orders_new RENAME TO purchase_orders");
        // The first condition leaves out lines that were not removed above and are still in the
        // table; the second leaves out lines whose version does not exist.
        conn.execute(
            "INSERT INTO purchase_order_items SELECT * FROM temp.purchase_order_items_kept k "
            "WHERE NOT EXISTS (SELECT 1 FROM purchase_order_items i WHERE i.id = k.id) "
            "AND EXISTS (SELECT 1 FROM purchase_orders po WHERE po.id = k.purchase_order_id)");
        conn.execute("DROP TABLE temp.purchase_order_items_kept");
        // The new table counts on from its highest copied id. If that is 40 while the old counter
        // stood at 57, the counter is raised to 57 and the next version gets 58. The condition on
        // `seq` means that it is never lowered.
        if (sequence) {
            // Ids stay unused after the rebuild, as before it.
            conn.execute("UPDATE sqlite_sequence SET seq = ? WHERE name = 'purchase_orders' AND seq < ?",
                         {(*sequence)[0], (*sequence)[0]});
        }
        conn.execute("RELEASE SAVEPOINT purchase_orders_rebuild");
    } catch (...) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so it is released as well.
        // An error in this step is swallowed, so that the caller gets the one that stopped the
        // rebuild.
        try {
            conn.execute("ROLLBACK TO SAVEPOINT purchase_orders_rebuild");
            conn.execute("RELEASE SAVEPOINT purchase_orders_rebuild");
        } catch (...) {
        }
        throw;
    }
}

// Fills in missing document codes, from raw_json first and from the source file only when the
// document has none. `extract` may be empty, and then only raw_json is used. A version for which
// no code is found stays as it is and is tried again at the next run.
void backfill_simple_domestic_pt(Connection& conn, const DocumentCodeExtractor& extract) {
    auto rows = conn.execute("SELECT id, po_number, raw_json, source_pdf FROM purchase_orders "
                             "WHERE simple_domestic_pt IS NULL OR simple_domestic_pt = '' ORDER BY id")
                    .fetchall();
    for (const auto& row : rows) {
        std::string code = trim(record_text(parse_record_json(json_text(row["raw_json"])), "simple_domestic_pt"));
        std::string source = json_text(row["source_pdf"]);
        if (code.empty() && extract && !trim(source).empty()) {
            std::error_code ec;
            // This overload reports an unreachable path through the error code instead of
            // throwing, so such a path simply counts as no file.
            if (fs::is_regular_file(fs::path(source), ec)) {
                try {
                    code = trim(extract(source));
                } catch (...) {
                    code.clear();  // an unreadable file gives no code
                }
            }
        }
        if (code.empty()) continue;
        // A code that would make this version collide with another one is
        // left unwritten: the identity index created next would refuse it and
        // the store could not be opened any more.
        auto clash = conn.execute(
                             "SELECT id FROM purchase_orders WHERE id <> ? AND po_number = ? AND simple_domestic_pt = ? "
                             "AND source_pdf = ?",
                             {row["id"], row["po_number"], code, row["source_pdf"]})
                         .fetchone();
        if (clash) continue;
        // Each code is written before the next row is looked at, so the clash test also sees the
        // codes given earlier in this loop. updated_at is not moved.
        conn.execute("UPDATE purchase_orders SET simple_domestic_pt = ? WHERE id = ?", {code, row["id"]});
    }
}

// Adds the signature column where it is missing, gives a key to versions without one and then
// makes the index. A version whose document is empty or no JSON map keeps its null and takes no
// part in duplicate detection.
void ensure_purchase_order_signatures(Connection& conn) {
    if (!get_table_columns(conn, "purchase_orders").count(SIGNATURE_COLUMN)) {
        std::string sql = std::string("ALTER TABLE purchase_orders ADD COLUMN ") + SIGNATURE_COLUMN + " TEXT";
        conn.execute(sql);
    }
    auto rows = conn.execute("SELECT id, raw_json FROM purchase_orders WHERE duplicate_signature IS NULL ORDER BY id")
                    .fetchall();
    if (!rows.empty()) {
        // The set starts with the keys already stored and grows with the loop. Versions that a
        // save left without a key are looked at again in each run, so a copy receives the key once
        // no other version holds it.
        std::unordered_set<std::string> taken;
        for (const auto& row : conn.execute("SELECT duplicate_signature FROM purchase_orders "
                                            "WHERE duplicate_signature IS NOT NULL")
                                   .fetchall())
            taken.insert(json_text(row[0]));
        for (const auto& row : rows) {
            std::string text = trim(json_text(row["raw_json"]));
            if (text.empty()) continue;
            Json parsed = Json::parse(text, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) continue;
            // The oldest version of a content keeps the key; later copies stay as they are.
            std::string key = purchase_order_signature_key(parsed);
            if (!taken.insert(key).second) continue;
            conn.execute("UPDATE purchase_orders SET duplicate_signature = ? WHERE id = ?", {key, row["id"]});
        }
    }
    // The index comes last, when the column is sure to exist and the keys given above are
    // distinct.
    create_index(conn, "idx_purchase_orders_signature");
}

// Makes the summaries anew for each version that has a style on its lines, not only for those
// without one, in a single pass over all lines.
void fill_purchase_order_style_summaries(Connection& conn) {
    ensure_table_column(conn, "purchase_orders", SUMMARY_COLUMN, "TEXT");
    std::vector<Params> rows;
    for (auto& [id, summary] : style_summaries(conn, nullptr)) rows.push_back({std::move(summary), id});
    if (!rows.empty()) conn.executemany("UPDATE purchase_orders SET style_summary = ? WHERE id = ?", rows);
    // An empty text means that the summary was made and there is no style. Left null, these
    // versions would have their lines read again in each listing.
    conn.execute("UPDATE purchase_orders SET style_summary = '' WHERE style_summary IS NULL");
}

// The index is dropped first because IF NOT EXISTS looks at the name only and would keep an older
// index over other columns. Missing codes are to be filled in before this, since their clash test
// avoids pairs this index would refuse. Rows with a null in one of the three columns do not
// collide with each other.
void ensure_purchase_order_identity_index(Connection& conn) {
    conn.execute("DROP INDEX IF EXISTS idx_purchase_orders_identity");
    conn.execute(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_purchase_orders_identity ON purchase_orders(po_number, "
        "simple_domestic_pt, source_pdf)");
}

}  // namespace moravel::store
