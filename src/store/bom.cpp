#include "store/bom.h"

#include "core/errors.h"
#include "core/json_truth.h"
#include "core/ids.h"
#include "core/json_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "store/app_settings.h"
#include "store/record_rows.h"
#include "store/sql_text.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <stdexcept>
#include <set>

namespace moravel::store {

namespace {

constexpr std::array<const char*, 13> UPPER_CASE_ITEM_KEYS = {
    "uom", "purchase_uom", "trim_size_unit", "length_unit", "width_unit", "gsm_unit", "moq_unit",
    "moq_charge_unit", "mcq_unit", "mcq_charge_unit", "lead_time_unit", "sample_lead_time_unit", "currency"};

bool is_header_field(std::string_view key) {
    return key == "bom_version" || key == "bom_name" || key == "season" || key == "collection";
}

// The 54 item fields a bom_items row holds, in key order.
const std::vector<std::string>& item_row_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> out;
        for (const char* key : BOM_ITEM_KEYS)
            if (!is_header_field(key)) out.emplace_back(key);
        return out;
    }();
    return columns;
}

std::string join_columns(const std::vector<std::string>& columns, const char* prefix = "") {
    std::string out;
    for (const auto& column : columns) {
        if (!out.empty()) out += ", ";
        out += prefix + column;
    }
    return out;
}

// INSERT ... ON CONFLICT(key) DO UPDATE over `columns`: created_at is taken on
// insert only (COALESCE(?, CURRENT_TIMESTAMP)), updated_at is always now.
std::string upsert_statement(const char* table, const std::vector<std::string>& columns) {
    std::string names, marks, updates;
    for (const auto& column : columns) {
        if (column == "updated_at") continue;
        names += names.empty() ? column : ", " + column;
        std::string mark = column == "created_at" ? "COALESCE(?, CURRENT_TIMESTAMP)" : "?";
        marks += marks.empty() ? mark : ", " + mark;
        if (column != columns.front() && column != "created_at")
            updates += (updates.empty() ? "" : ", ") + column + " = excluded." + column;
    }
    return std::string("INSERT INTO ") + table + " (" + names + ", updated_at) VALUES (" + marks +
           ", CURRENT_TIMESTAMP) ON CONFLICT(" + columns.front() + ") DO UPDATE SET " + updates +
           ", updated_at = CURRENT_TIMESTAMP";
}

// The parameters of upsert_statement for `record`.
Params upsert_params(const Connection& conn, const Record& record, const std::vector<std::string>& columns) {
    Params params;
    for (const auto& column : columns) {
        if (column == "updated_at") continue;
        if (column == "created_at") params.push_back(creation_time_param(conn, record_text(record, "created_at")));
        else params.push_back(record.at(column));
    }
    return params;
}

template <std::size_t N>
std::vector<std::string> to_columns(const std::array<const char*, N>& keys) {
    return {keys.begin(), keys.end()};
}

const std::vector<std::string>& header_columns() {
    static const std::vector<std::string> columns = to_columns(BOM_HEADER_KEYS);
    return columns;
}

const std::vector<std::string>& supplier_columns() {
    static const std::vector<std::string> columns = to_columns(SUPPLIER_KEYS);
    return columns;
}

const std::string& select_items_sql() {
    static const std::string sql = "SELECT " + join_columns(item_row_columns(), "i.") +
                                   ", h.bom_version, h.bom_name, h.season, h.collection "
                                   "FROM bom_items i LEFT JOIN bom_headers h ON h.bom_id = i.bom_id";
    return sql;
}

constexpr const char* ITEM_ORDER = " ORDER BY i.updated_at DESC, i.created_at DESC, i.item_code ASC";

// A record of `keys` in their order, each value made by `value_of(position)`:
// appended without the key look-up that each insertion into a record makes.
template <std::size_t N, class ValueOf>
Record record_in_key_order(const std::array<const char*, N>& keys, ValueOf&& value_of) {
    Record record = Record::object();
    auto& fields = record.get_ref<Record::object_t&>();
    fields.reserve(N);
    for (std::size_t i = 0; i < N; ++i) fields.Container::emplace_back(keys[i], value_of(i));
    return record;
}

// The value at a field's position in a record made by record_in_key_order.
Json& field_at(Record& record, std::size_t position) {
    return (record.get_ref<Record::object_t&>().begin() + static_cast<std::ptrdiff_t>(position))->second;
}

template <std::size_t N>
constexpr std::size_t key_position(const std::array<const char*, N>& keys, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (std::string_view(keys[i]) == key) return i;
    throw std::logic_error("unknown key");
}

Record read_item(const CompatRow& row) {
    return record_in_key_order(BOM_ITEM_KEYS, [&](std::size_t i) { return column_text(row, BOM_ITEM_KEYS[i]); });
}

std::vector<Record> read_items(Connection& conn, const std::string& where, const Params& params) {
    std::vector<Record> items;
    for (const auto& row : conn.execute(select_items_sql() + where + ITEM_ORDER, params).fetchall())
        items.push_back(read_item(row));
    return items;
}

Record read_plain_row(const CompatRow& row, const std::vector<std::string>& columns) {
    Record record = Record::object();
    for (const auto& column : columns) record[column] = column_text(row, column);
    return record;
}

// Every key by the text rule, defaults for missing keys. The record is built
// in key order without searching it, and a value that holds the keys in that
// order (a record normalised before) gives each one at its own place: a batch
// normalises thousands of items.
template <std::size_t N>
Record take_keys(const Json& value, const std::array<const char*, N>& keys, const Record& defaults) {
    Record record = Record::object();
    auto& fields = record.get_ref<Record::object_t&>();
    fields.reserve(N);
    const auto* given = value.is_object() ? &value.get_ref<const Json::object_t&>() : nullptr;
    const auto* fallback = &defaults.get_ref<const Record::object_t&>();
    for (std::size_t at = 0; at < N; ++at) {
        const char* key = keys[at];
        const Json* found = nullptr;
        const auto offset = static_cast<std::ptrdiff_t>(at);
        if (given && at < given->size() && (given->begin() + offset)->first == key) found = &(given->begin() + offset)->second;
        else if (auto it = value.find(key); it != value.end()) found = &*it;
        std::string text;
        if (found) {
            text = trim(truthy_text(*found));
        } else {
            const Json* preset = at < fallback->size() && (fallback->begin() + offset)->first == key
                                     ? &(fallback->begin() + offset)->second
                                     : nullptr;
            if (preset && preset->is_string()) text = preset->get_ref<const std::string&>();
        }
        fields.emplace_back(key, std::move(text));
    }
    return record;
}

bool blank(const Record& record, const char* key) { return record[key].get_ref<const std::string&>().empty(); }

}  // namespace

// ---------------------------------------------------------------- normalisers

Record default_bom_header_payload() {
    Record header = Record::object();
    for (const char* key : BOM_HEADER_KEYS) header[key] = "";
    header["status"] = "draft";
    header["is_active"] = true;
    return header;
}

namespace {
// The defaults made once: the normalisers run for every item of a batch.
const Record& preset_bom_header() {
    static const Record preset = default_bom_header_payload();
    return preset;
}
}  // namespace

std::optional<Record> normalize_bom_header_row(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Record header = take_keys(value, BOM_HEADER_KEYS, preset_bom_header());
    auto active = value.find("is_active");
    header["is_active"] = active == value.end() ? true : loose_flag(*active);
    if (blank(header, "bom_id")) header["bom_id"] = new_hex_id();
    header["style_code"] = normalize_style_list_text(header["style_code"].get<std::string>());
    header["source_style_code"] = normalize_style_list_text(header["source_style_code"].get<std::string>());
    if (blank(header, "bom_version")) return std::nullopt;
    if (blank(header, "status")) header["status"] = "draft";
    return header;
}

Record default_bom_item_payload() {
    Record item = Record::object();
    for (const char* key : BOM_ITEM_KEYS) item[key] = "";
    item["item_type"] = "Other";
    item["status"] = "draft";
    return item;
}

namespace {
// ASCII text without a lower-case letter: upper-casing leaves it as it is.
bool plain_upper(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80; });
}

// One style code as the list rule writes it (upper-case ASCII letters and
// digits), or nothing: the rule gives it back unchanged.
bool single_style_code(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// `take`: the value is the caller's to give up, and its texts move into the item.
std::optional<Record> normalized_bom_item(const Json& value, bool take) {
    if (!value.is_object()) return std::nullopt;
    // Fields are reached by their position: a record of 58 keys looked up by
    // name costs a walk through the keys at each access.
    static const std::array<bool, BOM_ITEM_KEYS.size()> upper = [] {
        std::array<bool, BOM_ITEM_KEYS.size()> flags{};
        for (const char* key : UPPER_CASE_ITEM_KEYS) flags[key_position(BOM_ITEM_KEYS, key)] = true;
        return flags;
    }();
    static const std::size_t ID = key_position(BOM_ITEM_KEYS, "item_id"), STYLES = key_position(BOM_ITEM_KEYS, "style_code"),
                             SOURCE_STYLES = key_position(BOM_ITEM_KEYS, "source_style_code"),
                             VERSION = key_position(BOM_ITEM_KEYS, "bom_version"),
                             CODE = key_position(BOM_ITEM_KEYS, "item_code"), NAME = key_position(BOM_ITEM_KEYS, "item_name"),
                             TYPE = key_position(BOM_ITEM_KEYS, "item_type"), STATUS = key_position(BOM_ITEM_KEYS, "status");
    const auto& given = value.get_ref<const Json::object_t&>();
    // A record normalised before, given up by its caller (a batch's item as
    // its origin kept it): mended where it stands, without building another.
    bool whole = take && given.size() == BOM_ITEM_KEYS.size();
    for (std::size_t i = 0; whole && i < BOM_ITEM_KEYS.size(); ++i)
        whole = (given.begin() + static_cast<std::ptrdiff_t>(i))->first == BOM_ITEM_KEYS[i];
    auto mended = [&] {
        Record item = std::move(const_cast<Json&>(value));
        for (std::size_t i = 0; i < BOM_ITEM_KEYS.size(); ++i) {
            Json& field = field_at(item, i);
            if (!field.is_string()) field = trim(truthy_text(field));
            auto& text = field.get_ref<std::string&>();
            if (std::string_view trimmed = trim_view(text); trimmed.size() != text.size()) text = std::string(trimmed);
            if (upper[i] && !plain_upper(text))
                if (std::string up = to_upper_text(text); up != text) text = std::move(up);
        }
        return item;
    };
    // A record in this order (keys missing or others between) is read in one pass.
    std::size_t from = 0;
    auto given_value = [&](const char* key) { return find_field_from(given, from, key); };
    Record item = whole ? mended() : record_in_key_order(BOM_ITEM_KEYS, [&](std::size_t i) {
        const Json* found = given_value(BOM_ITEM_KEYS[i]);
        std::string text;
        if (!found) {
            text = i == TYPE ? "Other" : i == STATUS ? "draft" : "";
        } else if (found->is_string()) {
            const auto& given_text = found->get_ref<const std::string&>();
            std::string_view trimmed = trim_view(given_text);
            if (take && trimmed.size() == given_text.size()) text = std::move(const_cast<std::string&>(given_text));
            else text = std::string(trimmed);
        } else {
            text = trim(truthy_text(*found));
        }
        if (upper[i] && !plain_upper(text)) return to_upper_text(text);
        return text;
    });
    auto text_at = [&](std::size_t position) -> const std::string& { return field_at(item, position).get_ref<const std::string&>(); };
    if (text_at(ID).empty()) field_at(item, ID) = new_hex_id();
    for (std::size_t at : {STYLES, SOURCE_STYLES})
        if (!single_style_code(text_at(at))) field_at(item, at) = normalize_style_list_text(text_at(at));
    if (text_at(VERSION).empty() || text_at(CODE).empty() || text_at(NAME).empty()) return std::nullopt;
    if (text_at(TYPE).empty()) field_at(item, TYPE) = "Other";
    if (std::none_of(std::begin(WORKFLOW_STATUS_VALUES), std::end(WORKFLOW_STATUS_VALUES),
                     [&](const char* status) { return text_at(STATUS) == status; }))
        field_at(item, STATUS) = normalize_workflow_status(field_at(item, STATUS), "draft");
    return item;
}
}  // namespace

std::optional<Record> normalize_bom_item_row(const Json& value) { return normalized_bom_item(value, false); }

std::optional<Record> normalize_bom_item_row(Json&& value) { return normalized_bom_item(value, true); }

Record default_supplier_payload() {
    Record supplier = Record::object();
    for (const char* key : SUPPLIER_KEYS) supplier[key] = "";
    supplier["status"] = "Active";
    return supplier;
}

namespace {
const Record& preset_supplier() {
    static const Record preset = default_supplier_payload();
    return preset;
}
}  // namespace

std::optional<Record> normalize_supplier_row(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Record supplier = take_keys(value, SUPPLIER_KEYS, preset_supplier());
    if (blank(supplier, "supplier_id")) supplier["supplier_id"] = new_hex_id();
    supplier["supplier_code"] = to_upper_text(supplier["supplier_code"].get<std::string>());
    if (blank(supplier, "status")) supplier["status"] = "Active";
    if (blank(supplier, "supplier_code") || blank(supplier, "supplier_name")) return std::nullopt;
    return supplier;
}

// ---------------------------------------------------------------- BOM

namespace {

constexpr const char* HEADER_BY_KEY = "SELECT bom_id FROM bom_headers WHERE style_code = ? AND bom_version = ?";

// The header written for an item found by, or new under, its style list and version.
Record header_draft(const Record& item, const std::string& styles, const std::string& version) {
    Record draft = Record::object();
    draft["bom_id"] = new_hex_id();
    std::string own_id = record_trimmed(item, "bom_id");
    if (!own_id.empty()) draft["bom_id"] = own_id;
    draft["style_code"] = styles;
    draft["bom_version"] = version;
    draft["bom_name"] = record_trimmed(item, "bom_name");
    draft["season"] = record_trimmed(item, "season");
    draft["collection"] = record_trimmed(item, "collection");
    draft["source_type"] = "manual";
    std::string source_styles = record_trimmed(item, "source_style_code");
    draft["source_style_code"] = source_styles.empty() ? styles : source_styles;
    draft["source_note"] = "";
    draft["status"] = "draft";
    draft["parent_type"] = "";
    draft["is_active"] = true;
    draft["created_at"] = record_trimmed(item, "created_at");
    return draft;
}

// Insert-or-get on (style_code, bom_version): a header found takes the item's
// name, season, collection and source styles; its id and creation time stay.
std::string upsert_header_by_key(Connection& conn, const Record& header) {
    std::string names, marks, updates;
    Params params;
    for (const auto& column : header_columns()) {
        if (column == "updated_at") continue;
        names += (names.empty() ? "" : ", ") + column;
        marks += std::string(marks.empty() ? "" : ", ") + (column == "created_at" ? "COALESCE(?, CURRENT_TIMESTAMP)" : "?");
        params.push_back(column == "created_at" ? creation_time_param(conn, record_text(header, "created_at"))
                                                : header.at(column));
    }
    for (const char* column : {"bom_name", "season", "collection", "source_type", "source_style_code"})
        updates += std::string(updates.empty() ? "" : ", ") + column + " = excluded." + column;
    conn.execute("INSERT INTO bom_headers (" + names + ", updated_at) VALUES (" + marks +
                     ", CURRENT_TIMESTAMP) ON CONFLICT(style_code, bom_version) DO UPDATE SET " + updates +
                     ", updated_at = CURRENT_TIMESTAMP",
                 params);
    auto row = conn.execute(HEADER_BY_KEY, {header.at("style_code"), header.at("bom_version")}).fetchone();
    if (!row) throw AppError("bom_version is required.");
    return column_text(*row, "bom_id");
}

}  // namespace

std::string resolve_bom_header_id(Connection& conn, const Record& item) {
    std::string own_id = record_trimmed(item, "bom_id");
    if (!own_id.empty() && conn.execute("SELECT 1 FROM bom_headers WHERE bom_id = ?", {own_id}).fetchone())
        return own_id;
    std::string styles = normalize_style_list_text(record_text(item, "style_code"));
    std::string version = record_trimmed(item, "bom_version");
    auto header = normalize_bom_header_row(header_draft(item, styles, version));
    if (!header) throw AppError("bom_version is required.");
    return upsert_header_by_key(conn, *header);
}

void ensure_bom_header_identity(Connection& conn) {
    if (!conn.table_exists("bom_headers")) return;
    auto groups = conn.execute("SELECT style_code, bom_version FROM bom_headers GROUP BY style_code, bom_version "
                               "HAVING COUNT(*) > 1")
                      .fetchall();
    for (const auto& group : groups) {
        Params key = {column_text(group, "style_code"), column_text(group, "bom_version")};
        auto headers = conn.execute("SELECT bom_id FROM bom_headers WHERE style_code = ? AND bom_version = ? "
                                    "ORDER BY created_at ASC, bom_id ASC",
                                    key)
                           .fetchall();
        std::string keep = column_text(headers.front(), "bom_id");
        for (std::size_t i = 1; i < headers.size(); ++i) {
            std::string other = column_text(headers[i], "bom_id");
            // Of two items of one code the most recently updated one stays.
            auto clashes = conn.execute("SELECT o.item_id AS other_id, k.item_id AS keep_id, "
                                        "CASE WHEN o.updated_at > k.updated_at THEN 1 ELSE 0 END AS other_newer "
                                        "FROM bom_items o JOIN bom_items k ON k.item_code = o.item_code "
                                        "WHERE o.bom_id = ? AND k.bom_id = ?",
                                        {other, keep})
                               .fetchall();
            for (const auto& clash : clashes) {
                bool other_newer = column_text(clash, "other_newer") == "1";
                conn.execute("DELETE FROM bom_items WHERE item_id = ?",
                             {column_text(clash, other_newer ? "keep_id" : "other_id")});
            }
            conn.execute("UPDATE bom_items SET bom_id = ? WHERE bom_id = ?", {keep, other});
            conn.execute("DELETE FROM bom_headers WHERE bom_id = ?", {other});
        }
    }
    conn.execute("DROP INDEX IF EXISTS idx_bom_headers_style_version");
    conn.execute("CREATE UNIQUE INDEX IF NOT EXISTS idx_bom_headers_identity ON bom_headers(style_code, bom_version)");
}

std::vector<Record> list_bom_headers(const std::filesystem::path& db_path) {
    return with_transaction(db_path, Access::Read, [](Connection& conn) {
        std::vector<Record> headers;
        auto rows = conn.execute("SELECT " + join_columns(header_columns()) +
                                 " FROM bom_headers ORDER BY updated_at DESC, created_at DESC, style_code ASC")
                        .fetchall();
        for (const auto& row : rows) {
            Record header = read_plain_row(row, header_columns());
            header["is_active"] = parse_active_flag(row["is_active"], true);
            headers.push_back(std::move(header));
        }
        return headers;
    });
}

std::vector<Record> list_bom_items(const std::filesystem::path& db_path, std::string_view bom_id) {
    std::string id = trim(bom_id);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        return id.empty() ? read_items(conn, "", {}) : read_items(conn, " WHERE i.bom_id = ?", {id});
    });
}

namespace {
// "UPPER(i.item_code) IN (?, ...)" over the codes in upper case; no marks when none is given.
std::pair<std::string, Params> item_code_filter(const std::vector<std::string>& codes) {
    Params params;
    std::string marks;
    for (const auto& code : codes) {
        std::string upper = to_upper_ascii(trim(code));
        if (upper.empty()) continue;
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(upper);
    }
    return {marks, params};
}
}  // namespace

std::vector<Record> list_bom_items_by_codes(const std::filesystem::path& db_path, const std::vector<std::string>& codes) {
    auto [marks, params] = item_code_filter(codes);
    if (params.empty()) return {};
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        return read_items(conn, " WHERE UPPER(i.item_code) IN (" + marks + ")", params);
    });
}

std::vector<Record> list_bom_items_by_codes(Connection& conn, const std::vector<std::string>& codes) {
    auto [marks, params] = item_code_filter(codes);
    if (params.empty()) return {};
    return read_items(conn, " WHERE UPPER(i.item_code) IN (" + marks + ")", params);
}

namespace {

// The text of a column as column_text gives it, written as a JSON string.
void append_column_text(std::string& out, const std::optional<std::string_view>& value) {
    if (!value) {
        out += "\"\"";
        return;
    }
    std::string_view text = trim_view(*value);
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return append_json_text(out, Json(std::string(text)));
    append_json_string(out, text);
}

}  // namespace

namespace {
constexpr std::size_t POSTGRES_PAGE_ROWS = 2000;
}  // namespace

Json append_bom_items_page_text(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                std::size_t max_rows, std::string& out) {
    static const std::string select = select_items_sql();
    // The position in the select list of each key, and the key as the text writes it.
    static const auto layout = [] {
        std::vector<std::pair<std::size_t, std::string>> out;
        const auto& columns = item_row_columns();
        for (const char* key : BOM_ITEM_KEYS) {
            std::size_t at = columns.size();
            if (is_header_field(key)) {
                const char* header[] = {"bom_version", "bom_name", "season", "collection"};
                for (std::size_t h = 0; h < 4; ++h)
                    if (std::string_view(header[h]) == key) at = columns.size() + h;
            } else {
                at = static_cast<std::size_t>(std::find(columns.begin(), columns.end(), key) - columns.begin());
            }
            std::string name;
            append_json_string(name, key);
            out.emplace_back(at, name + ':');
        }
        return out;
    }();
    max_rows = std::max<std::size_t>(max_rows, 1);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        // PostgreSQL hands its client a result whole: past a couple of
        // thousand items one page costs more than the request after it.
        if (conn.is_postgres()) max_rows = std::min<std::size_t>(max_rows, POSTGRES_PAGE_ROWS);
        Params params;
        std::string sql = select;
        if (!after.is_null()) {
            sql += " WHERE i.item_id > ?";
            params.push_back(Json(json_text(after)));
        }
        sql += " ORDER BY i.item_id LIMIT ?";
        params.push_back(static_cast<std::int64_t>(max_rows));
        std::size_t bytes = 0, taken = 0;
        bool cut = false;
        std::string last;
        // Room for a usual page at once; a longer one grows as it is written.
        out.reserve(out.size() + std::min<std::size_t>(max_rows, 2000) * (layout.size() * 24 + 2) + 256);
        out += '[';
        // Each row is written from the texts where the database holds them.
        conn.each_row_text(sql, params, [&](const RowTexts& row) {
            if (cut) return;
            std::size_t row_bytes = 0;
            for (const auto& value : row) row_bytes += value ? value->size() : 0;
            // The page holds one item at least, and ends before it passes the cap.
            if (taken > 0 && bytes + row_bytes > byte_cap) {
                cut = true;
                return;
            }
            bytes += row_bytes;
            out += taken++ ? ",{" : "{";
            for (std::size_t k = 0; k < layout.size(); ++k) {
                if (k) out += ',';
                out += layout[k].second;
                append_column_text(out, row[layout[k].first]);
            }
            out += '}';
            last = row[0] ? std::string(*row[0]) : std::string();
        });
        out += ']';
        if (taken == 0) return Json();
        // Items beyond the last one written make a next page.
        if (cut || conn.execute("SELECT 1 FROM bom_items WHERE item_id > ? LIMIT 1", {last}).fetchone())
            return Json(last);
        return Json();
    });
}

namespace {
// The lock of the header an item belongs to, by its styles and version: item
// writers of one header (its creation, its removal with the last item) take
// turns, writers of other headers go on.
std::string header_lock_key(std::string_view styles, std::string_view version) {
    return normalize_style_list_text(std::string(styles)) + "\n" + trim(version);
}
void lock_header_of(Connection& conn, std::string_view styles, std::string_view version) {
    conn.lock_key("bom_headers", header_lock_key(styles, version));
}
}  // namespace

namespace {

std::string header_key_of(const Record& item) {
    return header_lock_key(record_text(item, "style_code"), record_text(item, "bom_version"));
}

std::optional<Record> stored_item(Connection& conn, const Json& item_id) {
    auto items = read_items(conn, " WHERE i.item_id = ?", {item_id});
    if (items.empty()) return std::nullopt;
    return items.front();
}

// Refuses a second item of one code in one header; asked inside the write
// transaction under the header's lock, so two writers cannot both pass.
void check_code_free(Connection& conn, const Record& item) {
    if (conn.execute("SELECT 1 FROM bom_items WHERE bom_id = ? AND item_code = ? AND item_id <> ? LIMIT 1",
                     {item.at("bom_id"), item.at("item_code"), item.at("item_id")})
            .fetchone())
        throw BomItemCodeTaken(record_text(item, "item_code"));
}

// The item, normalised, written into its header; the caller holds the header's and the item's locks.
Record write_item(Connection& conn, Record item) {
    item["bom_id"] = resolve_bom_header_id(conn, item);
    check_code_free(conn, item);
    conn.execute(upsert_statement("bom_items", item_row_columns()), upsert_params(conn, item, item_row_columns()));
    auto saved = stored_item(conn, item["item_id"]);
    if (!saved) throw AppError("The BOM item could not be read back.");
    return *saved;
}

}  // namespace

std::optional<Record> save_bom_item(const std::filesystem::path& db_path, const Json& value, const BomItemCheck& check,
                                    const BomItemWritten& written) {
    auto item = normalize_bom_item_row(value);
    if (!item) return std::nullopt;
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) -> std::optional<Record> {
        lock_header_of(conn, record_text(*item, "style_code"), record_text(*item, "bom_version"));
        conn.lock_key("bom_items", record_text(*item, "item_id"));
        std::optional<Record> before = (check || written) ? stored_item(conn, (*item)["item_id"]) : std::nullopt;
        if (check) check(before, *item);
        Record saved = write_item(conn, *item);
        if (written) written(conn, before, saved);
        return saved;
    });
}

std::optional<Record> save_bom_item_merged(const std::filesystem::path& db_path, std::string_view item_id,
                                           const BomItemMerge& merge, const BomItemCheck& check,
                                           const BomItemWritten& written) {
    std::string id = trim(item_id);
    if (id.empty()) return std::nullopt;
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) -> std::optional<Record> {
        // The header the edit lands in is known only after merging; a first
        // look names it, and the merge is made again under the locks.
        std::set<std::string> locked;
        auto first = stored_item(conn, id);
        if (first) {
            std::string key = header_key_of(*first);
            conn.lock_key("bom_headers", key);
            locked.insert(key);
        }
        conn.lock_key("bom_items", id);
        auto stored = stored_item(conn, id);
        auto item = normalize_bom_item_row(merge(stored));
        if (!item) return std::nullopt;
        (*item)["item_id"] = id;
        if (std::string key = header_key_of(*item); !locked.count(key)) conn.lock_key("bom_headers", key);
        if (check) check(stored, *item);
        Record saved = write_item(conn, *item);
        if (written) written(conn, stored, saved);
        return saved;
    });
}

namespace {

std::string bom_placeholders(std::size_t count) {
    std::string marks;
    for (std::size_t i = 0; i < count; ++i) marks += i ? ", ?" : "?";
    return marks;
}

// Reads the items `where` names for each chunk of `values` (an IN list).
void read_items_in(Connection& conn, const std::string& where, const std::set<std::string>& values,
                   const std::function<void(std::vector<Record>)>& take) {
    std::vector<std::string> list(values.begin(), values.end());
    // A batch's ids or codes in one statement as a rule: each statement is a round trip on PostgreSQL.
    constexpr std::size_t CHUNK = 1000;
    for (std::size_t at = 0; at < list.size(); at += CHUNK) {
        std::size_t count = std::min(CHUNK, list.size() - at);
        Params params(list.begin() + static_cast<std::ptrdiff_t>(at),
                      list.begin() + static_cast<std::ptrdiff_t>(at + count));
        take(read_items(conn, " WHERE " + where + " IN (" + bom_placeholders(count) + ")", params));
    }
}

// Before PostgreSQL has sampled a table that grew, it guesses that a list of
// a thousand codes matches most of it and reads it whole for each list,
// hundreds of milliseconds a batch; every look-up of a batch's candidates has
// an index. Turned off once for the batch's reads, and on again after them.
struct NoSequentialScans {
    Connection& conn;
    explicit NoSequentialScans(Connection& c) : conn(c) {
        if (conn.is_postgres()) conn.execute("SET LOCAL enable_seqscan = off");
    }
    ~NoSequentialScans() {
        if (conn.is_postgres() && std::uncaught_exceptions() == 0) conn.execute("SET LOCAL enable_seqscan = on");
    }
    NoSequentialScans(const NoSequentialScans&) = delete;
    NoSequentialScans& operator=(const NoSequentialScans&) = delete;
};

// What a batch asks of the store to find its stored items.
struct BatchScope {
    std::set<std::string> ids;
    std::set<std::string> codes;     // upper-cased item codes
    std::set<std::string> versions;  // read whole when the rules ask for it
};

// The stored items a batch may meet: those of its ids and codes, and of its
// versions when its key is not the code. On PostgreSQL the caller turns
// sequential scans off around it (see NoSequentialScans).
std::vector<Record> batch_candidates(Connection& conn, const BatchScope& scope, bool whole_versions) {
    std::vector<Record> found;
    std::set<std::string> seen;
    auto take = [&](std::vector<Record> rows) {
        for (auto& row : rows)
            if (seen.insert(record_text(row, "item_id")).second) found.push_back(std::move(row));
    };
    if (whole_versions)
        for (const auto& version : scope.versions) take(read_items(conn, " WHERE h.bom_version = ?", {version}));
    read_items_in(conn, "i.item_id", scope.ids, take);
    read_items_in(conn, "UPPER(i.item_code)", scope.codes, take);
    return found;
}

// The items a batch matches against, by the origin's key and by item id. Each
// id has one slot; a later item of the id takes its slot, so every key that
// found the earlier one finds it. Items are held where they live: the stored
// ones read for the batch here, the written ones in the batch's outcomes.
struct BatchIndex {
    std::map<std::string, std::size_t> by_key;
    std::map<std::string, std::size_t> by_id;
    std::vector<const Record*> slots;
    std::deque<Record> owned;

    void own(const BomBatchRules& rules, Record item) {
        owned.push_back(std::move(item));
        put(rules, owned.back());
    }
    // `item` must outlive the index.
    void put(const BomBatchRules& rules, const Record& item) {
        std::string id = record_text(item, "item_id");
        std::size_t at;
        if (auto it = by_id.find(id); it != by_id.end()) {
            at = it->second;
            slots[at] = &item;
        } else {
            at = slots.size();
            slots.push_back(&item);
            by_id.emplace(std::move(id), at);
        }
        // A later item of one key wins, as the loaded list's index would have it.
        if (std::string key = rules.stored_key(item); !key.empty()) by_key[std::move(key)] = at;
    }
    const Record* match(const BomBatchRules& rules, const Record& incoming) const {
        if (std::string key = rules.incoming_key(incoming); !key.empty())
            if (auto it = by_key.find(key); it != by_key.end()) return slots[it->second];
        if (auto it = by_id.find(record_text(incoming, "item_id")); it != by_id.end()) return slots[it->second];
        return nullptr;
    }
};

// Writes the items of one batch: each header is resolved and the holders of
// the batch's item codes in it read once, and the items go out in statements
// of many rows, each written item taking its times from its row when the
// statement returns.
class BatchWriter {
public:
    // `codes`: the codes the batch may write, whose holders are read in each
    // BOM it writes into (a BOM may hold tens of thousands of items); a code
    // outside them is read when met. None: each BOM's codes are read whole.
    BatchWriter(Connection& conn, std::optional<std::set<std::string>> codes)
        : conn_(conn), expected_(std::move(codes)) {}

    // True when the item's BOM holds no other item of the code.
    bool code_free(const Record& item, const std::string& code) {
        const std::string& bom_id = header_of(item).bom_id;
        const std::string* holder = holder_of(codes_of(bom_id), bom_id, code);
        return !holder || *holder == record_text(item, "item_id");
    }

    // The item as it will be stored, into `out`; its times are set by flush().
    void write(Record item, Record& out) {
        const Header& header = header_of(item);
        item["bom_id"] = header.bom_id;
        auto& codes = codes_of(header.bom_id);
        std::string code = record_text(item, "item_code");
        std::string id = record_text(item, "item_id");
        if (const std::string* holder = holder_of(codes, header.bom_id, code); holder && *holder != id)
            throw BomItemCodeTaken(code);
        // One statement writes a row once: an item written again waits for the earlier write.
        if (pending_ids_.count(id) || pending_.size() >= ROWS_PER_STATEMENT) flush();
        // An item that moved out of a header whose codes were read no longer holds its code there.
        for (auto [it, end] = held_.equal_range(id); it != end;) {
            const auto& [bom_id, held_code] = it->second;
            if (bom_id == header.bom_id) {
                ++it;
                continue;
            }
            auto& map = codes_[bom_id];
            if (auto found = map.find(held_code); found != map.end() && found->second == id) map.erase(found);
            it = held_.erase(it);
        }
        if (auto taken = codes.find(code); taken == codes.end() || taken->second != id) {
            codes[code] = id;
            held_.emplace(id, std::make_pair(header.bom_id, code));
        }
        written_.insert(id);
        // The normalised item holds the keys in this order already: each
        // column's value is taken at its place, not looked up by name.
        auto& fields = item.get_ref<Record::object_t&>();
        static const std::vector<std::size_t> places = [] {
            std::vector<std::size_t> out;
            for (const auto& column : item_row_columns()) out.push_back(key_position(BOM_ITEM_KEYS, column));
            return out;
        }();
        const auto& columns = item_row_columns();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string& column = columns[c];
            if (column == "updated_at") continue;
            const Json* value = nullptr;
            if (places[c] < fields.size())
                if (auto field = fields.begin() + static_cast<std::ptrdiff_t>(places[c]); field->first == column)
                    value = &field->second;
            if (column == "created_at")
                params_.push_back(creation_time_param(
                    conn_, value && !value->is_null() ? json_text(*value) : record_text(item, "created_at")));
            else
                params_.push_back(value ? *value : item.at(column));
        }
        out = record_in_key_order(BOM_ITEM_KEYS, [&](std::size_t i) -> Json {
            std::string_view key = BOM_ITEM_KEYS[i];
            if (is_header_field(key)) return header.fields.at(BOM_ITEM_KEYS[i]);
            if (key == "created_at" || key == "updated_at") return std::string();
            if (i < fields.size())
                if (auto field = fields.begin() + static_cast<std::ptrdiff_t>(i); field->first == key)
                    return std::move(field->second);
            return record_text(item, key);
        });
        pending_ids_.insert(id);
        pending_.push_back(&out);
    }

    // True while the item waits for its statement.
    bool waiting(const Record* item) const { return std::find(pending_.begin(), pending_.end(), item) != pending_.end(); }

    // Writes the items waiting; each takes its stored times.
    void flush() {
        if (pending_.empty()) return;
        auto rows = conn_.execute(upsert_rows_sql(pending_.size()), params_).fetchall();
        std::map<std::string, const CompatRow*> by_id;
        for (const auto& row : rows) by_id.emplace(column_text(row, "item_id"), &row);
        for (Record* item : pending_) {
            auto found = by_id.find(record_text(*item, "item_id"));
            if (found == by_id.end()) throw AppError("The BOM item could not be read back.");
            field_at(*item, CREATED_AT) = column_text(*found->second, "created_at");
            field_at(*item, UPDATED_AT) = column_text(*found->second, "updated_at");
        }
        pending_.clear();
        pending_ids_.clear();
        params_.clear();
    }

private:
    // A hundred items a statement (a round trip each on PostgreSQL): a
    // statement of a whole batch's 500 rows of 54 columns took PostgreSQL
    // longer than five of a hundred.
    static constexpr std::size_t ROWS_PER_STATEMENT = 100;
    static constexpr std::size_t CREATED_AT = key_position(BOM_ITEM_KEYS, "created_at");
    static constexpr std::size_t UPDATED_AT = key_position(BOM_ITEM_KEYS, "updated_at");

    // upsert_statement over `count` rows, giving back each row's id and times.
    static std::string upsert_rows_sql(std::size_t count) {
        static const std::string one = upsert_statement("bom_items", item_row_columns());
        std::string sql = rows_statement(one, count);
        sql += " RETURNING item_id, created_at, updated_at";
        return sql;
    }

    struct Header {
        std::string bom_id;
        Record fields;  // bom_version, bom_name, season, collection
    };

    const Header& header_of(const Record& item) {
        std::string own = record_trimmed(item, "bom_id");
        if (!own.empty())
            if (auto it = by_id_.find(own); it != by_id_.end()) return it->second;
        std::string key = header_key_of(item);
        if (own.empty())
            if (auto it = by_key_.find(key); it != by_key_.end()) return by_id_.at(it->second);
        std::string bom_id = resolve_bom_header_id(conn_, item);
        auto row = conn_.execute("SELECT bom_version, bom_name, season, collection FROM bom_headers WHERE bom_id = ?",
                                 {bom_id})
                       .fetchone();
        Header header{bom_id, Record::object()};
        for (const char* field : {"bom_version", "bom_name", "season", "collection"})
            header.fields[field] = row ? column_text(*row, field) : std::string();
        if (own.empty() || own == bom_id) by_key_[key] = bom_id;
        return by_id_[bom_id] = std::move(header);
    }

    // The known holders of codes in the BOM: on first use those of the
    // expected codes (or of all its codes), read as stored.
    std::map<std::string, std::string>& codes_of(const std::string& bom_id) {
        auto it = codes_.find(bom_id);
        if (it != codes_.end()) return it->second;
        auto& codes = codes_[bom_id];
        if (!expected_) {
            hold(codes, bom_id, conn_.execute("SELECT item_id, item_code FROM bom_items WHERE bom_id = ?", {bom_id}).fetchall());
            return codes;
        }
        // In statements of a bounded number of codes: each is a round trip on
        // PostgreSQL. The codes are joined as rows, so that each is looked up
        // in the BOM's code index: PostgreSQL otherwise reads the BOM's every
        // row and compares it with each code of an IN list.
        constexpr std::size_t CHUNK = 1000;
        std::vector<std::string> wanted(expected_->begin(), expected_->end());
        for (std::size_t at = 0; at < wanted.size(); at += CHUNK) {
            const std::size_t count = std::min(CHUNK, wanted.size() - at);
            Params params(wanted.begin() + static_cast<std::ptrdiff_t>(at),
                          wanted.begin() + static_cast<std::ptrdiff_t>(at + count));
            params.push_back(bom_id);
            std::string sql = "SELECT i.item_id, i.item_code FROM (VALUES ";
            for (std::size_t i = 0; i < count; ++i) sql += i ? ", (CAST(? AS TEXT))" : "(CAST(? AS TEXT))";
            sql += ") AS c JOIN bom_items i ON i.bom_id = ? AND i.item_code = c.column1";
            hold(codes, bom_id, conn_.execute(sql, params).fetchall());
        }
        return codes;
    }

    // The id of the item holding the code in the BOM, or none; a code the
    // batch was not expected to write is read the first time it is asked.
    const std::string* holder_of(std::map<std::string, std::string>& codes, const std::string& bom_id,
                                 const std::string& code) {
        if (expected_ && !expected_->count(code) && asked_[bom_id].insert(code).second)
            hold(codes, bom_id,
                 conn_.execute("SELECT item_id, item_code FROM bom_items WHERE bom_id = ? AND item_code = ?",
                               {bom_id, code})
                     .fetchall());
        auto taken = codes.find(code);
        return taken == codes.end() ? nullptr : &taken->second;
    }

    // Stored holders read into `codes`. An item this batch wrote already is
    // where it was written, whatever a row not yet rewritten says.
    void hold(std::map<std::string, std::string>& codes, const std::string& bom_id, const std::vector<CompatRow>& rows) {
        for (const auto& row : rows) {
            std::string code = column_text(row, "item_code"), id = column_text(row, "item_id");
            if (written_.count(id)) continue;
            held_.emplace(id, std::make_pair(bom_id, code));
            codes[code] = std::move(id);
        }
    }

    Connection& conn_;
    std::map<std::string, Header> by_id_;
    std::map<std::string, std::string> by_key_;                      // header key -> bom_id
    std::map<std::string, std::map<std::string, std::string>> codes_;  // bom_id -> code -> item_id
    std::multimap<std::string, std::pair<std::string, std::string>> held_;  // item_id -> (bom_id, code) in codes_
    std::optional<std::set<std::string>> expected_;
    std::map<std::string, std::set<std::string>> asked_;  // bom_id -> codes read one by one
    std::set<std::string> written_;                       // ids written by this batch
    std::vector<Record*> pending_;  // written items waiting for their statement
    std::set<std::string> pending_ids_;
    Params params_;
};

}  // namespace

std::vector<BomUpsertOutcome> upsert_bom_items(const std::filesystem::path& db_path, const Json& items,
                                               const BomBatchRules& rules, const BomItemCheck& check,
                                               const BomBatchWritten& written) {
    if (!items.is_array()) throw AppError("items must be a list.");
    std::vector<std::optional<Record>> incoming;
    incoming.reserve(items.size());
    BatchScope scope;
    for (const auto& value : items) {
        auto item = normalize_bom_item_row(value);
        if (item) {
            scope.versions.insert(record_text(*item, "bom_version"));
            scope.ids.insert(record_text(*item, "item_id"));
            scope.codes.insert(to_upper_text(record_text(*item, "item_code")));
        }
        incoming.push_back(std::move(item));
    }
    const char* refused_detail = "BOM version, item code and item name are required.";
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        if (rules.duplicate_batch && rules.duplicate_batch(conn)) {
            std::vector<BomUpsertOutcome> duplicates(incoming.size());
            for (auto& outcome : duplicates) outcome.result = "duplicate";
            return duplicates;
        }
        // Each item's document (none past the last), and the keys stored before the batch.
        std::vector<std::size_t> document_of;
        std::set<std::string> stored_documents;
        if (!rules.documents.empty()) {
            std::set<std::string> keys;
            for (std::size_t d = 0; d < rules.documents.size(); ++d) {
                if (!rules.documents[d].key.empty()) keys.insert(rules.documents[d].key);
                document_of.insert(document_of.end(), rules.documents[d].items, d);
            }
            if (rules.stored_documents && !keys.empty())
                stored_documents = rules.stored_documents(conn, {keys.begin(), keys.end()});
        }
        std::size_t open_document = rules.documents.size();
        bool document_duplicate = false;
        std::set<std::string> headers, item_ids;
        BatchIndex index;
        std::optional<NoSequentialScans> no_scans(std::in_place, conn);
        if (conn.is_postgres()) {
            // Writers of other records run meanwhile. What each item would
            // become names every header and item it writes; their locks are
            // taken in key order, then the items are matched again under them.
            BatchIndex planned;
            for (auto& row : batch_candidates(conn, scope, rules.whole_versions)) planned.own(rules, std::move(row));
            for (const auto& item : incoming) {
                if (!item) continue;
                const Record* stored = planned.match(rules, *item);
                Record kept = rules.keep(stored ? std::optional<Record>(*stored) : std::nullopt, *item);
                headers.insert(header_key_of(kept));
                item_ids.insert(record_text(kept, "item_id"));
                planned.own(rules, std::move(kept));
            }
            lock_keys(conn, "bom_headers", {headers.begin(), headers.end()});
            lock_keys(conn, "bom_items", {item_ids.begin(), item_ids.end()});
        }
        // SQLite: the transaction holds the whole file from its start, so the
        // items are read once.
        for (auto& row : batch_candidates(conn, scope, rules.whole_versions)) index.own(rules, std::move(row));
        no_scans.reset();
        // The codes written as a rule: the items' own and those of the stored
        // items they meet. Codes a rule makes up are read whole per BOM.
        std::optional<std::set<std::string>> codes;
        if (!rules.new_item_codes) {
            codes.emplace();
            for (const auto& item : incoming)
                if (item) codes->insert(record_text(*item, "item_code"));
            for (const Record& stored : index.owned) codes->insert(record_text(stored, "item_code"));
        }
        BatchWriter writer(conn, std::move(codes));
        // Sized once: the index points at the items written into it.
        std::vector<BomUpsertOutcome> outcomes(incoming.size());
        for (std::size_t at = 0; at < incoming.size(); ++at) {
            auto& item = incoming[at];
            BomUpsertOutcome& outcome = outcomes[at];
            if (at < document_of.size()) {
                if (document_of[at] != open_document) {
                    open_document = document_of[at];
                    const std::string& key = rules.documents[open_document].key;
                    document_duplicate = !key.empty() && stored_documents.count(key);
                }
                if (document_duplicate) {
                    outcome.result = "duplicate";
                    continue;
                }
            }
            const Record* found = item ? index.match(rules, *item) : nullptr;
            // An item written earlier in the batch is met as stored, times included.
            if (found && writer.waiting(found)) writer.flush();
            std::optional<Record> stored = found ? std::optional<Record>(*found) : std::nullopt;
            auto kept = item ? normalize_bom_item_row(rules.keep(stored, std::move(*item))) : std::nullopt;
            if (!kept) {
                outcome.result = "refused";
                outcome.detail = refused_detail;
            } else if (stored && rules.same && rules.same(*stored, *kept)) {
                outcome.result = "unchanged";
                outcome.item = std::move(*stored);
            } else {
                if (std::string key = header_key_of(*kept); headers.insert(key).second) conn.lock_key("bom_headers", key);
                if (std::string id = record_text(*kept, "item_id"); item_ids.insert(id).second)
                    conn.lock_key("bom_items", id);
                try {
                    if (!stored && rules.new_item_codes) {
                        auto codes = rules.new_item_codes(*kept);
                        for (const auto& code : codes)
                            if (writer.code_free(*kept, code)) {
                                (*kept)["item_code"] = code;
                                break;
                            }
                    }
                    if (check) check(stored, *kept);
                    writer.write(std::move(*kept), outcome.item);
                    outcome.result = "stored";
                    outcome.before = std::move(stored);
                    index.put(rules, outcome.item);
                } catch (const BomItemCodeTaken& taken) {
                    outcome.result = "refused";
                    outcome.detail = taken.what();
                }
            }
            // A later document of the key meets it stored.
            if (at < document_of.size() && (outcome.result == "stored" || outcome.result == "unchanged"))
                if (const std::string& key = rules.documents[document_of[at]].key; !key.empty())
                    stored_documents.insert(key);
        }
        writer.flush();
        if (written) written(conn, outcomes);
        return outcomes;
    });
}

bool bom_fds_sheet_stored(Connection& conn, std::string_view article, std::string_view fds_date) {
    std::string key = to_upper_text(trim(article));
    std::string date = trim(fds_date);
    if (key.empty() || date.empty()) return false;
    conn.lock_key("bom_fds_sheets", key + "|" + date);
    return conn
        .execute("SELECT 1 FROM bom_items WHERE UPPER(TRIM(article_ref)) = ? AND TRIM(fds_date) = ? LIMIT 1",
                 {key, date})
        .fetchone()
        .has_value();
}

int delete_bom_item(const std::filesystem::path& db_path, std::string_view item_id) {
    std::string id = trim(item_id);
    if (id.empty()) return 0;
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        auto header = conn.execute("SELECT h.style_code, h.bom_version FROM bom_items i JOIN bom_headers h "
                                   "ON h.bom_id = i.bom_id WHERE i.item_id = ?",
                                   {id})
                          .fetchone();
        if (header) lock_header_of(conn, column_text(*header, "style_code"), column_text(*header, "bom_version"));
        conn.lock_key("bom_items", id);
        auto row = conn.execute("SELECT bom_id FROM bom_items WHERE item_id = ?", {id}).fetchone();
        int deleted = static_cast<int>(conn.execute("DELETE FROM bom_items WHERE item_id = ?", {id}).rowcount);
        std::string header_id = row ? column_text(*row, "bom_id") : std::string();
        if (deleted > 0 && !header_id.empty() &&
            !conn.execute("SELECT 1 FROM bom_items WHERE bom_id = ? LIMIT 1", {header_id}).fetchone())
            conn.execute("DELETE FROM bom_headers WHERE bom_id = ?", {header_id});
        return deleted;
    });
}

void ensure_bom_item_purchase_columns(Connection& conn) {
    std::set<std::string> present;
    for (const auto& column : conn.table_columns("bom_items")) present.insert(to_lower_ascii(trim(column)));
    if (present.empty()) return;  // no table yet
    for (const char* column : BOM_ITEM_PURCHASE_COLUMNS)
        if (!present.count(column)) conn.execute(std::string("ALTER TABLE bom_items ADD COLUMN ") + column + " TEXT");
}

// ---------------------------------------------------------------- suppliers

namespace {
std::vector<Record> read_suppliers(Connection& conn, const std::string& where, const Params& params) {
    std::vector<Record> suppliers;
    auto rows = conn.execute("SELECT " + join_columns(supplier_columns()) + " FROM suppliers" + where +
                                 " ORDER BY updated_at DESC, created_at DESC, supplier_code ASC",
                             params)
                    .fetchall();
    for (const auto& row : rows) suppliers.push_back(read_plain_row(row, supplier_columns()));
    return suppliers;
}
}  // namespace

std::vector<Record> list_suppliers(const std::filesystem::path& db_path) {
    return with_transaction(db_path, Access::Read, [](Connection& conn) { return read_suppliers(conn, "", {}); });
}

std::optional<Record> save_supplier(const std::filesystem::path& db_path, const Json& value) {
    auto supplier = normalize_supplier_row(value);
    if (!supplier) return std::nullopt;
    return with_transaction(db_path, [&](Connection& conn) -> std::optional<Record> {
        conn.execute(upsert_statement("suppliers", supplier_columns()),
                     upsert_params(conn, *supplier, supplier_columns()));
        auto rows = read_suppliers(conn, " WHERE supplier_id = ?", {(*supplier)["supplier_id"]});
        if (rows.empty()) return std::nullopt;
        return rows.front();
    });
}

std::size_t move_suppliers_into_setting(const std::filesystem::path& db_path, std::string_view setting_key) {
    return with_record_transaction(db_path, "app_settings", setting_key, [&](Connection& conn) -> std::size_t {
        // Set once, even to an unreadable value, the setting is the users' list.
        if (conn.execute("SELECT 1 FROM app_settings WHERE setting_key = ?", {trim(setting_key)}).fetchone()) return 0;
        std::vector<Record> rows = read_suppliers(conn, "", {});
        if (rows.empty()) return 0;
        Json list = Json::array();
        for (auto& row : rows) list.push_back(std::move(row));
        set_app_setting(conn, setting_key, list);
        return list.size();
    });
}

void delete_supplier(const std::filesystem::path& db_path, std::string_view supplier_id) {
    std::string id = trim(supplier_id);
    if (id.empty()) return;
    with_transaction(db_path, [&](Connection& conn) { conn.execute("DELETE FROM suppliers WHERE supplier_id = ?", {id}); });
}

}  // namespace moravel::store
