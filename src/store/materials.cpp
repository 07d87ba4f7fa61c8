/*
 * Stores Materials purchase orders, receipts, issues and warehouses, each as a JSON record with a
 * few fields copied into columns for look-ups and sums. One table of specs drives the shared
 * create, edit, delete and list paths, which build their SQL from it. A write opens a transaction,
 * takes over the older whole-list settings if that is still to do, locks the document, checks it
 * against the others and upserts the row; the caller's rules object normalizes records and
 * supplies labels and quantities. Sums work on quantities kept as whole ten-thousandths, so adding
 * them loses no fraction. A separate summary adds up the demand of approved customer orders by
 * style and size.
 */
#include "store/materials.h"

#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/init_db.h"
#include "store/purchase_orders.h"
#include "store/schema.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace moravel::store {

namespace material_store_detail {

// The name under which a connection remembers that the older lists were taken over. It is learned
// only after the stored setting says so or the move has finished.
constexpr const char* MOVED_FACT = "material_documents_moved";
constexpr const char* NUMBERS_TABLE = "material_document_numbers";
// The lock name for marker digests. Creating an order by hand and storing automatic orders both
// lock under it, so the two cannot claim one marker at the same time.
constexpr const char* AUTO_KEYS_LOCK = "material_auto_keys";

// Describes one kind of document to the shared code. The names go straight into SQL text, so they
// must stay fixed literals; the values travel as parameters.
struct TableSpec {
    MaterialTable kind;
    const char* table;
    // Serves both as the column that finds a row and as the key of the id inside the JSON record,
    // so the two must be spelled alike. The text columns below follow the same rule.
    const char* id;
    std::vector<const char*> columns;  // text columns copied from the record
    const char* qty_column;            // nullptr for warehouses
    const char* setting;               // the older whole-list setting
};

// Built once and kept for the whole run, so references to its entries stay valid. The move of the
// older settings also walks this list, one setting per entry.
const std::vector<TableSpec>& specs() {
    static const std::vector<TableSpec> all = {
        {MaterialTable::PurchaseOrder, "material_purchase_orders", "record_id",
         {"mpo_number", "item_id", "style_code", "item_code", "purchase_uom"}, "ordered_qty_e4", "material_po_records"},
        {MaterialTable::Receipt, "material_receipts", "receipt_id",
         {"receipt_number", "po_record_id", "mpo_number", "item_id", "style_code", "item_code", "uom", "status",
          "warehouse_code"},
         "received_qty_e4", "material_receipt_records"},
        {MaterialTable::Issue, "material_issues", "issue_id",
         {"issue_number", "item_id", "style_code", "item_code", "uom", "warehouse_code"}, "issued_qty_e4",
         "material_issue_records"},
        {MaterialTable::Warehouse, "warehouses", "warehouse_id", {"warehouse_code"}, nullptr, "warehouse_records"},
    };
    return all;
}

// Uses the enum value as an index, so specs() must list its entries in the order of the enum's
// values. A new kind put elsewhere in the list would send documents to another kind's table.
const TableSpec& spec_of(MaterialTable kind) { return specs()[static_cast<std::size_t>(kind)]; }

// Gives the trimmed text of a field, and "" when the row is no object or lacks the key. A missing
// field and a blank one therefore compare as equal wherever two records are compared through it.
std::string field_text(const Json& row, const std::string& key) {
    if (!row.is_object()) return "";
    auto it = row.find(key);
    return it == row.end() ? std::string() : trim(json_text(*it));
}

// Builds the insert that turns into an update when the id exists. For warehouses it names
// warehouse_id, warehouse_code, record_json and revised_at with four marks, and updates the last
// three. The id is left out of the updates because it is what the conflict is found by.
std::string upsert_sql(const TableSpec& spec) {
    std::string columns = spec.id, marks = "?", updates;
    auto add = [&](const std::string& column) {
        columns += ", " + column;
        marks += ", ?";
        updates += std::string(updates.empty() ? "" : ", ") + column + " = excluded." + column;
    };
    for (const char* column : spec.columns) add(column);
    if (spec.qty_column) add(spec.qty_column);
    // The order of these additions must match the order in which document_params pushes its
    // values. The marks carry no names, so a swap would put values into the wrong columns.
    if (spec.kind == MaterialTable::PurchaseOrder) add("auto_material_key");
    add("record_json");
    add("revised_at");
    return std::string("INSERT INTO ") + spec.table + " (" + columns + ") VALUES (" + marks + ") ON CONFLICT(" +
           spec.id + ") DO UPDATE SET " + updates;
}

// The row of a document as the upsert takes it; `auto_key`: the purchase
// order's marker column (null when it holds none).
Params document_params(const MaterialDocumentRules& rules, const TableSpec& spec, const Record& record,
                       const Json& auto_key) {
    // Follows upsert_sql step by step: id, text columns, quantity, marker, whole record, revision
    // time. The columns are copies taken from the record here, so a record changed after this call
    // needs its parameters made again.
    Params params;
    params.push_back(field_text(record, spec.id));
    for (const char* column : spec.columns) params.push_back(field_text(record, column));
    if (spec.qty_column) params.push_back(rules.qty_e4(spec.kind, record));
    if (spec.kind == MaterialTable::PurchaseOrder) params.push_back(auto_key);
    params.push_back(dump_json(record));
    params.push_back(field_text(record, "updated_at"));
    return params;
}

// Inserts or replaces the whole row, including an order's marker column. Leaving out auto_key for
// an order clears the marker it held, so a caller that wants to keep it must pass it again.
void write_document(Connection& conn, const MaterialDocumentRules& rules, const TableSpec& spec, const Record& record,
                    const Json& auto_key = nullptr) {
    conn.execute(upsert_sql(spec), document_params(rules, spec, record, auto_key));
}

// Rebuilds the record from record_json alone; the copied columns are not consulted. A change made
// only to a column is therefore not seen by whoever reads the document.
Record document_of(const CompatRow& row) {
    const Json& text = row["record_json"];
    return parse_record_json(text.is_string() ? std::string_view(text.get_ref<const std::string&>()) : "");
}

std::optional<Record> read_document(Connection& conn, const TableSpec& spec, const std::string& id) {
    auto row = conn.execute(std::string("SELECT record_json FROM ") + spec.table + " WHERE " + spec.id + " = ?", {id})
                   .fetchone();
    if (!row) return std::nullopt;
    return document_of(*row);
}

// Null stands both for an order that is not stored and for one that holds no marker, so callers
// test for a string.
Json stored_auto_key(Connection& conn, const std::string& id) {
    auto row = conn.execute("SELECT auto_material_key FROM material_purchase_orders WHERE record_id = ?", {id}).fetchone();
    return row ? (*row)["auto_material_key"] : Json();
}

// What the unique column holds of a marker: its digest, so that a long
// material name still fits an index entry.
Json auto_key_of(const std::string& marker) {
    // An empty marker becomes null, not the digest of empty text. A unique column accepts many
    // nulls, so orders without a marker do not collide with each other.
    return marker.empty() ? Json() : Json(sha256_hex(marker));
}

// Tells whether the older lists were already taken over. Only a yes is remembered, because a no
// can change as soon as a writer makes the move.
bool documents_moved(Connection& conn) {
    if (conn.knows(MOVED_FACT)) return true;
    bool ready = has_app_settings(conn, {MATERIAL_DOCUMENTS_MOVED_KEY});
    if (ready) conn.learn(MOVED_FACT);
    return ready;
}

constexpr const char* INSERT_NUMBER = "INSERT INTO material_document_numbers (number, record_id) VALUES (?, ?)";

// The next number under the prefix, for the document `id`, taken in the
// caller's transaction under the prefix's lock: after the last one given
// under it, past any number given before the count was kept or held by a
// document of the kind (typed, or moved in). Each step is one indexed look-up:
// no reading of every stored number.
std::string give_number(Connection& conn, const MaterialDocumentRules& rules, const std::string& prefix,
                        MaterialTable kind, const std::string& id) {
    // The counter is kept under the upper-case prefix, so prefixes that differ only in case
    // continue one count. Without a stored counter the count starts at 1.
    const std::string key = to_upper_ascii(prefix);
    std::int64_t last = 0;
    if (auto row = conn.execute("SELECT last_number FROM material_number_counters WHERE prefix = ?", {key}).fetchone())
        last = static_cast<std::int64_t>(json_number((*row)[0]).value_or(0));
    // Numbers typed by a user or moved in are not entered in the numbers table, so the documents
    // themselves must be asked too. Only receipts and purchase orders are looked up; a further
    // kind would need its own query here.
    const char* held = kind == MaterialTable::Receipt
                           ? "SELECT 1 FROM material_receipts WHERE UPPER(receipt_number) = ?"
                           : "SELECT 1 FROM material_purchase_orders WHERE UPPER(mpo_number) = ?";
    // Tries numbers upwards until one is free. With 7 as the last number, 8 in the numbers table
    // and 9 typed into a document, it gives 10 and leaves the counter at 10, so the next call
    // starts at 11 without trying 8 and 9 again.
    for (std::int64_t n = last + 1;; ++n) {
        std::string number = rules.number_at(prefix, n);
        const std::string upper = to_upper_ascii(number);
        if (conn.execute("SELECT 1 FROM material_document_numbers WHERE number = ?", {upper}).fetchone()) continue;
        if (conn.execute(held, {upper}).fetchone()) continue;
        conn.execute("INSERT INTO material_number_counters (prefix, last_number) VALUES (?, ?) "
                     "ON CONFLICT(prefix) DO UPDATE SET last_number = excluded.last_number",
                     {key, n});
        // The number is recorded in upper case, as the look-up above compares it, while the caller
        // gets it in the spelling the rules made. This happens in the caller's transaction, along
        // with the document that will carry the number.
        conn.execute(INSERT_NUMBER, {upper, id});
        return number;
    }
}

void seed_warehouses(Connection& conn, const MaterialDocumentRules& rules) {
    // The first look spares the lock in the usual case. The second one, after the lock, is needed
    // because another transaction may have put the defaults in while this one waited. Since only
    // an empty table counts, the defaults return after the last warehouse is deleted.
    if (conn.execute("SELECT 1 FROM warehouses LIMIT 1").fetchone()) return;
    conn.lock_key("warehouses", "default-warehouses");
    if (conn.execute("SELECT 1 FROM warehouses LIMIT 1").fetchone()) return;
    for (const auto& warehouse : rules.default_warehouses())
        write_document(conn, rules, spec_of(MaterialTable::Warehouse), warehouse);
}

// A whole number as the database wrote it; none or unreadable digits count 0.
std::int64_t whole_number_text(const std::optional<std::string_view>& text) {
    // Reads an optional minus sign and then digits up to the first other character: "-1250" gives
    // -1250 and "12.7" gives 12. The value is not checked for overflow, so it is meant for sums
    // the database has cast to BIGINT.
    if (!text || text->empty()) return 0;
    const bool negative = text->front() == '-';
    std::int64_t value = 0;
    for (char c : text->substr(negative ? 1 : 0)) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The text a count of ten-thousandths is shown in: 1250000 -> "125".
std::string e4_text(std::int64_t e4) {
    // Division cuts towards zero, so the whole part and the fraction are written separately and
    // the fraction loses its sign.
    std::string text = std::to_string(e4 / 10000);
    std::int64_t fraction = e4 % 10000;
    if (fraction < 0) fraction = -fraction;
    // Between -1 and 0 the whole part is 0 and shows no sign, so it is added here: -2500 gives
    // "-0.25". From -10000 downwards the whole part already has its minus: -12500 gives "-1.25".
    if (e4 < 0 && e4 > -10000) text = "-" + text;
    if (fraction) {
        char digits[8];
        // Four digits keep the leading zeros of the fraction. For 1000500 the rest is 500, written
        // "0500" and cut to "05", which gives "100.05"; without the padding it would read "100.5".
        std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(fraction));
        std::string part = digits;
        while (!part.empty() && part.back() == '0') part.pop_back();
        text += "." + part;
    }
    return text;
}

// A value another document of the kind holds already: the conflict naming its field.
[[noreturn]] void throw_taken(const MaterialDocumentRules& rules, const char* key, const std::string& value) {
    // The conflict carries no earlier value, and the stored value and the wanted one are the same
    // text, since the clash is with another document and not with an older state of this one.
    const std::string label = rules.label(key);
    throw RecordEditConflict({EditConflict{Json::array({key}), label, Json(), Json(value), Json(value)}}, Json(),
                             label + " \"" + value + "\" is held by another document already. Nothing was saved.");
}

// What every write of a document must hold against the others, checked under
// the locks it takes: unique warehouse codes and issue numbers, receipts
// within their order line.
void check_document(Connection& conn, const MaterialDocumentRules& rules, MaterialTable table, const Record& record,
                    const std::optional<Record>& before, std::optional<std::int64_t> accepted_received_e4) {
    const TableSpec& spec = spec_of(table);
    const std::string id = field_text(record, spec.id);
    // On a create there is no earlier record, so every field counts as changed and the checks run.
    // On an edit the uniqueness checks are left out for a code or number that stayed the same.
    auto changed = [&](const char* key) { return !before || field_text(*before, key) != field_text(record, key); };
    if (table == MaterialTable::Warehouse && changed("warehouse_code")) {
        const std::string code = field_text(record, "warehouse_code");
        conn.lock_key("warehouse_codes", code);
        if (conn.execute("SELECT 1 FROM warehouses WHERE UPPER(warehouse_code) = UPPER(?) AND warehouse_id <> ?",
                         {code, id})
                .fetchone())
            throw_taken(rules, "warehouse_code", code);
    }
    if (table == MaterialTable::Issue && changed("issue_number")) {
        const std::string number = field_text(record, "issue_number");
        // Issues without a number are allowed and do not clash with each other. The lock uses the
        // upper-case number because the query ignores case too: "is-7" and "IS-7" must wait for
        // each other.
        if (!number.empty()) {
            conn.lock_key("issue_numbers", to_upper_ascii(number));
            if (conn.execute("SELECT 1 FROM material_issues WHERE UPPER(issue_number) = UPPER(?) AND issue_id <> ?",
                             {number, id})
                    .fetchone())
                throw_taken(rules, "issue_number", number);
        }
    }
    if (table != MaterialTable::Receipt) return;
    const std::string line_id = field_text(record, "po_record_id");
    // A receipt that names no order line has no ordered quantity to exceed, so nothing is left to
    // check.
    if (line_id.empty()) return;
    // An edit that leaves line, quantity and status alone is not measured again. A receipt
    // accepted above the ordered quantity can thus still have its note corrected without a new
    // confirmation.
    if (before && !changed("po_record_id") && !changed("received_qty") && !changed("status")) return;
    // Two receipts of one line wait for each other here, so both count.
    conn.lock_key("material_purchase_orders", line_id);
    const bool approved = field_text(record, "status") == "approved";
    auto line = read_document(conn, spec_of(MaterialTable::PurchaseOrder), line_id);
    // Only an approved receipt needs its order line to exist. Others may be saved after the line
    // was deleted, but approving one later comes back here because the status changed.
    if (!line) {
        if (approved) throw std::invalid_argument("The Materials PO line of this receipt is no longer stored.");
        return;
    }
    if (approved && to_lower_ascii(field_text(*line, "status")) != "approved")
        throw std::invalid_argument("Only approved Materials PO can be received.");
    const std::int64_t ordered = rules.qty_e4(MaterialTable::PurchaseOrder, *line);
    // Without a positive ordered quantity there is no limit to hold the receipt against.
    if (ordered <= 0) return;
    std::int64_t received = 0;
    // Sums the approved receipts of the line except this one, whose stored quantity may be about
    // to change; counting it would add it twice on an edit. The sum is taken under the line's
    // lock, so it stays true for the comparison below.
    if (auto row = conn.execute("SELECT CAST(COALESCE(SUM(received_qty_e4), 0) AS BIGINT) FROM material_receipts "
                                "WHERE po_record_id = ? AND status = 'approved' AND receipt_id <> ?",
                                {line_id, id})
                       .fetchone())
        received = static_cast<std::int64_t>(json_number((*row)[0]).value_or(0));
    const std::int64_t mine = rules.qty_e4(MaterialTable::Receipt, record);
    // Going over is accepted only for the exact received sum the user confirmed. With 100 ordered,
    // 80 received and 30 on this receipt, 1100000 exceeds 1000000 and a conflict is raised;
    // passing 800000 as accepted lets it through. If another receipt has raised the sum to 90
    // meanwhile, 900000 no longer matches and the user is asked again. An unset value matches no
    // sum.
    if (received + mine <= ordered || accepted_received_e4 == received) return;
    const std::string uom = field_text(*line, "purchase_uom");
    // The same figures as in the message, kept apart under "over_receipt", so a caller can tell
    // this conflict from a changed field and show the quantities itself.
    Json figures = {{"ordered", e4_text(ordered)}, {"received", e4_text(received)}, {"this", e4_text(mine)},
                    {"uom", uom}};
    throw RecordEditConflict(
        {EditConflict{Json::array({"received_qty"}), rules.label("received_qty"),
                      accepted_received_e4 ? Json(e4_text(*accepted_received_e4)) : Json(), Json(e4_text(received)),
                      Json(e4_text(mine))}},
        Json{{"over_receipt", figures}},
        "Approved received quantity will exceed ordered quantity for this Materials PO line: ordered " +
            e4_text(ordered) + (uom.empty() ? "" : " " + uom) + ", received " + e4_text(received) +
            ", this receipt " + e4_text(mine) + ".");
}

// How the user knows a document: "Issue No. IS-7".
std::string document_name(const MaterialDocumentRules& rules, MaterialTable table, const Record& record) {
    const char* key = table == MaterialTable::PurchaseOrder ? "mpo_number"
                      : table == MaterialTable::Receipt     ? "receipt_number"
                      : table == MaterialTable::Issue       ? "issue_number"
                                                            : "warehouse_code";
    std::string value = field_text(record, key);
    // A document without a number is named by its item code, and by "-" when that is blank too, so
    // the message still reads as a sentence.
    if (value.empty()) value = field_text(record, "item_code");
    return rules.label(key) + " " + (value.empty() ? std::string("-") : value);
}

}  // namespace material_store_detail

using namespace material_store_detail;

void create_material_tables(Connection& conn) {
    for (const char* table :
         {"material_purchase_orders", "material_receipts", "material_issues", "warehouses", "material_document_numbers"})
        create_table(conn, table);
    create_index(conn, "idx_material_purchase_orders_auto_key");
    create_index(conn, "idx_material_receipts_po_item");
}

// give_number reads and writes the counter table, so this must have run before the first number is
// given.
void create_material_number_counters(Connection& conn) {
    create_table(conn, "material_number_counters");
    create_index(conn, "idx_material_receipts_number");
    create_index(conn, "idx_material_purchase_orders_number");
}

// Runs inside the caller's transaction at the start of each write in this group and returns at
// once when the move is known. The stored setting decides; the remembered fact only spares reading
// it again.
void ensure_material_documents_migrated(Connection& conn, const MaterialDocumentRules& rules) {
    if (conn.knows(MOVED_FACT)) return;
    if (!get_app_setting(conn, MATERIAL_DOCUMENTS_MOVED_KEY).is_null()) {
        conn.learn(MOVED_FACT);
        return;
    }
    Json log = Json{{"moved", Json::object()}, {"refused", Json::array()}};
    for (const auto& spec : specs()) {
        Json legacy = get_app_setting(conn, spec.setting, Json());
        // A setting that is unset or holds something other than a list is left untouched and gets
        // no entry in the log.
        if (!legacy.is_array()) continue;
        Json kept = Json::array();
        std::set<std::string> markers;
        int moved = 0;
        for (const auto& item : legacy) {
            // Each record is taken on its own: a refused one is kept and logged with its reason
            // while the rest go on. Only invalid_argument counts as a refusal; another exception
            // leaves the function before the move is marked as done.
            try {
                if (!item.is_object()) throw std::invalid_argument("Not a record.");
                Record record = rules.normalize(spec.kind, item);
                // Starts as null for each record, so a record without a marker, or with one
                // already taken in this list, is stored without a key and the unique column
                // accepts it.
                Json auto_key;
                if (spec.kind == MaterialTable::PurchaseOrder) {
                    // One stored order holds a marker: a later copy keeps its note only.
                    std::string marker = rules.marker_of_note(field_text(record, "note"));
                    if (!marker.empty() && markers.insert(marker).second) auto_key = auto_key_of(marker);
                }
                write_document(conn, rules, spec, record, auto_key);
                ++moved;
            } catch (const std::invalid_argument& error) {
                kept.push_back(item);
                log["refused"].push_back({{"setting", spec.setting}, {"reason", error.what()}});
            }
        }
        log["moved"][spec.setting] = moved;
        // What could not be stored stays where it was; the rest lives in the table now.
        set_app_setting(conn, spec.setting, kept);
    }
    log["moved_at"] = now_local_text();
    // Written after the last list, because its presence is what stops the move from running again.
    // The log doubles as the mark, so it is stored even when there was nothing to move.
    set_app_setting(conn, MATERIAL_DOCUMENTS_MOVED_KEY, log);
    conn.learn(MOVED_FACT);
}

RecordPage list_material_documents_page(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                        MaterialTable table, const Json& after, std::size_t byte_cap,
                                        std::size_t max_rows) {
    const TableSpec& spec = spec_of(table);
    // Shared by both ways below, so a page looks the same whether it is read in a write
    // transaction or in the plain read.
    auto read = [&](Connection& conn) {
        RowPageQuery query;
        query.table = spec.table;
        query.columns = table == MaterialTable::PurchaseOrder ? "record_id, record_json"
                        : table == MaterialTable::Receipt     ? "receipt_id, record_json"
                        : table == MaterialTable::Issue       ? "issue_id, record_json"
                                                              : "warehouse_id, record_json";
        query.key = spec.id;
        query.sized_columns = {"record_json"};
        RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
        RecordPage page;
        for (const auto& row : rows.rows) page.items.push_back(document_of(row));
        page.next_after = std::move(rows.next_after);
        return page;
    };
    // Only the first page of warehouses needs a write transaction, since an empty table is filled
    // with the defaults before it is listed. Later pages have a position to continue from and go
    // through the plain read.
    if (table == MaterialTable::Warehouse && after.is_null()) {
        return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
            ensure_material_documents_migrated(conn, rules);
            seed_warehouses(conn, rules);
            return read(conn);
        });
    }
    return read_after_migration(
        db_path, documents_moved, [&](Connection& conn) { ensure_material_documents_migrated(conn, rules); }, read);
}

std::vector<Record> list_material_documents(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                            MaterialTable table) {
    // Collects the pages by separate calls with no practical byte limit and up to 100000 rows
    // each. A null position means both "from the start" and "no more pages", so the loop has to
    // test it after reading.
    std::vector<Record> all;
    Json after;
    do {
        RecordPage page = list_material_documents_page(db_path, rules, table, after, SIZE_MAX, 100000);
        for (auto& item : page.items) all.push_back(std::move(item));
        after = page.next_after;
    } while (!after.is_null());
    return all;
}

MaterialDocumentCreated create_material_document(const std::filesystem::path& db_path,
                                                 const MaterialDocumentRules& rules, MaterialTable table,
                                                 const Json& given, const std::string& now,
                                                 std::optional<std::int64_t> accepted_received_e4) {
    const TableSpec& spec = spec_of(table);
    // The id is taken from the normalized record, not from the raw input, so later look-ups and
    // the stored row agree on its text.
    Record record = rules.normalize(table, given);  // refusals before any write
    const std::string id = field_text(record, spec.id);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_material_documents_migrated(conn, rules);
        conn.lock_key(spec.table, id);
        // Creating a document whose id is stored already returns the stored one with false and
        // writes nothing. A request sent twice therefore makes one document and uses up no second
        // number.
        if (auto stored = read_document(conn, spec, id)) return MaterialDocumentCreated{*stored, false};
        record["created_at"] = now;
        record["updated_at"] = now;
        check_document(conn, rules, table, record, std::nullopt, accepted_received_e4);
        // A typed receipt number is kept; only a blank one is filled. This comes after the checks,
        // so a refused receipt does not reach the counter. The prefix lock makes two receipts that
        // draw from the same count take their numbers one after the other.
        if (table == MaterialTable::Receipt && field_text(record, "receipt_number").empty()) {
            std::string prefix = rules.receipt_prefix(field_text(record, "receipt_date"));
            conn.lock_key(NUMBERS_TABLE, prefix);
            record["receipt_number"] = give_number(conn, rules, prefix, MaterialTable::Receipt, id);
        }
        Json auto_key;
        if (table == MaterialTable::PurchaseOrder) {
            // A marker typed into a new order holds its material only while no other order does.
            std::string marker = rules.marker_of_note(field_text(record, "note"));
            if (!marker.empty()) {
                const Json key = auto_key_of(marker);
                conn.lock_key(AUTO_KEYS_LOCK, key.get<std::string>());
                // When another order holds the marker, this one is still stored, note included,
                // but without the key. The lock taken before keeps the answer true until the row
                // is written.
                if (!conn.execute("SELECT 1 FROM material_purchase_orders WHERE auto_material_key = ?", {key}).fetchone())
                    auto_key = key;
            }
        }
        write_document(conn, rules, spec, record, auto_key);
        return MaterialDocumentCreated{record, true};
    });
}

Record edit_material_document(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                              MaterialTable table, const std::string& id_value, const RecordEdits& given,
                              const std::string& now, std::optional<std::int64_t> accepted_received_e4) {
    const TableSpec& spec = spec_of(table);
    const std::string id = trim(id_value);
    if (id.empty()) throw std::invalid_argument(std::string(spec.id) + " is required.");
    RecordEdits edits;
    // Each cell is copied because its label is replaced by the one from the rules; the caller's
    // edits stay as they were. Cells are checked before the transaction opens, so a malformed one
    // causes no write.
    for (CellEdit cell : given.cells) {
        if (!cell.path.is_array() || cell.path.size() != 1 || !cell.path[0].is_string())
            throw std::invalid_argument("A material document cell names one field.");
        std::string key = cell.path[0].get<std::string>();
        // The id finds the row and the two times are set by the store itself; letting an edit
        // change them would break the revision check made on delete.
        if (key == spec.id || key == "created_at" || key == "updated_at")
            throw std::invalid_argument("The field " + key + " is not changed by an edit.");
        cell.label = rules.label(key);
        edits.cells.push_back(std::move(cell));
    }
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_material_documents_migrated(conn, rules);
        conn.lock_key(spec.table, id);
        auto stored = read_document(conn, spec, id);
        if (!stored) throw MaterialDocumentMissing("The document was deleted meanwhile.");
        Record merged;
        try {
            // Merges the edits into the record as it is stored now, under its lock. On a conflict
            // the exception is thrown again with the stored record added, so the caller can show
            // the current state.
            merged = apply_record_cell_edits_or_throw(*stored, edits);
        } catch (const RecordEditConflict& conflict) {
            throw RecordEditConflict(conflict.conflicts(), *stored);
        }
        // The rules see the merged record as a whole, since fields can depend on each other. Id
        // and times are set again afterwards, so whatever normalizing did to them has no effect on
        // the stored row.
        Record record = rules.normalize(table, merged);
        record[spec.id] = id;
        record["created_at"] = field_text(*stored, "created_at");
        record["updated_at"] = revised_stamp(now, field_text(*stored, "updated_at"));
        check_document(conn, rules, table, record, *stored, accepted_received_e4);
        Json auto_key;
        if (table == MaterialTable::PurchaseOrder) {
            // A note that loses its marker frees the material for the next automatic order.
            Json held = stored_auto_key(conn, id);
            // The key survives only while the note still yields the very marker it was made from.
            // A note with another marker also drops it, and an edit does not claim the new one;
            // write_document would otherwise keep nothing, as it replaces the column each time.
            if (held.is_string() && auto_key_of(rules.marker_of_note(field_text(record, "note"))) == held) auto_key = held;
        }
        write_document(conn, rules, spec, record, auto_key);
        return record;
    });
}

bool delete_material_document(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                              MaterialTable table, const std::string& id_value, const std::string& updated_at) {
    const TableSpec& spec = spec_of(table);
    const std::string id = trim(id_value);
    // An empty id and a document already gone both give false, not an error, so deleting twice
    // does no harm.
    if (id.empty()) return false;
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_material_documents_migrated(conn, rules);
        conn.lock_key(spec.table, id);
        auto stored = read_document(conn, spec, id);
        if (!stored) return false;
        std::string revised = field_text(*stored, "updated_at");
        // The caller passes the updated_at it last saw. If the stored one differs, someone saved
        // the document in between, and deleting it would throw away a change the user never saw.
        if (revised != trim(updated_at))
            throw RecordEditConflict({EditConflict{Json::array({"updated_at"}), rules.label("updated_at"),
                                                   Json(trim(updated_at)), Json(revised), Json()}},
                                     *stored,
                                     "Another user changed " + document_name(rules, table, *stored) +
                                         " meanwhile. Nothing was deleted.");
        conn.execute(std::string("DELETE FROM ") + spec.table + " WHERE " + spec.id + " = ?", {id});
        return true;
    });
}

std::optional<Record> read_material_document(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                             MaterialTable table, const std::string& id_value) {
    const std::string id = trim(id_value);
    if (id.empty()) return std::nullopt;
    return read_after_migration(
        db_path, documents_moved, [&](Connection& conn) { ensure_material_documents_migrated(conn, rules); },
        [&](Connection& conn) { return read_document(conn, spec_of(table), id); });
}

std::vector<Record> list_material_receipts_of_line(const std::filesystem::path& db_path,
                                                   const MaterialDocumentRules& rules, const std::string& po_record_id) {
    const std::string line = trim(po_record_id);
    if (line.empty()) return {};
    std::vector<Record> rows = read_after_migration(
        db_path, documents_moved, [&](Connection& conn) { ensure_material_documents_migrated(conn, rules); },
        [&](Connection& conn) {
            std::vector<Record> found;
            for (const auto& row :
                 conn.execute("SELECT record_json FROM material_receipts WHERE po_record_id = ?", {line}).fetchall())
                found.push_back(document_of(row));
            return found;
        });
    // Keys made once per row, not at each comparison.
    std::vector<std::pair<std::array<std::string, 3>, std::size_t>> keys;
    // Rows are ordered through small keys holding their position, newest first by receipt date,
    // then number, then change time. The parts are compared as lower-case text, not as dates or
    // numbers, and rows with equal keys keep the order they were read in.
    keys.reserve(rows.size());
    for (std::size_t at = 0; at < rows.size(); ++at)
        keys.push_back({{to_lower_ascii(field_text(rows[at], "receipt_date")),
                         to_lower_ascii(field_text(rows[at], "receipt_number")),
                         to_lower_ascii(field_text(rows[at], "updated_at"))},
                        at});
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Record> sorted;
    sorted.reserve(rows.size());
    // Each position occurs once in the keys, so every row is moved out exactly once.
    for (auto& key : keys) sorted.push_back(std::move(rows[key.second]));
    return sorted;
}

std::vector<MaterialLineReceived> material_received_by_line(const std::filesystem::path& db_path,
                                                            const MaterialDocumentRules& rules,
                                                            const std::optional<std::string>& line) {
    // Counts approved receipts only and leaves out those without an order line. A line with no
    // approved receipt has no entry in the result, so the caller must read a missing line as
    // nothing received.
    std::string sql = "SELECT po_record_id, CAST(SUM(received_qty_e4) AS BIGINT), COUNT(*) FROM material_receipts "
                      "WHERE status = 'approved' AND po_record_id <> ''";
    Params params;
    if (line) {
        sql += " AND po_record_id = ?";
        params.push_back(trim(*line));
    }
    sql += " GROUP BY po_record_id";
    return read_after_migration(
        db_path, documents_moved, [&](Connection& conn) { ensure_material_documents_migrated(conn, rules); },
        [&](Connection& conn) {
            std::vector<MaterialLineReceived> sums;
            conn.each_row_text(sql, params, [&](const RowTexts& row) {
                if (!row[0]) return;
                sums.push_back({std::string(*row[0]), whole_number_text(row[1]), whole_number_text(row[2])});
            });
            return sums;
        });
}

MaterialDocumentCounts count_material_documents(const std::filesystem::path& db_path, const MaterialDocumentRules& rules) {
    auto count = [](Connection& conn, const char* table) {
        auto row = conn.execute(std::string("SELECT COUNT(*) FROM ") + table).fetchone();
        return row ? static_cast<std::int64_t>(json_number((*row)[0]).value_or(0)) : std::int64_t(0);
    };
    auto read = [&](Connection& conn) {
        return MaterialDocumentCounts{count(conn, "warehouses"), count(conn, "material_receipts"),
                                      count(conn, "material_issues")};
    };
    MaterialDocumentCounts counts = read_after_migration(
        db_path, documents_moved, [&](Connection& conn) { ensure_material_documents_migrated(conn, rules); }, read);
    // The write transaction is opened only when there are no warehouses yet. The counts are read
    // again inside it, so they include the defaults just put in.
    if (counts.warehouses > 0) return counts;
    // The list is never empty: the default warehouses go in as a list read would put them.
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_material_documents_migrated(conn, rules);
        seed_warehouses(conn, rules);
        return read(conn);
    });
}

std::int64_t count_warehouse_documents(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                       const std::string& warehouse_code) {
    const std::string code = trim(warehouse_code);
    return read_after_migration(
        db_path, documents_moved, [&](Connection& conn) { ensure_material_documents_migrated(conn, rules); },
        [&](Connection& conn) {
            // Adds receipts and issues whatever their status, so a receipt not yet approved counts
            // as a use of the warehouse as well.
            std::int64_t total = 0;
            for (const char* table : {"material_receipts", "material_issues"})
                if (auto row = conn.execute(std::string("SELECT COUNT(*) FROM ") + table +
                                                " WHERE UPPER(warehouse_code) = UPPER(?)",
                                            {code})
                                   .fetchone())
                    total += static_cast<std::int64_t>(json_number((*row)[0]).value_or(0));
            return total;
        });
}

MaterialStockSums material_stock_sums(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                      const std::optional<MaterialStockKey>& only) {
    // Skips characters that are no digits instead of stopping at them, so it relies on the CAST to
    // BIGINT in the queries; a text with a decimal point would be read as a larger number. Null
    // counts as 0.
    auto whole = [](const std::optional<std::string_view>& text) -> std::int64_t {
        if (!text) return 0;
        std::int64_t value = 0;
        bool negative = !text->empty() && text->front() == '-';
        for (char c : text->substr(negative ? 1 : 0))
            if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
        return negative ? -value : value;
    };
    auto text = [](const std::optional<std::string_view>& cell) { return cell ? std::string(*cell) : std::string(); };
    // The sums are the database's, over the whole ten-thousandths kept beside each record.
    std::string where_move = only ? " AND warehouse_code = ? AND style_code = ? AND item_code = ?" : "";
    std::string where_order = only ? " WHERE style_code = ? AND item_code = ?" : "";
    Params move_params, order_params;
    if (only) {
        move_params = {only->warehouse_code, only->style_code, only->item_code};
        order_params = {only->style_code, only->item_code};
    }
    // COALESCE turns a null field into "", and grouping goes by those results, so null and blank
    // fall into one group. The unit is part of the group: quantities in different units are not
    // added together.
    const std::string receipts =
        "SELECT COALESCE(warehouse_code, ''), COALESCE(style_code, ''), COALESCE(item_code, ''), COALESCE(uom, ''), "
        "CAST(SUM(received_qty_e4) AS BIGINT) FROM material_receipts WHERE status = 'approved'" + where_move +
        " GROUP BY 1, 2, 3, 4";
    // Issues have no approval, so each one counts. The condition that is always true is there so
    // that the added text can begin with AND, as it does for receipts.
    const std::string issues =
        "SELECT COALESCE(warehouse_code, ''), COALESCE(style_code, ''), COALESCE(item_code, ''), COALESCE(uom, ''), "
        "CAST(SUM(issued_qty_e4) AS BIGINT) FROM material_issues WHERE 1 = 1" + where_move + " GROUP BY 1, 2, 3, 4";
    const std::string orders =
        "SELECT COALESCE(style_code, ''), COALESCE(item_code, ''), COALESCE(purchase_uom, ''), "
        "CAST(SUM(ordered_qty_e4) AS BIGINT) FROM material_purchase_orders" + where_order + " GROUP BY 1, 2, 3";
    return read_after_migration(
        db_path, documents_moved, [&](Connection& conn) { ensure_material_documents_migrated(conn, rules); },
        [&](Connection& conn) {
            MaterialStockSums sums;
            // Maps warehouse, style, item and unit to a position in the list. Positions are kept,
            // not pointers, because the list may move its elements as it grows.
            std::map<std::array<std::string, 4>, std::size_t> at;
            auto move_of = [&](const RowTexts& row) -> MaterialStockMove& {
                std::array<std::string, 4> key{text(row[0]), text(row[1]), text(row[2]), text(row[3])};
                // The size before adding is the position the new entry will get. When receipts
                // gave 1250000 for a key and issues give 200000 for the same one, the second call
                // finds the first entry, and one move holds both figures.
                auto [it, added] = at.emplace(key, sums.moves.size());
                if (added) sums.moves.push_back({key[0], key[1], key[2], key[3], 0, 0});
                return sums.moves[it->second];
            };
            conn.each_row_text(receipts, move_params, [&](const RowTexts& row) { move_of(row).received_e4 += whole(row[4]); });
            conn.each_row_text(issues, move_params, [&](const RowTexts& row) { move_of(row).issued_e4 += whole(row[4]); });
            conn.each_row_text(orders, order_params, [&](const RowTexts& row) {
                sums.ordered.push_back({text(row[0]), text(row[1]), text(row[2]), whole(row[3])});
            });
            return sums;
        });
}

// Brings an older receipts table up to date: the column is added first, then filled from the
// records. The indexes come last, since an index over a column that is not there yet could not be
// made.
void fill_material_warehouse_columns(Connection& conn) {
    ensure_table_column(conn, "material_receipts", "warehouse_code", "TEXT");
    std::vector<Params> receipts;
    // For receipts only the column is written, in upper case; the code inside the record keeps its
    // spelling. Stock sums read the column, so they see one spelling.
    for (const auto& row : conn.execute("SELECT receipt_id, record_json FROM material_receipts").fetchall())
        receipts.push_back({to_upper_ascii(field_text(document_of(row), "warehouse_code")), json_text(row[0])});
    if (!receipts.empty()) conn.executemany("UPDATE material_receipts SET warehouse_code = ? WHERE receipt_id = ?", receipts);
    std::vector<Params> issues;
    // Only issues whose code is not yet in upper case are read, so a second run finds nothing to
    // do here. Column and record are both changed, so the two keep agreeing.
    for (const auto& row :
         conn.execute("SELECT issue_id, record_json FROM material_issues WHERE warehouse_code <> UPPER(warehouse_code)")
             .fetchall()) {
        Record record = document_of(row);
        std::string code = to_upper_ascii(field_text(record, "warehouse_code"));
        record["warehouse_code"] = code;
        issues.push_back({code, dump_json(record), json_text(row[0])});
    }
    if (!issues.empty())
        conn.executemany("UPDATE material_issues SET warehouse_code = ?, record_json = ? WHERE issue_id = ?", issues);
    for (const char* index : {"idx_material_receipts_stock", "idx_material_issues_stock", "idx_material_receipts_line"})
        create_index(conn, index);
}

std::vector<Record> material_document_sums(const std::filesystem::path& db_path, const MaterialDocumentRules& rules) {
    // One grouped read per table, merged here: cheaper than grouping their union.
    static const char* const queries[] = {
        "SELECT COALESCE(item_id, ''), COALESCE(style_code, ''), COALESCE(item_code, ''), COALESCE(purchase_uom, ''), "
        "CAST(SUM(ordered_qty_e4) AS BIGINT) FROM material_purchase_orders GROUP BY 1, 2, 3, 4",
        "SELECT COALESCE(item_id, ''), COALESCE(style_code, ''), COALESCE(item_code, ''), COALESCE(uom, ''), "
        "CAST(SUM(received_qty_e4) AS BIGINT) FROM material_receipts WHERE status = 'approved' GROUP BY 1, 2, 3, 4",
        "SELECT COALESCE(item_id, ''), COALESCE(style_code, ''), COALESCE(item_code, ''), COALESCE(uom, ''), "
        "CAST(SUM(issued_qty_e4) AS BIGINT) FROM material_issues GROUP BY 1, 2, 3, 4"};
    // Goes in step with the queries: position 0 is ordered, 1 received, 2 issued, and the same
    // position picks the slot in the totals. Reordering one list alone would exchange the figures.
    static const char* const names[] = {"ordered_e4", "received_e4", "issued_e4"};
    auto whole = [](std::string_view text) -> std::int64_t {
        std::int64_t value = 0;
        bool negative = !text.empty() && text.front() == '-';
        for (char c : text.substr(negative ? 1 : 0))
            if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
        return negative ? -value : value;
    };
    return read_after_migration(
        db_path, documents_moved, [&](Connection& conn) { ensure_material_documents_migrated(conn, rules); },
        [&](Connection& conn) {
            // A new key starts with three zeros, so an item that was ordered but never received
            // gives, for example, 1250000, 0 and 0. The map is sorted, so the rows come out by
            // item id, style, item code and unit.
            std::map<std::array<std::string, 4>, std::array<std::int64_t, 3>> totals;
            for (std::size_t at = 0; at < 3; ++at)
                conn.each_row_text(queries[at], {}, [&](const RowTexts& row) {
                    std::array<std::string, 4> key;
                    for (std::size_t c = 0; c < 4; ++c) key[c] = row[c] ? std::string(*row[c]) : std::string();
                    totals[key][at] += row[4] ? whole(*row[4]) : 0;
                });
            std::vector<Record> rows;
            rows.reserve(totals.size());
            for (const auto& [key, sums] : totals) {
                Record row = {{"item_id", key[0]}, {"style_code", key[1]}, {"item_code", key[2]}, {"uom", key[3]}};
                for (std::size_t at = 0; at < 3; ++at) row[names[at]] = sums[at];
                rows.push_back(std::move(row));
            }
            return rows;
        });
}

Record summarize_material_order_demand(
    const std::filesystem::path& db_path,
    const std::function<std::vector<std::int64_t>(const std::vector<Record>& approved_headers)>& latest) {
    // One item line of an approved order, already cleaned, so that the adding up can run after the
    // transaction has ended.
    struct Line {
        std::int64_t order = 0;
        std::string po_number, style, size;
        double units = 0;
    };
    std::vector<Record> headers;
    std::vector<Line> lines;
    // Headers and lines are read in one transaction with the same status condition. An order
    // without a status counts as a draft and is left out of both.
    with_transaction(db_path, Access::Read, [&](Connection& conn) {
        for (const auto& row :
             conn.execute("SELECT id, po_number, po_date, po_time, simple_domestic_pt, created_at, updated_at "
                          "FROM purchase_orders WHERE LOWER(TRIM(COALESCE(status, 'draft'))) = 'approved'")
                 .fetchall()) {
            Record header = Record::object();
            for (const char* key : {"id", "po_number", "po_date", "po_time", "simple_domestic_pt", "created_at",
                                    "updated_at"})
                header[key] = row[key];
            headers.push_back(std::move(header));
        }
        for (const auto& row :
             conn.execute("SELECT i.purchase_order_id, po.po_number, i.mfg_style, i.size_desc, i.total_units, "
                          "i.total_packs, i.pack_qty FROM purchase_order_items i JOIN purchase_orders po "
                          "ON po.id = i.purchase_order_id WHERE LOWER(TRIM(COALESCE(po.status, 'draft'))) = 'approved' "
                          "ORDER BY i.purchase_order_id, i.id")
                 .fetchall()) {
            Line line;
            line.order = static_cast<std::int64_t>(json_number(row[0]).value_or(0));
            line.po_number = trim(json_text(row[1]));
            // The style is reduced to upper-case letters and digits, so different spellings meet
            // under one key: "ab-12 c" becomes "AB12C". A style with none of these ends up empty
            // and is skipped later.
            line.style = to_upper_ascii(json_text(row[2]));
            std::string style;
            for (char c : line.style)
                if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) style += c;
            line.style = style;
            line.size = requirement_size_code(json_text(row[3]));
            auto units = [](const Json& value) { return json_number(value).value_or(0.0); };
            line.units = units(row[4]);
            // When no positive total is stored, the units come from packs times pack size: 12
            // packs of 6 give 72. A missing or unreadable number counts as 0.
            if (line.units <= 0) line.units = units(row[5]) * units(row[6]);
            lines.push_back(std::move(line));
        }
    });
    // The caller decides from the headers which orders count. Lines of approved orders it does not
    // return are left out of the sums.
    std::vector<std::int64_t> picked = latest(headers);
    std::unordered_set<std::int64_t> counted(picked.begin(), picked.end());

    // Adds the units even when the order has no number. The number is listed once however many
    // lines the order has, because the count and the summary are made from that list.
    auto add = [](Json& entry, double units, const std::string& po_number) {
        entry["total_qty"] = entry["total_qty"].get<double>() + units;
        if (po_number.empty()) return;
        auto& numbers = entry["po_numbers"];
        if (std::find(numbers.begin(), numbers.end(), Json(po_number)) == numbers.end()) numbers.push_back(po_number);
    };
    // Names at most three orders and shows that there are more: five numbers A to E give "A, B, C
    // ..." with a count of 5.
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
    for (const auto& line : lines) {
        if (line.style.empty() || !counted.count(line.order)) continue;
        if (!result.contains(line.style))
            result[line.style] = {{"style_code", line.style}, {"total_qty", 0.0}, {"po_numbers", Json::array()},
                                  {"po_count", 0}, {"po_summary", ""}, {"by_size", Json::object()}};
        Json& entry = result[line.style];
        add(entry, line.units, line.po_number);
        // A line without a size counts for its style only, so the sizes of a style can add up to
        // less than its total.
        if (!line.size.empty()) {
            Json& by_size = entry["by_size"];
            if (!by_size.contains(line.size))
                by_size[line.size] = {{"style_code", line.style}, {"size_code", line.size}, {"total_qty", 0.0},
                                      {"po_numbers", Json::array()}, {"po_count", 0}, {"po_summary", ""}};
            add(by_size[line.size], line.units, line.po_number);
        }
    }
    // Done once the last line is added, because count and summary depend on the full list of order
    // numbers.
    for (auto& [style, entry] : result.items()) {
        finish(entry);
        for (auto& [size, size_entry] : entry["by_size"].items()) finish(size_entry);
    }
    return result;
}

std::vector<Record> store_auto_material_orders(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                               const std::vector<AutoMaterialOrderRequest>& requests,
                                               const std::string& prefix, const std::string& now) {
    // The digests are made before the transaction, so that their locks can be taken together. With
    // no marker at all there is nothing to store, and no write transaction is opened.
    std::vector<std::string> markers;
    for (const auto& request : requests)
        if (!request.marker.empty()) markers.push_back(auto_key_of(request.marker).get<std::string>());
    if (markers.empty()) return {};
    const TableSpec& spec = spec_of(MaterialTable::PurchaseOrder);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_material_documents_migrated(conn, rules);
        // Two loads at once: the second waits here and then sees the first's orders.
        lock_keys(conn, AUTO_KEYS_LOCK, markers);
        // Read only after the locks are held; read earlier, it could miss orders stored by the
        // load this one waited for.
        std::set<std::string> held;
        for (const auto& row :
             conn.execute("SELECT auto_material_key FROM material_purchase_orders WHERE auto_material_key IS NOT NULL")
                 .fetchall())
            held.insert(json_text(row[0]));
        std::vector<Record> stored;
        std::vector<Params> rows;
        bool numbering = false;
        for (const auto& request : requests) {
            if (request.marker.empty()) continue;
            const Json key = auto_key_of(request.marker);
            // One insert answers two questions: whether a stored order holds the marker, and
            // whether an earlier request in this same call does. In both cases the request is
            // passed over without using up a number.
            if (!held.insert(key.get<std::string>()).second) continue;
            // The number lock is taken at the first order that really needs a number and held for
            // the rest, so a call that finds each material already ordered does not hold up
            // others.
            if (!numbering) {
                conn.lock_key(NUMBERS_TABLE, prefix);
                numbering = true;
            }
            Record record = rules.normalize(MaterialTable::PurchaseOrder, request.build(""));
            const std::string id = field_text(record, spec.id);
            // The counter moves on with each call, so two new orders after number 4 get 5 and 6 if
            // those are free, although neither order is in its table yet.
            std::string number = give_number(conn, rules, prefix, MaterialTable::PurchaseOrder, id);
            record["mpo_number"] = number;
            record["created_at"] = now;
            record["updated_at"] = now;
            // Made only now, because the parameters contain the whole record as text; number and
            // times set later would be missing from the stored row. The record may be moved away
            // afterwards.
            rows.push_back(document_params(rules, spec, record, key));
            stored.push_back(std::move(record));
        }
        // The orders go in together, each number's unique row given before.
        if (!rows.empty()) conn.executemany(upsert_sql(spec), rows);
        // Returns just the orders made by this call. Requests whose marker was taken are absent,
        // so the result can be shorter than the list of requests.
        return stored;
    });
}

}  // namespace moravel::store
