/*
 * Builds, checks and rewrites the records of the material kinds, driven by a static table that
 * gives each kind its field list, id key and quantity key. Incoming JSON goes through
 * normalize_material_row, which starts from the kind's defaults, copies the known fields, then
 * rewrites codes, statuses, quantities and dates or throws MaterialInputError. Quantities are
 * worked on as whole ten-thousandths, so text turns into a count and back by one shared pair of
 * functions. An automatic order takes its own path: a candidate is read from JSON, the caller
 * supplies a number and date, and the draft's note carries a marker that can be read back later.
 */
#include "domain/materials/records.h"

#include "core/display.h"
#include "core/ids.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace moravel::domain::materials {

namespace material_records_detail {

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. The order of the entries matters: material_kind_info falls back to the first one. A
// field that is not listed here is dropped by normalize_material_row.
const std::vector<MaterialKindInfo>& kind_table() {
    static const std::vector<MaterialKindInfo> table = {
        {MaterialKind::PurchaseOrder, "material_po", "record_id", MATERIAL_PO_APP_SETTING_KEY, "ordered_qty",
         "purchase_uom",
         {"record_id", "mpo_number", "order_date", "eta_date", "supplier_name", "style_code", "item_id", "item_code",
          "item_name", "linked_po_numbers", "ordered_qty", "purchase_uom", "unit_price", "currency", "status", "note",
          "created_at", "updated_at"}},
        {MaterialKind::Receipt, "material_receipt", "receipt_id", MATERIAL_RECEIPT_APP_SETTING_KEY, "received_qty",
         "uom",
         {"receipt_id", "receipt_number", "receipt_date", "po_record_id", "mpo_number", "supplier_name",
          "warehouse_code", "style_code", "item_id", "item_code", "item_name", "received_qty", "uom", "lot_no", "status",
          "note", "created_at", "updated_at"}},
        {MaterialKind::Issue, "material_issue", "issue_id", MATERIAL_ISSUE_APP_SETTING_KEY, "issued_qty", "uom",
         {"issue_id", "issue_number", "issue_date", "po_number", "warehouse_code", "style_code", "item_id", "item_code",
          "item_name", "issued_qty", "uom", "reason", "note", "created_at", "updated_at"}},
        {MaterialKind::Warehouse, "warehouse", "warehouse_id", WAREHOUSE_APP_SETTING_KEY, "", "",
         {"warehouse_id", "warehouse_code", "warehouse_name", "status", "note", "created_at", "updated_at"}},
    };
    return table;
}

// The array size must match the number of pairs: a larger size would pad the end with empty keys
// and labels, and an empty key would then match one of them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> FIELD_LABELS = {{
    {"record_id", "Record ID"}, {"mpo_number", "MPO No."}, {"order_date", "Order Date"}, {"eta_date", "ETA Date"},
    {"supplier_name", "Supplier"}, {"style_code", "Style"}, {"item_id", "Item ID"}, {"item_code", "Item Code"},
    {"item_name", "Item Name"}, {"linked_po_numbers", "Linked POs"}, {"ordered_qty", "Ordered Qty"},
    {"purchase_uom", "Purchase UOM"}, {"unit_price", "Unit Price"}, {"currency", "Currency"}, {"status", "Status"},
    {"note", "Note"}, {"created_at", "Created"}, {"updated_at", "Revised Time"}, {"receipt_id", "Receipt ID"},
    {"receipt_number", "Receipt No."}, {"receipt_date", "Receipt Date"}, {"po_record_id", "MPO Line"},
    {"warehouse_code", "Warehouse Code"}, {"received_qty", "Received Qty"}, {"uom", "UOM"}, {"lot_no", "Lot No."},
    {"issue_id", "Issue ID"}, {"issue_number", "Issue No."}, {"issue_date", "Issue Date"}, {"po_number", "PO No."},
    {"issued_qty", "Issued Qty"}, {"reason", "Reason"}, {"warehouse_id", "Warehouse ID"},
    {"warehouse_name", "Warehouse Name"}, {"auto_material_key", "Automatic Order"}, {"quantity", "Quantity"},
    {"marker", "Marker"}, {"shortage", "Shortage"},
}};

// The position gives the month: index 0 is month 1, both when a name is read and when it is
// written.
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Decides which fields normalize_material_row reads and rewrites as quantities. A new quantity
// field in kind_table has to be named here too, or its text is stored unchecked.
bool is_quantity_key(std::string_view key) {
    return key == "ordered_qty" || key == "received_qty" || key == "issued_qty";
}
// The same holds for dates: a date field not named here keeps whatever text was typed.
bool is_date_key(std::string_view key) {
    return key == "order_date" || key == "eta_date" || key == "receipt_date" || key == "issue_date";
}

// Ten-thousandths beyond this count are no quantity a factory stores.
constexpr double MAX_QUANTITY = 1e12;

}  // namespace material_records_detail

using namespace material_records_detail;

const MaterialKindInfo& material_kind_info(MaterialKind kind) {
    for (const auto& info : kind_table())
        if (info.kind == kind) return info;
    // Reached only by a kind that has no table entry, which then gets the purchase order layout. A
    // new kind therefore needs its entry in kind_table as well as in material_kinds.
    return kind_table().front();
}

const std::vector<MaterialKind>& material_kinds() {
    static const std::vector<MaterialKind> kinds = {MaterialKind::PurchaseOrder, MaterialKind::Receipt,
                                                    MaterialKind::Issue, MaterialKind::Warehouse};
    return kinds;
}

std::string material_field_label(std::string_view key) {
    for (const auto& [field, label] : FIELD_LABELS)
        if (field == key) return std::string(label);
    // An unknown key serves as its own label, so an error message still names the field.
    return std::string(key);
}

Record default_material_payload(MaterialKind kind) {
    Record record = Record::object();
    // Every field of the kind is present from the start, as empty text, so later code can index
    // the record without adding keys.
    for (const auto& field : material_kind_info(kind).fields) record[field] = "";
    // An issue has no status field in the table; setting one here would give its record a key
    // outside its field list.
    if (kind == MaterialKind::Warehouse)
        record["status"] = "active";
    else if (kind != MaterialKind::Issue)
        record["status"] = "draft";
    return record;
}

// Reads the text as a double, scales it by 10000 and accepts it when the result lies next to a
// whole number. "12.5" scales to 125000 and is returned as that count; "0.00005" scales to 0.5,
// which is half a count away from a whole number, and gives nullopt.
std::optional<std::int64_t> material_quantity_e4(std::string_view text) {
    std::string trimmed = trim(text);
    if (trimmed.empty()) return 0;
    auto value = parse_decimal(trimmed);
    // The limit applies to the value before scaling, so the largest count is 1e16, well within a
    // 64-bit integer. The finite test keeps infinities and NaN away from the cast below.
    if (!value || !std::isfinite(*value) || *value < 0 || *value > MAX_QUANTITY) return std::nullopt;
    double scaled = *value * 10000.0;
    double rounded = std::round(scaled);
    // Most decimal fractions have no exact binary form, so the scaled value may miss its whole
    // number by a hair. The tolerance absorbs that error while a real fifth decimal, as in
    // "12.34567" with a remainder of 0.3, is refused.
    if (std::fabs(scaled - rounded) > 1e-4) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::string material_e4_text(std::int64_t e4) {
    bool negative = e4 < 0;
    // Adding 1 before negating keeps the smallest 64-bit integer from overflowing, since its
    // positive counterpart does not fit the signed type. The missing 1 is put back in unsigned
    // arithmetic.
    std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-(e4 + 1)) + 1 : static_cast<std::uint64_t>(e4);
    std::string text = std::to_string(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction) {
        char digits[8];
        // The zero padding keeps the place of each digit: 10050 splits into 1 and 50, the 50
        // becomes "0050", and stripping the trailing zero gives "1.005". The fraction is not zero
        // here, so at least one digit remains.
        std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(fraction));
        std::string part = digits;
        while (!part.empty() && part.back() == '0') part.pop_back();
        text += "." + part;
    }
    return negative ? "-" + text : text;
}

std::int64_t material_row_qty_e4(MaterialKind kind, const Record& row) {
    const char* key = material_kind_info(kind).qty_key;
    // A warehouse has an empty quantity key and counts as 0.
    if (!*key) return 0;
    // Text that does not read as a quantity also counts as 0 here, with no error;
    // normalize_material_row is where such text is rejected.
    return material_quantity_e4(record_trimmed(row, key)).value_or(0);
}

// Tries the year-first form, then the form with a month name, and writes both out in one padded
// form. "2026-3-5" matches neither: it is shorter than ten characters, and as the second form its
// first part is too long for a day.
std::optional<std::string> material_iso_date(std::string_view text) {
    std::string trimmed = trim(text);
    int year = 0, month = 0, day = 0;
    char tail = 0;
    // The extra %c has to stay unread, which proves that nothing follows the day. For "05-03-2026"
    // the widths would take year 5, month 3 and day 20, but the next digit fills the tail, the
    // count becomes 4 and the text goes to the other branch.
    if (std::sscanf(trimmed.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3 && trimmed.size() == 10) {
        if (!is_valid_date(year, month, day)) return std::nullopt;
    } else {
        // The date picker's form: 5-Mar-2026.
        auto parts = split(trimmed, '-');
        // The length limits, with the digit check below, mean std::stoi gets short runs of digits
        // and cannot throw for bad or overlong input.
        if (parts.size() != 3 || parts[0].empty() || parts[0].size() > 2 || parts[2].size() != 4) return std::nullopt;
        for (char c : parts[0] + parts[2])
            if (c < '0' || c > '9') return std::nullopt;
        month = 0;
        // The comparison ignores case, so "5-MAR-2026" reads too. The month stays 0 when no name
        // matches, and that is tested before the date is accepted.
        for (std::size_t m = 0; m < MONTHS.size(); ++m)
            if (to_lower_ascii(parts[1]) == to_lower_ascii(MONTHS[m])) month = static_cast<int>(m) + 1;
        day = std::stoi(parts[0]);
        year = std::stoi(parts[2]);
        if (!month || !is_valid_date(year, month, day)) return std::nullopt;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return std::string(buffer);
}

std::string material_display_date(std::string_view iso) {
    int year = 0, month = 0, day = 0;
    std::string text(iso);
    // The length test leaves longer text such as a date with a time untouched. The month is used
    // as an index into MONTHS, so the validity check has to come first.
    if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d", &year, &month, &day) == 3 &&
        is_valid_date(year, month, day))
        return std::to_string(day) + "-" + MONTHS[static_cast<std::size_t>(month - 1)] + "-" + std::to_string(year);
    return text;
}

// Works in a fixed order: defaults, copied fields, id, codes and status, then quantities, price
// and dates, and last the required fields. A record with both a bad quantity and no item therefore
// reports the quantity. The input is left as it is; the result is a new record.
Record normalize_material_row(MaterialKind kind, const Json& value) {
    if (!value.is_object()) throw MaterialInputError("A material document must be a record.");
    const MaterialKindInfo& info = material_kind_info(kind);
    Record record = default_material_payload(kind);
    for (const auto& field : info.fields) {
        auto it = value.find(field);
        if (it == value.end()) continue;
        // An empty value in the input replaces the default as well, so a status sent as "" wipes
        // "draft". The switch below puts the default back.
        record[field] = trim(truthy_text(*it));
    }
    // An id that came with the record is kept, so normalising a stored record again does not give
    // it a new identity.
    if (record_trimmed(record, info.id_key).empty()) record[info.id_key] = new_hex_id();
    // Warehouses have no style code, and indexing without this test would add one.
    if (record.contains("style_code")) record["style_code"] = normalize_style_identifier(record["style_code"]);
    switch (kind) {
    case MaterialKind::PurchaseOrder:
        record["status"] = normalize_workflow_status(record["status"], "draft");
        record["purchase_uom"] = to_upper_ascii(record_trimmed(record, "purchase_uom"));
        break;
    case MaterialKind::Receipt: {
        std::string status = to_lower_ascii(record_trimmed(record, "status"));
        // A receipt's status is lower-cased and otherwise kept as given, unlike a purchase
        // order's, which goes through the workflow normaliser.
        record["status"] = status.empty() ? "draft" : status;
        record["warehouse_code"] = to_upper_ascii(record_trimmed(record, "warehouse_code"));
        record["uom"] = to_upper_ascii(record_trimmed(record, "uom"));
        break;
    }
    case MaterialKind::Issue:
        // A receipt's warehouse is upper case: an issue from "rm" takes from RM.
        record["warehouse_code"] = to_upper_ascii(record_trimmed(record, "warehouse_code"));
        record["uom"] = to_upper_ascii(record_trimmed(record, "uom"));
        break;
    case MaterialKind::Warehouse: {
        std::string status = to_lower_ascii(record_trimmed(record, "status"));
        record["status"] = status.empty() ? "active" : status;
        record["warehouse_code"] = to_upper_ascii(record_trimmed(record, "warehouse_code"));
        break;
    }
    }
    // Runs over the trimmed text of each field and rewrites quantities and dates; a price is
    // checked and the remaining fields pass through.
    for (const auto& field : info.fields) {
        std::string text = record_trimmed(record, field);
        if (is_quantity_key(field)) {
            auto e4 = material_quantity_e4(text);
            if (!e4)
                throw MaterialInputError(material_field_label(field) + " must be a number of at least 0 with at most "
                                         "four decimals (a point, no thousands separators): \"" + text + "\".");
            // Equal quantities end up as equal text: "012.50" becomes "12.5". An empty quantity
            // stays empty and is not turned into "0", although both count as 0 in sums.
            record[field] = text.empty() ? std::string() : material_e4_text(*e4);
        } else if (field == "unit_price" && !text.empty()) {
            // The price is checked but its text is kept as typed, and it may have more than four
            // decimals.
            auto price = parse_decimal(text);
            if (!price || *price < 0)
                throw MaterialInputError(material_field_label(field) + " must be a number of at least 0 (a point, no "
                                         "thousands separators): \"" + text + "\".");
        } else if (is_date_key(field) && !text.empty()) {
            auto iso = material_iso_date(text);
            if (!iso)
                throw MaterialInputError(material_field_label(field) + " must be a date such as 2026-03-05 or "
                                         "5-Mar-2026: \"" + text + "\".");
            record[field] = *iso;
        }
    }
    if (kind == MaterialKind::Warehouse) {
        // A warehouse needs both its code and its name, while the other kinds are satisfied by
        // either an item code or an item name.
        if (record_trimmed(record, "warehouse_code").empty() || record_trimmed(record, "warehouse_name").empty())
            throw MaterialInputError("A warehouse needs its Warehouse Code and Warehouse Name.");
    } else if (record_trimmed(record, "item_code").empty() && record_trimmed(record, "item_name").empty()) {
        throw MaterialInputError("Please enter an item code or item name.");
    }
    return record;
}

std::string material_today_token() {
    return format_local_time(std::chrono::system_clock::now(), "%Y%m%d");
}

std::string auto_material_po_prefix(std::string_view date_token) { return "AUTO-MPO-" + std::string(date_token); }

// The date is brought to its year-first form before the dashes are cut out, so "5-Mar-2026" and
// "2026-03-05" both give "GR-20260305".
std::string material_receipt_prefix(std::string_view receipt_date, std::string_view today_token) {
    auto iso = material_iso_date(receipt_date);
    std::string token = iso ? iso->substr(0, 4) + iso->substr(5, 2) + iso->substr(8, 2) : std::string(today_token);
    return "GR-" + token;
}

std::string material_number_at(std::string_view prefix, std::int64_t n) {
    char digits[32];
    // Three digits are a minimum width: 7 gives "007" and 1000 gives "1000". The buffer holds any
    // 64-bit number with its sign.
    std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(n));
    return std::string(prefix) + "-" + digits;
}

// Counts up from 1 and takes the first free number, so gaps are filled: with 001 and 003 taken the
// answer is 002. The set must hold upper-case text, because the candidate is upper-cased for the
// lookup. The result is not reserved; a caller drawing several numbers must add each one to the
// set before asking again.
std::string next_material_number(std::string_view prefix, const std::set<std::string>& taken_upper) {
    for (std::int64_t n = 1;; ++n) {
        std::string candidate = material_number_at(prefix, n);
        if (!taken_upper.count(to_upper_ascii(candidate))) return candidate;
    }
}

// The parts keep their order, so the same parts in another order make a different marker.
std::string auto_material_marker(const std::vector<std::string>& shared_key) {
    return AUTO_MATERIAL_MARKER_PREFIX + join(shared_key, "|");
}

std::string auto_material_po_note(std::string_view marker, std::string_view po_summary) {
    // The closing bracket ends the marker when the note is read back, so the marker itself must
    // not contain one.
    std::string note = std::string(AUTO_MATERIAL_PO_NOTE_PREFIX) + std::string(marker) + "]";
    std::string summary = trim(po_summary);
    if (!summary.empty() && summary != "-") note += " | Linked PO(s): " + summary;
    return note;
}

std::string auto_material_marker_of_note(std::string_view note) {
    std::string text(note);
    // The search ignores case, while the marker is cut from the original text and keeps its own.
    // ASCII lower-casing does not change the length, so a position found in one string fits the
    // other.
    std::string lowered = to_lower_ascii(text);
    std::size_t at = lowered.find(to_lower_ascii(AUTO_MATERIAL_PO_NOTE_PREFIX));
    if (at == std::string::npos) return {};
    std::size_t start = at + std::string_view(AUTO_MATERIAL_PO_NOTE_PREFIX).size();
    std::size_t end = text.find(']', start);
    if (end == std::string::npos) return {};
    std::string marker = text.substr(start, end - start);
    // Bracketed text that does not begin with the marker prefix, in its exact case, is treated as
    // no marker.
    return marker.rfind(AUTO_MATERIAL_MARKER_PREFIX, 0) == 0 ? marker : std::string();
}

// The keys must match those read by auto_material_candidate_from_json; a key renamed on one side
// would arrive there as missing.
Json auto_material_candidate_json(const AutoMaterialCandidate& c) {
    return Json{{"marker", c.marker},       {"style_code", c.style_code},     {"item_id", c.item_id},
                {"item_code", c.item_code}, {"item_name", c.item_name},       {"supplier_name", c.supplier_name},
                {"po_summary", c.po_summary}, {"quantity", c.quantity},       {"uom", c.uom}};
}

AutoMaterialCandidate auto_material_candidate_from_json(const Json& value) {
    if (!value.is_object()) throw MaterialInputError("An automatic order must be a record.");
    // A missing key is read as null and ends up as empty text, so the checks below treat missing
    // and empty alike.
    auto text = [&](const char* key) { return trim(truthy_text(value.value(key, Json()))); };
    AutoMaterialCandidate c;
    c.marker = text("marker");
    c.style_code = normalize_style_identifier(Json(text("style_code")));
    c.item_id = text("item_id");
    c.item_code = text("item_code");
    c.item_name = text("item_name");
    c.supplier_name = text("supplier_name");
    c.po_summary = text("po_summary");
    c.uom = to_upper_ascii(text("uom"));
    // A "]" inside the marker would cut it short when auto_material_marker_of_note reads the
    // order's note.
    if (c.marker.rfind(AUTO_MATERIAL_MARKER_PREFIX, 0) != 0 || c.marker.find(']') != std::string::npos)
        throw MaterialInputError("An automatic order needs the marker of its shared material.");
    if (c.item_code.empty() || c.item_name.empty())
        throw MaterialInputError("An automatic order needs its Item Code and Item Name.");
    auto e4 = material_quantity_e4(text("quantity"));
    // An empty quantity reads as 0 and is refused here too, unlike in normalize_material_row,
    // where it may stay empty.
    if (!e4 || *e4 <= 0)
        throw MaterialInputError("Quantity of an automatic order must be a number above 0 with at most four decimals.");
    c.quantity = material_e4_text(*e4);
    return c;
}

// Fills a default purchase order from the candidate. The number and date are stored as passed,
// with no check here, so the caller supplies a free number and a year-first date. Fields not set
// below, such as eta_date and unit_price, stay empty.
Record build_auto_material_po(const AutoMaterialCandidate& c, std::string_view mpo_number, std::string_view order_date) {
    Record record = default_material_payload(MaterialKind::PurchaseOrder);
    record["record_id"] = new_hex_id();
    record["mpo_number"] = std::string(mpo_number);
    record["order_date"] = std::string(order_date);
    record["supplier_name"] = c.supplier_name;
    record["style_code"] = c.style_code;
    record["item_id"] = c.item_id;
    record["item_code"] = c.item_code;
    record["item_name"] = c.item_name;
    // "-" stands for no linked orders in the summary; the field stores that as empty text, and the
    // note leaves its linked part out.
    record["linked_po_numbers"] = c.po_summary == "-" ? std::string() : c.po_summary;
    record["ordered_qty"] = c.quantity;
    record["purchase_uom"] = c.uom;
    record["status"] = "draft";
    record["note"] = auto_material_po_note(c.marker, c.po_summary);
    return record;
}

}  // namespace moravel::domain::materials
