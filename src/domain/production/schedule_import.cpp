/*
 * Reads a shipment schedule workbook and works out what it changes in the production orders. The
 * reader turns sheet lines into batches grouped by a normalised key of PO, style and colour; the
 * planner looks those keys up among the orders and builds one entry of changes per matched order;
 * the body builder turns the entries into a request. The last functions handle the answer: one
 * drops texts the sender already has, one puts the sent changes back, and one lays the result over
 * the order. The plan borrows pointers to the orders, which must outlive it.
 */
#include "domain/production/schedule_import.h"

#include "core/style_code.h"
#include "core/text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/production/detail_colors.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace moravel::domain::production {

namespace {

// The batch columns after the colour: the dates, then the figures.
constexpr std::size_t BATCH_FIGURES = PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_NAMES.size();
// 11 columns less batch_no and color less 6 figures leaves 3 dates.
constexpr std::size_t BATCH_DATES = PRODUCTION_EX_FACTORY_SCHEDULE_COLUMN_NAMES.size() - 2 - BATCH_FIGURES;
constexpr bool figures_close_the_columns() {
    // Compares columns 5 to 10 with the six numeric names. The reader picks date or figure parsing
    // by position alone, so a column added or moved in one list only must stop the build.
    for (std::size_t at = 0; at < BATCH_FIGURES; ++at)
        if (PRODUCTION_EX_FACTORY_SCHEDULE_COLUMN_NAMES[2 + BATCH_DATES + at] != PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_NAMES[at])
            return false;
    return true;
}
static_assert(figures_close_the_columns(), "a batch's figures are its last columns, in the same order");
const std::vector<std::string>& schedule_batch_fields() {
    // Skips batch_no and color, leaving nine keys: the batch number is given at the dump, and the
    // colour is read on its own.
    static const std::vector<std::string> keys(PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS().begin() + 2,
                                               PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS().end());
    return keys;
}

// A cell as a value: a date cell as "YYYY-MM-DD", a number as a number, text as it is.
Json schedule_cell_value(const docs::Cell* cell, bool date1904) {
    if (!cell) return Json();
    if (const auto* number = std::get_if<double>(&cell->value)) {
        // A date-formatted number that does not convert to a date falls through and is kept as a
        // number.
        if (cell->is_date())
            if (auto when = docs::serial_to_datetime(*number, date1904)) return docs::date_text(*when);
        return *number;
    }
    if (const auto* text = std::get_if<std::string>(&cell->value)) return *text;
    if (const auto* truth = std::get_if<bool>(&cell->value)) return *truth ? "TRUE" : "FALSE";
    return Json();
}

// A cell read as text: numbers written without the locale's separators.
std::string schedule_cell_text(const Json& value) {
    if (value.is_number()) return production_format_number(value.get<double>());
    return value.is_null() ? std::string() : trim(json_text(value));
}

// Makes PO numbers differing only in case or spacing equal: "po  12a" and "PO 12A" give one key.
std::string po_key(std::string_view po_number) { return to_upper_text(collapse_whitespace(po_number)); }

struct MatchKeyHash {
    std::size_t operator()(const ShipmentMatchKey& key) const {
        const std::hash<std::string> hash;
        std::size_t seed = hash(std::get<0>(key));
        for (const std::string* part : {&std::get<1>(key), &std::get<2>(key)})
            seed ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};

}  // namespace

const std::string& ShipmentBatch::operator[](std::string_view key) const {
    static const std::string none;
    const auto& columns = PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS();
    // The texts have no batch_no, so column n sits at texts[n - 1]: "ship_qty" is column 5 and is
    // read from texts[4]. Asking for batch_no or an unknown key gives the empty text.
    for (std::size_t at = 1; at < columns.size(); ++at)
        if (columns[at] == key) return texts[at - 1];
    return none;
}

// Headings must match these exactly, case included, once their whitespace is collapsed.
const std::vector<std::pair<std::string, std::string>>& PRODUCTION_SHIPMENT_HEADERS() {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"FTY", "factory"},
        {"PIC", "mr_pic"},
        {"Style #", "style"},
        {"Color", "color"},
        {"PO", "po_number"},
        {"Order QTY", "order_qty"},
        {"Shipped QTY", "ship_qty"},
        {"Ex-Fty PLAN", "ex_fty_date_plan"},
        {"FINAL INS", "final_inspection_date"},
        {"ACTUAL EX-FTY", "actual_ex_fty"},
        {"CARTON QTY", "carton_qty"},
        {"ODD CARTON QTY", "odd_carton_qty"},
        {"CBM", "cbm"},
        {"NET WEIGHT", "net_weight"},
        {"G.WEIGHT", "gross_weight"},
    };
    return headers;
}

const std::vector<std::string>& PRODUCTION_SHIPMENT_REQUIRED_FIELDS() {
    static const std::vector<std::string> fields = {"color", "style", "mr_pic", "factory", "order_qty", "po_number"};
    return fields;
}

std::map<std::string, int> production_shipment_header_map(const std::vector<std::string>& headers) {
    std::map<std::string, int> mapping;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string text = collapse_whitespace(headers[i]);
        // Columns count from 1, which leaves 0 free to mean "not in the sheet". When a heading
        // appears twice, the later column wins.
        for (const auto& [header, field] : PRODUCTION_SHIPMENT_HEADERS())
            if (text == header) mapping[field] = static_cast<int>(i) + 1;
    }
    return mapping;
}

bool production_shipment_row_is_cancelled(std::string_view style, std::string_view color) {
    return to_lower_text(style).find("cancel") != std::string::npos ||
           to_lower_text(color).find("cancel") != std::string::npos;
}

// Schedule lines and orders both build their keys from the same three normalisers; changing one
// side alone would stop them matching.
ShipmentMatchKey production_shipment_match_key(std::string_view po_number, std::string_view style,
                                               std::string_view color) {
    return {po_key(po_number), production_shipment_style_key(style), production_shipment_color_key(color)};
}

// An order can hold several colours in one text, while a schedule line names one. "Navy/White"
// therefore gives keys for "Navy/White", "Navy" and "White", the whole text first and repeated
// keys dropped. Without a PO or a style there are no keys, and the order cannot be matched.
std::vector<ShipmentMatchKey> production_shipment_row_match_keys(const Json& row) {
    auto text = [&](const char* key) { return row.is_object() ? trim(json_text(row.value(key, Json()))) : std::string(); };
    const std::string color = text("color");
    std::vector<ShipmentMatchKey> keys;
    // The PO's and style's keys once, each colour part's after them.
    const std::string po = po_key(text("po_number")), style = production_shipment_style_key(text("style"));
    if (po.empty() || style.empty()) return keys;
    auto add = [&](std::string_view part) {
        ShipmentMatchKey key{po, style, production_shipment_color_key(part)};
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    };
    add(color);
    std::string part;
    for (char c : color) {
        if (c == ',' || c == ';' || c == '/') {
            if (!trim(part).empty()) add(trim(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    // The last part has no separator after it, so it is added here.
    if (!trim(part).empty()) add(trim(part));
    return keys;
}

// Expects the headings in row 2 and the lines from row 3 on. A missing sheet or required column
// throws before any line is read; a faulty line is only counted in the stats and left out.
ShipmentSchedule read_production_shipment_schedule(const docs::Workbook& book) {
    const docs::Sheet* sheet = book.sheet(SHIPMENT_SCHEDULE_SHEET);
    if (!sheet) throw std::runtime_error(std::string("Sheet '") + SHIPMENT_SCHEDULE_SHEET + "' was not found.");
    const int last_column = sheet->last_column();
    std::vector<std::string> headers;
    for (int col = 1; col <= last_column; ++col)
        headers.push_back(schedule_cell_text(schedule_cell_value(sheet->find(2, col), book.date1904)));
    const std::map<std::string, int> mapping = production_shipment_header_map(headers);
    std::vector<std::string> missing;
    for (const auto& field : PRODUCTION_SHIPMENT_REQUIRED_FIELDS())
        if (!mapping.count(field)) missing.push_back(field);
    if (!missing.empty()) {
        // Sorted so that the message lists the columns alphabetically, whatever the order of the
        // required list.
        std::sort(missing.begin(), missing.end());
        throw std::runtime_error("Shipment schedule is missing required column(s): " + join(missing, ", "));
    }

    ShipmentSchedule schedule;
    ShipmentScheduleStats& stats = schedule.stats;
    // Each line finds its group by a hash look-up: thousands of lines.
    std::unordered_map<ShipmentMatchKey, std::size_t, MatchKeyHash> group_of;
    // A factory or PIC is often written once above a run of lines; a blank one takes the last
    // value seen, so the lines must be read from top to bottom.
    std::string carried_factory, carried_pic;
    // Each field's column found once (0: not in the sheet), not once a line.
    auto column_of = [&](const std::string& field) {
        auto column = mapping.find(field);
        return column == mapping.end() ? 0 : column->second;
    };
    const int style_column = column_of("style"), factory_column = column_of("factory"),
              pic_column = column_of("mr_pic"), color_column = column_of("color"), po_column = column_of("po_number"),
              order_qty_column = column_of("order_qty");
    std::vector<int> batch_columns;
    for (const auto& field : schedule_batch_fields()) batch_columns.push_back(column_of(field));
    // The rows are keyed by number, so this starts at the first stored row from 3 on, even when
    // row 3 itself is absent.
    for (auto it = sheet->rows().lower_bound(3); it != sheet->rows().end(); ++it) {
        const std::map<int, docs::Cell>& cells = it->second;
        auto value_at = [&](int column) -> Json {
            if (column == 0) return Json();
            auto cell = cells.find(column);
            return cell == cells.end() ? Json() : schedule_cell_value(&cell->second, book.date1904);
        };
        // A text cell read as its text, without a value in between (most cells are texts).
        auto text_cell = [&](int column) -> const std::string* {
            if (column == 0) return nullptr;
            auto cell = cells.find(column);
            return cell == cells.end() ? nullptr : std::get_if<std::string>(&cell->second.value);
        };
        auto text_at = [&](int column) {
            if (const std::string* text = text_cell(column)) return trim(*text);
            return schedule_cell_text(value_at(column));
        };
        // The shortcut for text cells must keep the rule of production_date_text: "00:00:00" and
        // "0" count as no date.
        auto date_at = [&](int column) {
            const std::string* text = text_cell(column);
            if (!text) return production_date_text(value_at(column));
            std::string date = trim(*text);
            return date == "00:00:00" || date == "0" ? std::string() : date;
        };
        // A number cell's figure is its number written out, without a value in between.
        auto figure_at = [&](int column) {
            // A date cell also holds a number, so it is kept out of this shortcut and read through
            // value_at, which turns it into date text.
            if (column != 0)
                if (auto cell = cells.find(column); cell != cells.end())
                    if (const auto* number = std::get_if<double>(&cell->second.value); number && !cell->second.is_date())
                        return production_format_number(*number);
            return production_number_text(value_at(column));
        };
        // A number, a date or a truth value reads as text; a text only when it holds more than blanks.
        const bool blank = std::all_of(cells.begin(), cells.end(), [](const auto& entry) {
            const docs::Cell& cell = entry.second;
            if (std::holds_alternative<double>(cell.value) || std::holds_alternative<bool>(cell.value)) return false;
            const auto* text = std::get_if<std::string>(&cell.value);
            return !text || trim(*text).empty();
        });
        // Blank lines are passed over without being counted in any of the stats.
        if (blank) continue;

        const std::string style = text_at(style_column), own_factory = text_at(factory_column),
                          own_pic = text_at(pic_column);
        if (!own_factory.empty()) carried_factory = own_factory;
        if (!own_pic.empty()) carried_pic = own_pic;
        const std::string factory = own_factory.empty() ? carried_factory : own_factory;
        const std::string pic = own_pic.empty() ? carried_pic : own_pic;

        const std::string upper_factory = to_upper_text(own_factory);
        // Tests the line's own factory cell, not the carried one, so a total is recognised only
        // where it is written.
        if (to_upper_text(style) == "TOTAL" || upper_factory == "GRAND TOTAL" || upper_factory == "ESTIMATE CBM") {
            ++stats.skipped_total;
            continue;
        }
        // Counted before the later checks, so one line can raise both this and a skip count.
        if (own_pic.empty() && !carried_pic.empty()) ++stats.carried_blank_pic;
        // Reached only while no PIC has been seen yet, as a later blank takes the carried one.
        if (pic.empty()) {
            ++stats.skipped_blank_pic;
            continue;
        }
        const std::string color = text_at(color_column);
        // Comes before the required-field check, so a cancelled line that also lacks a PO counts
        // as cancelled.
        if (production_shipment_row_is_cancelled(style, color)) {
            ++stats.skipped_cancelled;
            continue;
        }
        const std::string po = text_at(po_column), order_qty = text_at(order_qty_column);
        if (factory.empty() || style.empty() || color.empty() || po.empty() || order_qty.empty()) {
            ++stats.skipped_missing_required;
            continue;
        }

        ShipmentMatchKey key = production_shipment_match_key(po, style, color);
        ShipmentBatch batch;
        // The texts follow the column order: colour at 0, dates at 1 to 3, figures at 4 to 9. A
        // column the sheet lacks has index 0 and is read as a null value.
        batch.texts[0] = color;
        for (std::size_t at = 0; at < BATCH_DATES; ++at) batch.texts[1 + at] = date_at(batch_columns[at]);
        for (std::size_t at = BATCH_DATES; at < BATCH_DATES + BATCH_FIGURES; ++at)
            batch.texts[1 + at] = figure_at(batch_columns[at]);
        // Offers the index the group would get if new; an existing key keeps its old one. Indexes
        // are stored rather than pointers because the group list moves as it grows.
        auto [slot, fresh] = group_of.try_emplace(key, schedule.groups.size());
        if (fresh) {
            ShipmentScheduleGroup group;
            group.key = key;
            group.factory = factory;
            group.mr_pic = pic;
            // The style kept is the normalised one from the key; the other texts are those of the
            // group's first line.
            group.style = std::get<1>(key);
            group.color = color;
            group.po_number = po;
            group.order_qty = order_qty;
            schedule.groups.push_back(std::move(group));
        }
        schedule.groups[slot->second].batches.push_back(std::move(batch));
        // Counts lines, not groups; the planner's unmatched count uses the same unit.
        ++stats.importable;
    }
    return schedule;
}

ShipmentSchedule read_production_shipment_schedule_file(const std::filesystem::path& path) {
    docs::XlsxReadOptions options;
    // Only cell values are used here, so the pictures are not loaded.
    options.images = false;
    return read_production_shipment_schedule(docs::read_xlsx(path, options));
}

// Gathers all groups of one order before writing its changes, because an order with several
// colours is met once per colour and its schedule must come out as one text.
ShipmentImportPlan plan_production_shipment_import(const ShipmentSchedule& schedule,
                                                   const std::vector<const Record*>& orders) {
    // Each group finds its order by a hash look-up: thousands of lines meet thousands of orders.
    std::unordered_map<ShipmentMatchKey, std::size_t, MatchKeyHash> order_of;
    order_of.reserve(orders.size() * 2);
    // When two orders share a key, the first in the list keeps it and takes the batches.
    for (std::size_t i = 0; i < orders.size(); ++i)
        for (auto& key : production_shipment_row_match_keys(*orders[i])) order_of.try_emplace(std::move(key), i);

    struct Working {
        const Record* order = nullptr;
        std::vector<const ProductionBatchTexts*> batches;  // the schedule's own: the dump numbers them from 1
        Record colors = Record::object();
        std::string factory, mr_pic, order_qty;
    };
    // Keyed by the order's index, so the entries come out in the sequence of the orders, not of
    // the schedule.
    std::map<std::size_t, Working> updated;
    ShipmentImportPlan plan;
    for (const auto& group : schedule.groups) {
        auto found = order_of.find(group.key);
        // An order without a record id could not be addressed in the import, so its lines count as
        // unmatched too.
        if (found == order_of.end() || record_trimmed(*orders[found->second], "record_id").empty()) {
            plan.unmatched += static_cast<int>(group.batches.size());
            continue;
        }
        auto [slot, fresh] = updated.try_emplace(found->second);
        Working& work = slot->second;
        if (fresh) work.order = orders[found->second];
        // A later group of one order adds its batches to the earlier ones of this import.
        for (const auto& batch : group.batches) work.batches.push_back(&batch.texts);
        // With several groups for one order, the last one's factory and PIC stand, while the first
        // non-empty order quantity is kept.
        work.factory = group.factory;
        work.mr_pic = group.mr_pic;
        if (work.order_qty.empty()) work.order_qty = group.order_qty;
        double shipped = 0.0;
        // Adds up the batches of this group only, so each colour gets its own figure: batches of
        // 300 and 1200 store "1500" under that colour.
        for (const auto& batch : group.batches) shipped += production_float_of_text(batch["ship_qty"]);
        const std::string label =
            !trim(group.color).empty() ? group.color : record_trimmed(*work.order, "color");
        work.colors[production_color_storage_key(label)] = Record{{"ship_qty", production_format_number(shipped)}};
    }
    // Both sides count lines: 10 importable lines with 3 unmatched give 7 imported.
    plan.imported = schedule.stats.importable - plan.unmatched;
    for (auto& [index, work] : updated) {
        ShipmentImportEntry entry;
        entry.record_id = record_trimmed(*work.order, "record_id");
        // Built in place: a list of values given in braces would copy each
        // once more, the schedule's text among them.
        entry.changes = Record::object();
        // Appending does not look for an existing key, so each key must be given once only.
        auto& changes = entry.changes.get_ref<Json::object_t&>();
        changes.reserve(4);
        changes.emplace_back("factory", std::move(work.factory));
        changes.emplace_back("mr_pic", std::move(work.mr_pic));
        changes.emplace_back("ex_factory_schedule_json", dump_production_ex_factory_schedule(work.batches));
        changes.emplace_back("color_quantity_json", dump_production_color_quantity_map(work.colors));
        // Kept apart from the changes: it is a fallback for an order that has no quantity of its
        // own.
        entry.order_qty = work.order_qty;
        entry.order = work.order;
        plan.entries.push_back(std::move(entry));
    }
    return plan;
}

Json production_shipment_import_body(const ShipmentImportPlan& plan) {
    Json items = Json::array();
    items.get_ref<Json::array_t&>().reserve(plan.entries.size());
    for (const auto& entry : plan.entries) {
        // The server takes from the order only its identity and what the
        // totals are derived beside: not the whole order.
        Record order = Record::object();
        auto& fields = order.get_ref<Json::object_t&>();
        fields.reserve(PRODUCTION_OVERLAY_IDENTITY_KEYS().size() + 5);
        // Leaves empty values out altogether, so the request never carries a key with an empty
        // text from the order.
        auto give = [&](const std::string& key) {
            if (std::string text = record_trimmed(*entry.order, key); !text.empty())
                fields.emplace_back(key, std::move(text));
        };
        give("record_id");
        for (const auto& key : PRODUCTION_OVERLAY_IDENTITY_KEYS()) give(key);
        for (const char* key : {"order_qty", "unit_per_carton", "ship_qty"}) give(key);
        // Batches the schedule left empty leave the order's own.
        if (record_trimmed(entry.changes, "ex_factory_schedule_json").empty()) give("ex_factory_schedule_json");
        // Built in place: a list of values given in braces would copy each once more.
        Json item = Json::object();
        auto& slots = item.get_ref<Json::object_t&>();
        slots.reserve(4);
        slots.emplace_back("record_id", entry.record_id);
        slots.emplace_back("order", std::move(order));
        // Copied, not moved: the plan stays whole, and its changes can still complete the answer
        // afterwards.
        slots.emplace_back("changes", entry.changes);
        slots.emplace_back("order_qty", entry.order_qty);
        items.push_back(std::move(item));
    }
    return Json{{"items", std::move(items)}, {"reply", "unsent"}};
}

namespace {
bool same_text(const Json& fields, const std::string& key, std::string_view text) {
    // A key that is absent never counts as the same, so the caller keeps the stored text.
    if (!fields.is_object()) return false;
    auto it = fields.find(key);
    if (it == fields.end()) return false;
    // A schedule's text (a long one) compared in place, without a copy.
    if (it->is_string()) return trim_view(it->get_ref<const std::string&>()) == text;
    return trim(truthy_text(*it)) == text;
}
}  // namespace

// Cuts a stored overlay down to what the sender cannot know. The stored texts follow the saved
// keys by position, and the shorter list sets the end. Texts equal to the sent changes are
// dropped, as are identity texts equal to the sent order's. If the stored factory equals the one
// sent, it is left out; if it differs, it is kept.
Record production_import_overlay_unsent(store::OverlayTexts stored, const Json& changes, const Json& order) {
    const auto& keys = PRODUCTION_SAVED_DETAIL_KEYS();
    const auto& identity = PRODUCTION_OVERLAY_IDENTITY_KEYS();
    Record out = Record::object();
    auto& kept = out.get_ref<Json::object_t&>();
    for (std::size_t at = 0; at < stored.size() && at < keys.size(); ++at) {
        const std::string& key = keys[at];
        std::string& text = stored[at];
        // The record id skips these tests and is kept even when empty or already sent, so the
        // answer can be tied to its order.
        if (key != "record_id") {
            if (text.empty() || same_text(changes, key, text)) continue;
            if (std::find(identity.begin(), identity.end(), key) != identity.end() && same_text(order, key, text))
                continue;
        }
        kept.emplace_back(key, std::move(text));
    }
    return out;
}

// Puts back the changes that the shortened answer left out. A key present in the answer wins over
// the sent value. Identity texts dropped because the order holds them are not restored here.
Record production_import_overlay_with_sent(Record answered, const Json& changes) {
    if (!answered.is_object() || !changes.is_object()) return answered;
    for (const auto& [key, value] : changes.items())
        if (!answered.contains(key)) answered[key] = value;
    return answered;
}

// Gives the order as it stands after the import, without changing the one passed in.
Record production_order_after_import(const Record& order, const Record& overlay) {
    Record merged = merge_production_overlay(order, &overlay);
    const std::string order_qty = trim(json_text(overlay.value("order_qty", Json())));
    // The imported quantity fills a gap only: an order showing 500 keeps it, an empty one takes
    // the overlay's.
    if (!order_qty.empty() && trim(json_text(merged.value("order_qty", Json()))).empty()) merged["order_qty"] = order_qty;
    // Normalised last, so that the filled-in quantity goes through it too; if the merge gave no
    // map, it is returned as it is.
    if (auto normalised = normalize_production_order_row(merged)) return *normalised;
    return merged;
}

}  // namespace moravel::domain::production
