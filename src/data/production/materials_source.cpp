/*
 * Gathers what a production order's material rows are built from, sends edits of those rows back
 * and finds the template workbook of a production document. A build reads the style's tech-pack
 * record, takes the item codes from its lines, fetches those items together and completes the
 * production lines from them. The colour codes come last, because the style's reads decide whether
 * they are needed. Failed reads in a build turn into notes, whereas a refused write-back is
 * thrown. A save starts from the record the build returned, whose line ids and updated_at go into
 * its request.
 */
#include "data/production/materials_source.h"

#include "core/openable_file.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/task_runner.h"
#include "core/text.h"
#include "core/url.h"
#include "data/bom/color_library.h"
#include "data/order_gateways.h"
#include "data/production/order_store.h"
#include "data/setting_source.h"
#include "data/tech_pack_merge_source.h"
#include "data/template_assets.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/bom/color_library.h"
#include "domain/bom/item_lists.h"
#include "domain/production/build.h"
#include "domain/production/materials_writeback.h"
#include "domain/techpack/consumption.h"
#include "domain/techpack/tech_pack_record.h"
#include "net/operations_common.h"
#include "net/server_api.h"
#include "store/tech_pack_merge.h"

#include <map>
#include <set>

namespace moravel::data::production {

namespace fs = std::filesystem;
namespace dp = domain::production;

namespace {

using namespace net::operation_detail;

// A row that is no object, a missing key and a null all come back as empty text, so callers can
// chain fallbacks with a plain empty() test, as with mfg_style and then style_code below.
std::string mat_source_text(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    auto it = row.find(key);
    return it == row.end() || it->is_null() ? std::string() : trim(json_text(*it));
}

// The comma added to the end closes the last code, which would otherwise stay in `current` and be
// lost. "A1,,B2" is cut into A1, an empty piece and B2; a piece that normalises to nothing is
// dropped, and repeated codes stay.
std::vector<std::string> split_style_list(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text + ",") {
        if (c == ',' || c == ';' || c == '|') {
            std::string code = normalize_style_identifier(Json(current));
            if (!code.empty()) parts.push_back(code);
            current.clear();
        } else {
            current += c;
        }
    }
    return parts;
}

// The colours of every purchase order of the style: of its line items of the
// style where it has any, else the order's own.
std::vector<std::string> style_po_colors(const std::string& style, const std::vector<const Record*>& orders) {
    std::vector<std::string> colors;
    for (const Record* each : orders) {
        const Record& order = *each;
        bool belongs = false;
        for (const char* key : {"style", "style_code", "mfg_style"}) {
            auto codes = split_style_list(mat_source_text(order, key));
            if (std::find(codes.begin(), codes.end(), style) != codes.end()) belongs = true;
        }
        Records own_items;
        for (const auto& item : dp::production_order_line_items(order)) {
            std::string item_style = mat_source_text(item, "mfg_style");
            if (item_style.empty()) item_style = mat_source_text(item, "style_code");
            if (normalize_style_identifier(Json(item_style)) == style) own_items.push_back(item);
        }
        // An order counts by either route: its own style fields may list several codes, and a line
        // may name the style where the order does not.
        if (!belongs && own_items.empty()) continue;
        // Keeps another style's colours out of an order of two styles: once one line belongs to
        // the style, the order's own colour fields are not read.
        if (!own_items.empty()) {
            for (const auto& item : own_items)
                for (const char* key : {"mfg_color", "color", "color_label"}) colors.push_back(mat_source_text(item, key));
        } else {
            for (const char* key : {"color", "mfg_color", "color_label"}) colors.push_back(mat_source_text(order, key));
        }
    }
    return colors;
}

// The style code and its production version alone: all the lines' completion
// reads, without a copy of the rest of the record.
Record production_only_record(const Record& record) {
    Record copy{{"style_code", record.value("style_code", Json(""))}};
    Json kept = Json::array();
    if (auto it = record.find("consumption_versions"); it != record.end() && it->is_array())
        for (const auto& version : *it) {
            if (!version.is_object()) continue;
            std::string type = mat_source_text(version, "version_type");
            if (type.empty()) type = mat_source_text(version, "version_id");
            if (to_lower_ascii(type) == "production") kept.push_back(version);
        }
    copy["consumption_versions"] = std::move(kept);
    return copy;
}


}  // namespace

// Gives nothing for a blank style, an answer without an item object or a record that does not
// normalise to an object. A failed request is not caught here; read_style_inputs turns it into a
// note.
std::optional<Record> load_production_style_tech_pack(const DataContext& ctx, const std::string& style) {
    const std::string code = normalize_style_identifier(Json(style));
    if (code.empty()) return std::nullopt;
    Record reply = get(ctx.record_server(), "/api/tech-pack/record?style_code=" + net::form_quote(code));
    auto it = reply.find("item");
    if (it == reply.end() || !it->is_object()) return std::nullopt;
    Json normalized = normalize_tech_pack_record(*it);
    return normalized.is_object() ? std::optional<Record>(normalized) : std::nullopt;
}

namespace {

// The items of the codes and, for those of `sub_codes_of`, their colour
// sub-code lists, in one request.
Record bom_items_reply(const DataContext& ctx, const std::vector<std::string>& codes,
                       const std::set<std::string>& sub_codes_of = {}) {
    Json list = Json::array();
    std::set<std::string> seen;
    for (const auto& code : codes) {
        // Trimming and upper-casing come before the duplicate test, so "ab-1" and " AB-1 " are
        // sent as one AB-1.
        std::string upper = to_upper_ascii(trim(code));
        if (!upper.empty() && seen.insert(upper).second) list.push_back(upper);
    }
    if (list.empty()) return Record{{"items", Json::array()}};
    Json body{{"codes", list}};
    if (!sub_codes_of.empty()) {
        body["color_sub_codes_of"] = Json(std::vector<std::string>(sub_codes_of.begin(), sub_codes_of.end()));
        // The colour codes go with them: items used per colour need both.
        body["color_code_library"] = true;
    }
    return post(ctx.record_server(), "/api/bom/items/by-codes", body);
}

// The answer's items, moved out of it (its other parts stay).
Records items_of(Record& reply) {
    Records items;
    auto it = reply.find("items");
    if (it != reply.end() && it->is_array()) {
        items.reserve(it->size());
        // What stays behind in the array is moved-from, so the items must not be read from `reply`
        // again after this call.
        for (auto& item : *it)
            if (item.is_object()) items.push_back(std::move(item));
    }
    return items;
}

// An item's colour sub-code rows as the BOM module reads them: its own list,
// else the older whole store's entry, else the rows its record gives.
Records color_sub_code_rows_of(const Record& item, const Record& reply) {
    const std::string id = mat_source_text(item, "item_id");
    const std::string code = mat_source_text(item, "item_code");
    std::vector<domain::bom::BomColorSubCodeRow> rows;
    // A list found under the item's id settles the matter even when it is empty: the other two
    // sources are then not tried.
    const Json own = reply.value("color_sub_codes", Json::object()).value(id, Json());
    if (own.is_array()) {
        rows = domain::bom::normalize_bom_color_sub_code_rows(own, code);
    } else {
        auto entries = domain::bom::bom_item_shared_store_entries(reply.value("color_sub_codes_store", Json::object()));
        if (auto it = entries.find(id); it != entries.end()) rows = domain::bom::normalize_bom_color_sub_code_rows(it->second, code);
        if (rows.empty()) rows = domain::bom::bom_color_sub_code_rows_from_record(item);
    }
    Records out;
    for (const auto& row : domain::bom::bom_color_sub_code_rows_json(rows)) out.push_back(row);
    return out;
}

}  // namespace

Records load_bom_items_by_codes(const DataContext& ctx, const std::vector<std::string>& codes) {
    Record reply = bom_items_reply(ctx, codes);
    return items_of(reply);
}

namespace {

// The style's record, the items its lines name (with their colour sub-codes
// and the colour-code library where a line is used per colour) and its
// production lines completed from them.
void read_style_inputs(const DataContext& ctx, const std::string& style, ProductionMaterialRead& read,
                       std::set<std::string>& by_color, std::optional<Json>& color_library) {
    std::optional<Record> tech_pack;
    try {
        tech_pack = load_production_style_tech_pack(ctx, style);
    } catch (const std::exception& error) {
        read.notes.push_back(error.what());
    }
    if (!tech_pack) return;
    // The codes the lines name, then their items: the versions completed from them.
    std::vector<std::string> codes;
    // Lines are taken from versions of whichever type, although just the production lines are
    // completed further down. A code may be pushed more than once; bom_items_reply drops the
    // repeats.
    if (auto it = tech_pack->find("consumption_versions"); it != tech_pack->end() && it->is_array())
        for (const auto& version : *it)
            if (version.is_object() && version.contains("lines") && version["lines"].is_array())
                for (const auto& line : version["lines"]) {
                    std::string code = mat_source_text(line, "bom_item_code");
                    if (code.empty()) code = mat_source_text(line, "item_code");
                    if (code.empty()) continue;
                    codes.push_back(code);
                    // The set holds upper-case codes to match the upper-cased item_code below. It
                    // serves twice: it picks the items whose sub-codes are asked for, and when it
                    // is not empty the caller looks up the colour codes.
                    if (dp::production_material_usage_scope_key(Json(mat_source_text(line, "usage_scope"))) == "by_color")
                        by_color.insert(to_upper_ascii(code));
                }
    try {
        Record reply = bom_items_reply(ctx, codes, by_color);
        // Items and library are moved out of the reply, but its sub-code parts stay, since
        // color_sub_code_rows_of still reads them in the loop.
        read.inputs.bom_items = items_of(reply);
        if (auto it = reply.find("color_code_library"); it != reply.end()) color_library = std::move(*it);
        for (const auto& item : read.inputs.bom_items) {
            std::string code = to_upper_ascii(mat_source_text(item, "item_code"));
            if (by_color.count(code) && !read.inputs.color_sub_codes.count(code))
                read.inputs.color_sub_codes[code] = color_sub_code_rows_of(item, reply);
        }
    } catch (const std::exception& error) {
        // The lines are still completed after this, with no items if the request itself failed.
        read.notes.push_back(error.what());
    }
    // The rows need the production lines alone: only they are completed here.
    read.inputs.versions =
        domain::techpack::get_tech_pack_consumption_versions(production_only_record(*tech_pack), read.inputs.bom_items);
    // Moved last, because the production lines just above are still read from it. The whole
    // record, with its other versions, is the base of a later save.
    read.tech_pack = std::move(*tech_pack);
}

}  // namespace

ProductionMaterialRead load_production_material_inputs(const DataContext& ctx, const Record& order,
                                                       const Snapshot& orders, TaskRunner* pool) {
    ProductionMaterialRead read;
    read.inputs.order = order;
    const std::string style = normalize_style_identifier(order.value("style", Json()));
    std::set<std::string> by_color;
    std::optional<Json> color_library;  // as the items' answer brought it
    // The detail's error waits in its own string because read_style_inputs may be adding to
    // `notes` at the same moment, and a vector must not be changed by two threads at once.
    // Otherwise the two readers fill different members of `read`.
    std::string detail_error;
    // The order's detail is read beside the style's reads (on a free worker of
    // the pool, else after them): neither waits for the other.
    auto style_reads = [&] { read_style_inputs(ctx, style, read, by_color, color_library); };
    auto detail_read = [&] {
        try {
            read.inputs.po_line_items = get_production_po_detail_line_items(ctx, order, orders);
        } catch (const std::exception& error) {
            detail_error = error.what();
        }
    };
    if (pool) {
        // Both indexes must be finished when this returns: the lambdas refer to locals, and the
        // code below reads by_color, color_library and detail_error.
        pool->for_each_index(2, [&](std::size_t at) { at == 0 ? style_reads() : detail_read(); });
    } else {
        style_reads();
        detail_read();
    }
    if (!detail_error.empty()) read.notes.push_back(detail_error);
    // The session's orders as they are (no copy); read only while none has loaded.
    std::vector<const Record*> order_rows;
    if (orders)
        for (const auto& row : orders->rows)
            if (row) order_rows.push_back(&*row);
    Records fetched;
    // A store that has loaded and holds no rows is taken as an answer, not as a reason to ask the
    // server.
    if (order_rows.empty() && !(orders && orders->loaded)) {
        try {
            fetched = fetch_order_records_from_source(ctx);
        } catch (const std::exception& error) {
            read.notes.push_back(error.what());
        }
        // Pointers are taken once `fetched` is complete, as adding to it later could move its
        // records. It is declared outside the block so that they stay valid until the colours are
        // read.
        for (const auto& row : fetched) order_rows.push_back(&row);
    }
    read.inputs.style_po_colors = style_po_colors(style, order_rows);
    // The colour codes only when an item is used per colour.
    if (!by_color.empty()) {
        try {
            domain::bom::ColorCodeMap codes;
            // The library that came with the items saves a second request. When that request
            // failed or its answer had no such part, the library is loaded by itself.
            if (color_library)
                codes = domain::bom::bom_color_code_lookup(
                    domain::bom::normalize_bom_color_code_library_payload(*color_library));
            else
                codes = data::bom::BomCodeLibraries(ctx).load_bom_color_code_library();
            for (const auto& [color, color_code] : codes) read.inputs.color_codes[color] = color_code;
        } catch (const std::exception& error) {
            read.notes.push_back(error.what());
        }
    }
    return read;
}

// Keeps the rows alone. A caller that means to save edits later needs
// load_production_material_inputs, since the record to save against and the notes are dropped
// here.
Records build_production_material_rows_from_source(const DataContext& ctx, const Record& order, const Snapshot& orders,
                                                   TaskRunner* pool) {
    return dp::build_production_material_rows(load_production_material_inputs(ctx, order, orders, pool).inputs);
}

namespace {

// The production lines as stored, each with the id every reader gives it (its
// own, else the one its place gives): what completing them without items
// gives of the fields a write-back reads, without the completion.
Records production_lines_with_ids(const std::string& style, const Record& record) {
    // The last version of the type, as the readers take it.
    const Json* production = nullptr;
    if (auto it = record.find("consumption_versions"); it != record.end() && it->is_array())
        for (const auto& version : *it)
            if (version.is_object() && to_lower_ascii(mat_source_text(version, "version_type")) == "production")
                production = &version;
    Json lines = Json::array();
    std::size_t position = 0;
    if (production)
        for (const auto& line : production->value("lines", Json::array())) {
            // The place is counted before entries that are no objects are skipped, as a derived id
            // depends on it: in a list of a line, a null and a line, the two lines have places 1
            // and 3, not 1 and 2.
            ++position;
            if (!line.is_object()) continue;
            Json copy = line;
            if (mat_source_text(line, "line_id").empty())
                copy["line_id"] = store::consumption_line_stored_id(style, "production", position, line);
            lines.push_back(std::move(copy));
        }
    return {Record{{"version_type", "production"}, {"lines", std::move(lines)}}};
}

}  // namespace

Record lay_stored_production_lines(const Record& held, const Json& lines, const Json& stamps) {
    Record record = held;
    // Points into `lines`, which outlives the map. Lines without an id are left out, so a held
    // line without one cannot match by accident; of two with the same id the later one counts.
    std::map<std::string, const Json*> by_id;
    if (lines.is_array())
        for (const auto& line : lines)
            if (std::string id = mat_source_text(line, "line_id"); !id.empty()) by_id[id] = &line;
    // The last version of the type, as the readers and the server take it.
    Json* production = nullptr;
    if (auto it = record.find("consumption_versions"); it != record.end() && it->is_array())
        for (auto& version : *it)
            if (version.is_object() && to_lower_ascii(mat_source_text(version, "version_type")) == "production")
                production = &version;
    // A match replaces the whole line, not single fields. Lines are neither added nor removed: a
    // stored line whose id the record lacks is passed over.
    if (production)
        if (auto it = production->find("lines"); it != production->end() && it->is_array())
            for (auto& line : *it)
                if (auto found = by_id.find(mat_source_text(line, "line_id")); found != by_id.end()) line = *found->second;
    // A stamp the answer leaves out keeps its held value. updated_at matters when this record
    // becomes the base of another save, which sends it as base_updated_at.
    for (const char* key : {"created_at", "updated_at"})
        if (stamps.is_object() && stamps.contains(key)) record[key] = mat_source_text(stamps, key);
    return record;
}

ProductionMaterialSave save_production_material_edits(const DataContext& ctx, const Json& style,
                                                      const Records& built_rows, const Records& edited_rows,
                                                      const Record& loaded_tech_pack, const TextCatalog& texts,
                                                      Json order_save) {
    ProductionMaterialSave result;
    const std::string code = normalize_style_identifier(style);
    if (code.empty() || !loaded_tech_pack.is_object()) return result;
    // The lines as the rows were built from them, their ids as every reader
    // gives them.
    dp::ProductionMaterialChanges changes =
        dp::build_production_material_changes(built_rows, edited_rows, production_lines_with_ids(code, loaded_tech_pack));
    // An `order_save` passed along is not sent either when no line changed. `changed` stays 0 and
    // `order_reply` empty, by which the caller can tell that the order is still unsaved.
    if (changes.changes.empty()) return result;
    // One request: the lines, then on the server the costing form and the BOM
    // items' consumption rows of the lines that changed.
    Json body{{"style_code", code},
              {"changes", changes.changes},
              {"base_updated_at", mat_source_text(loaded_tech_pack, "updated_at")}};
    // Asked before the move, since `order_save` cannot be relied on to be an object afterwards,
    // and the answer is tested against it later.
    const bool with_order = order_save.is_object();
    if (with_order) body["production_order"] = std::move(order_save);
    Record reply;
    try {
        reply = post(ctx.record_server(), "/api/tech-pack/production-material-edits", body);
    } catch (const std::exception& error) {
        auto conflicts = net::edit_conflicts_of(error);
        if (!conflicts) throw;
        // Named by the item codes the user sees in the rows.
        std::vector<EditConflict> named;
        for (auto conflict : *conflicts) {
            std::string line_id;
            // The last step of the path holds the line's id. If that is L3 and item_codes has
            // ZIP-5 for L3, the label becomes ZIP-5; with no code known the conflict keeps its own
            // label.
            if (conflict.path.is_array() && !conflict.path.empty() && conflict.path.back().is_object())
                line_id = json_text(conflict.path.back().value("id", Json()));
            auto found = changes.item_codes.find(line_id);
            if (found != changes.item_codes.end() && !found->second.empty()) conflict.label = found->second;
            named.push_back(std::move(conflict));
        }
        throw RecordEditConflict(std::move(named), net::edit_conflict_stored_record(error));
    }
    result.changed = static_cast<int>(changes.changes.size());
    // A server that stores the lines alone answers nothing of the order.
    if (auto order = reply.find("production_order"); with_order && order != reply.end() && order->is_object())
        result.order_reply = std::move(*order);
    if (auto lines = reply.find("lines"); lines != reply.end() && reply.find("item") == reply.end()) {
        // Unchanged since it was read: the changed lines over the record held.
        result.tech_pack = lay_stored_production_lines(loaded_tech_pack, *lines, reply.value("stamps", Json::object()));
    } else {
        Json stored = normalize_tech_pack_record(reply.value("item", Json::object()));
        result.tech_pack = stored.is_object() ? Record(stored) : Record{{"style_code", code}};
    }
    for (const auto& form : reply.value("costing_forms", Json::array()))
        if (form.is_object()) result.changed_forms.push_back(form);
    for (const auto& item : reply.value("bom_items", Json::array()))
        if (item.is_object()) result.changed_bom_items.push_back(item);
    const Json warnings = reply.value("warnings", Json::object());
    // The lines are stored by now, so a failed follow-up is handed back as text instead of being
    // thrown. A blank or missing warning adds nothing.
    auto warning = [&](const char* key) {
        return warnings.is_object() ? mat_source_text(warnings, key) : std::string();
    };
    if (std::string error = warning("costing"); !error.empty())
        result.follow_up_error = texts.t("production_materials_costing_not_updated", {{"error", error}});
    if (std::string error = warning("bom"); !error.empty()) {
        std::string text = texts.t("production_materials_bom_not_updated", {{"error", error}});
        result.follow_up_error = result.follow_up_error.empty() ? text : result.follow_up_error + "\n" + text;
    }
    return result;
}

// Tries the template the setting names and turns to the built-in one when that gives no readable
// workbook. `note` also stays empty when the setting was read but names no template.
ProductionTemplateFound ensure_production_template_asset(const DataContext& ctx, dp::ProductionTemplateKind kind,
                                                         const fs::path& data_dir, const fs::path& templates_dir,
                                                         const TextCatalog& texts) {
    const dp::ProductionTemplateInfo& info = dp::production_template_info(kind);
    ProductionTemplateFound found;
    std::string address;
    try {
        Json value = read_app_setting_with_fallback(ctx, info.setting_key, Json::object()).value;
        if (value.is_object()) address = mat_source_text(value, "template_url");
    } catch (const std::exception& error) {
        // `address` is still empty here, so the next block is skipped and this note survives to
        // the return.
        found.note = texts.t("production_template_setting_unreadable", {{"error", std::string(error.what())}});
    }
    const fs::path cache = data_dir / info.cache_folder;
    if (!address.empty()) {
        auto resolved = resolve_template_asset(ctx, address, cache, info.suffix,
                                               info.download_again ? TemplateRefresh::download_again
                                                                   : TemplateRefresh::reuse_cache);
        bool workbook = false;
        if (resolved) {
            try {
                // Opened just as a test, with the content thrown away: a file that exists but
                // cannot be read as a workbook must not be handed on as the template.
                docs::read_xlsx(*resolved);
                workbook = true;
            } catch (const std::exception&) {
                workbook = false;
            }
        }
        if (workbook) {
            found.path = *resolved;
            return found;
        }
        std::string lower = to_lower_ascii(address);
        std::string why;
        std::error_code ec;
        // The first case that fits gives the reason, so the order matters: a web address has to be
        // ruled out before the text is tested as a path, and a file must exist before lying
        // outside the cache folder can be the reason.
        if (resolved)
            why = texts.t("production_template_reason_unusable");
        else if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0)
            why = texts.t("production_template_reason_download");
        else if (!fs::exists(fs::path(address), ec))
            why = texts.t("production_template_reason_missing");
        else if (!path_lies_inside(fs::path(address), cache))
            why = texts.t("production_template_reason_outside", {{"folder", cache.string()}});
        else
            why = texts.t("production_template_reason_unusable");
        found.note = texts.t("production_template_builtin_used", {{"template", address}, {"reason", why}});
    }
    try {
        found.path = dp::ensure_builtin_production_template(kind, templates_dir);
    } catch (const std::exception&) {
        // With no built-in template either there is nothing to return, so the error names the full
        // path where the file was expected.
        throw AppError(texts.t(info.not_found_key, {{"path", (templates_dir / info.file_name).string()}}));
    }
    return found;
}

}  // namespace moravel::data::production
