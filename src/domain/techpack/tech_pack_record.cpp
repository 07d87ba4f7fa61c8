/*
 * Gives tech-pack records one fixed shape and shrinks them again for the server. Normalising
 * starts from the empty record, lays the payload's values over it, and derives the season, the
 * identity and missing POM size headers. Compacting a library normalises first and then drops what
 * is empty. Compacting a patch skips the normaliser, notes the user's explicit clears beforehand
 * and puts them back at the end. The remaining functions measure and outline values for debugging.
 */
#include "domain/techpack/tech_pack_record.h"

#include "core/display.h"
#include "core/debug_log.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "readers/tech_pack_pom.h"
#include "store/tech_packs.h"

#include <algorithm>
#include <optional>
#include <set>

namespace moravel::data {

namespace {

// These four lists decide how the normaliser treats a key. With `style_code` and
// `source_file_signatures`, which are handled by name, they cover the keys of
// `tech_pack_record_keys`. A key added there but to none of these lists would default to "" and
// lose its payload value.
const std::vector<std::string> TEXT_FIELDS = {
    "created_at",         "updated_at",        "style_name",     "season",           "season_year",
    "season_display",     "style_identity",    "collection",     "image_path",       "bom_summary",
    "construction_summary", "sample_summary",  "sample_quality", "production_summary", "quality_summary",
    "factory",            "sample_stage",      "production_status", "quality_status", "overview_notes",
    "instructions_notes", "stitching_notes",   "pom_notes",      "events_notes",     "last_updated"};
const std::vector<std::string> TEXT_LIST_FIELDS = {"preview_images", "source_files"};
const std::vector<std::string> MAP_FIELDS = {"overview_data", "detail_tab_overrides"};
const std::vector<std::string> LIST_FIELDS = {"bom_data",     "consumption_versions", "construction_data",
                                              "stitching_data", "pom_data",           "design_intent_data",
                                              "attachments_data"};

// Null, false and the number 0 all read as "", while the text "0" is kept.
std::string value_text(const Json& value) {
    if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return "";
    if (value.is_number() && value.get<double>() == 0.0) return "";
    return trim(json_text(value));
}

bool is_empty_container(const Json& value) {
    return (value.is_object() || value.is_array()) && value.empty();
}

// POM models that carry table rows do not need their page texts on the server.
Json drop_covered_raw_text(const Json& pom) {
    Json models = Json::array();
    for (const auto& model : pom) {
        if (!model.is_object()) continue;
        Json copy = model;
        // Only a model with at least one row loses its page texts. The others keep them, since
        // `with_size_headers` may still have to read the headers from there.
        auto rows = copy.find("table_rows");
        if (rows != copy.end() && rows->is_array() && !rows->empty()) copy.erase("raw_text");
        models.push_back(std::move(copy));
    }
    return models;
}

// Texts that read as no date-time sort after every one that does.
LocalDateTime sortable_time(const std::string& text) {
    return parse_datetime_text(text).value_or(LocalDateTime{9999, 12, 31, 23, 59, 59, 999999});
}

std::vector<std::string> trimmed_texts(const Json& value) {
    std::vector<std::string> texts;
    if (!value.is_array()) return texts;
    for (const auto& item : value)
        if (std::string text = value_text(item); !text.empty()) texts.push_back(std::move(text));
    return texts;
}

// A model stored without size headers gets them from its page texts.
Json with_size_headers(Json model) {
    // Stored headers win: the page texts are searched only when no non-blank header exists.
    if (!trimmed_texts(model.value("size_headers", Json())).empty()) return model;
    Json headers = Json::array();
    // Keeps each header once, in order of first sight: blocks that give S, M and then M, L yield
    // S, M, L.
    std::set<std::string> seen;
    for (const auto& block : trimmed_texts(model.value("raw_text", Json())))
        for (auto& header : readers::extract_pom_size_headers(block))
            if (seen.insert(header).second) headers.push_back(header);
    if (!headers.empty()) model["size_headers"] = std::move(headers);
    return model;
}

}  // namespace

const std::vector<std::string>& tech_pack_record_keys() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<std::string> keys = {
        "style_code",       "created_at",           "updated_at",           "style_name",
        "season",           "season_year",          "season_display",       "style_identity",
        "collection",       "image_path",           "preview_images",       "source_files",
        "source_file_signatures", "bom_summary",    "construction_summary", "sample_summary",
        "sample_quality",   "production_summary",   "quality_summary",      "factory",
        "sample_stage",     "production_status",    "quality_status",       "overview_notes",
        "instructions_notes", "stitching_notes",    "pom_notes",            "events_notes",
        "last_updated",     "overview_data",        "bom_data",             "consumption_versions",
        "construction_data", "stitching_data",      "pom_data",             "design_intent_data",
        "attachments_data", "detail_tab_overrides"};
    return keys;
}

Record default_tech_pack_record(const Json& style_code) {
    std::string code = normalize_style_identifier(style_code);
    Record record = Record::object();
    for (const auto& key : tech_pack_record_keys()) {
        bool is_map = std::find(MAP_FIELDS.begin(), MAP_FIELDS.end(), key) != MAP_FIELDS.end();
        // `source_file_signatures` is in none of the type lists but is a list too, so it is tested
        // by name.
        bool is_list = std::find(LIST_FIELDS.begin(), LIST_FIELDS.end(), key) != LIST_FIELDS.end() ||
                       std::find(TEXT_LIST_FIELDS.begin(), TEXT_LIST_FIELDS.end(), key) != TEXT_LIST_FIELDS.end() ||
                       key == "source_file_signatures";
        record[key] = is_map ? Json::object() : is_list ? Json::array() : Json("");
    }
    // Set after the loop, which has just written "" to both keys. The identity is the bare code
    // until the normaliser adds the season.
    record["style_code"] = code;
    record["style_identity"] = code;
    return record;
}

Json normalize_tech_pack_record(const Json& payload) {
    if (!payload.is_object()) return nullptr;
    std::string code = normalize_style_identifier(payload.value("style_code", Json("")));
    if (code.empty()) return nullptr;
    // Starting from the empty record means that unknown payload keys vanish and that each known
    // key is present in the result, even when the payload lacks it.
    Record record = default_tech_pack_record(code);
    for (const auto& key : TEXT_FIELDS) {
        auto it = payload.find(key);
        if (it != payload.end()) record[key] = value_text(*it);
    }
    for (const auto& key : TEXT_LIST_FIELDS) {
        auto it = payload.find(key);
        // A value of the wrong kind is ignored and the empty default stays. The map and list
        // fields below follow the same rule, whereas the text fields above convert whatever they
        // find.
        if (it != payload.end() && it->is_array()) record[key] = trimmed_texts(*it);
    }
    // Gets the whole payload, because signatures are paired with the source files they belong to.
    record["source_file_signatures"] = store::paired_source_file_signatures(payload);
    for (const auto& key : MAP_FIELDS) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_object()) record[key] = *it;
    }
    for (const auto& key : LIST_FIELDS) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_array()) record[key] = *it;
    }
    // Season and year in the overview win over the top-level ones. Each falls back separately, so
    // an overview with only a season is combined with the record's own year.
    const Json& overview = record["overview_data"];
    std::string season = trim(json_text(overview.value("season", Json(""))));
    if (season.empty()) season = record["season"].get<std::string>();
    std::string year = trim(json_text(overview.value("season_year", Json(""))));
    if (year.empty()) year = record["season_year"].get<std::string>();
    // `season` itself keeps its text. Only the year, the display form and the identity are
    // rewritten, so values the payload brought for those three do not survive.
    auto [base, short_year] = split_season_display(season, year);
    record["season_year"] = short_year;
    record["season_display"] = build_season_display(base, short_year);
    record["style_identity"] = build_style_identity(code, base, short_year);
    // Rebuilds the list so that entries that are no maps fall out and the models left get their
    // size headers.
    Json models = Json::array();
    for (const auto& model : record["pom_data"])
        if (model.is_object()) models.push_back(with_size_headers(model));
    record["pom_data"] = std::move(models);
    return record;
}

RecordList normalize_tech_pack_library(const Json& payload) {
    RecordList library;
    if (!payload.is_array()) return library;
    std::set<std::string> seen;
    for (const auto& item : payload) {
        Json record = normalize_tech_pack_record(item);
        if (record.is_null()) continue;
        // Codes are compared in normalised form, so two spellings of one code count as the same
        // style and the later record is dropped.
        if (!seen.insert(record["style_code"].get<std::string>()).second) continue;
        library.push_back(std::move(record));
    }
    return library;
}

std::string get_costing_style_created_at(const Json& costing_items, const Json& style_code) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty() || !costing_items.is_array()) return "";
    // A set, so a text shared by many costing items is parsed once.
    std::set<std::string> texts;
    for (const auto& item : costing_items) {
        if (!item.is_object() || normalize_style_identifier(item.value("style_code", Json(""))) != code) continue;
        std::string text = record_trimmed(item, "created_at");
        if (!text.empty()) texts.insert(text);
    }
    std::optional<std::pair<LocalDateTime, std::string>> best;  // equal times are decided by the text
    // Pairs compare by time first and then by text. A text that is no date-time ranks last, yet it
    // is still returned when the style has nothing better.
    for (const auto& text : texts)
        if (auto key = std::make_pair(sortable_time(text), text); !best || key < *best) best = std::move(key);
    return best ? best->second : std::string();
}

// Works from the inside out, so a map whose children all turn out empty goes as well: {"a": [" "],
// "b": 0} becomes {"b": 0}. Null stands for "nothing left", and the level above drops it.
Json compact_tech_pack_source_value(const Json& value) {
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        return text.empty() ? Json(nullptr) : Json(text);
    }
    if (value.is_array()) {
        Json items = Json::array();
        for (const auto& item : value) {
            Json compacted = compact_tech_pack_source_value(item);
            if (compacted.is_null() || is_empty_container(compacted)) continue;
            items.push_back(std::move(compacted));
        }
        return items.empty() ? Json(nullptr) : items;
    }
    if (value.is_object()) {
        Json map = Json::object();
        for (const auto& [key, item] : value.items()) {
            Json compacted = compact_tech_pack_source_value(item);
            if (compacted.is_null() || is_empty_container(compacted)) continue;
            map[key] = std::move(compacted);
        }
        return map.empty() ? Json(nullptr) : map;
    }
    // Numbers and booleans pass unchanged, so 0 and false survive here, unlike in `value_text`.
    return value;
}

RecordList compact_tech_pack_rows_for_source(const Json& rows) {
    RecordList out;
    for (auto record : normalize_tech_pack_library(rows)) {
        // Has to follow the normaliser, which has already filled missing size headers from
        // `raw_text`. Dropped earlier, the text would take those headers with it.
        record["pom_data"] = drop_covered_raw_text(record["pom_data"]);
        Json compacted = compact_tech_pack_source_value(record);
        if (!compacted.is_object()) compacted = Record{{"style_code", record["style_code"]}};
        out.push_back(std::move(compacted));
    }
    return out;
}

Json merge_tech_pack_record_changes(const Json& base, const Json& changes) {
    return store::merge_nested_patch(base, changes);
}

Record compact_tech_pack_patch_changes_for_source(const Json& changes) {
    if (!changes.is_object()) return Record::object();
    Json patch = changes;
    // Compaction removes every empty value, so the clears that must reach the store are collected
    // first, in three groups, and restored after it.
    std::vector<std::string> empty_lists;
    // An empty list under any other key is not treated as a clear and simply leaves the patch.
    for (const char* key : {"source_files", "source_file_signatures", "attachments_data"}) {
        auto it = patch.find(key);
        if (it != patch.end() && it->is_array() && it->empty()) empty_lists.push_back(key);
    }
    std::vector<std::string> clears;
    auto overview = patch.find("overview_data");
    if (overview != patch.end() && overview->is_object()) {
        for (const char* key : {"lead_season", "lead_style_no", "lead_season_year", "season", "season_year"}) {
            auto it = overview->find(key);
            if (it != overview->end() && trim(json_text(*it)).empty()) clears.push_back(key);
        }
    }
    // Text fields a user can empty (style editor, season edit): an empty text
    // in a patch is the user's clear and must reach the store.
    std::vector<std::string> top_clears;
    for (const char* key : {"collection", "factory", "sample_stage", "production_status", "quality_status",
                            "bom_summary", "construction_summary", "sample_summary", "production_summary",
                            "quality_summary", "overview_notes", "instructions_notes", "stitching_notes", "pom_notes",
                            "events_notes", "season", "season_year", "season_display"}) {
        // Only a real text counts as a clear: {"factory": " "} is sent as "", while {"factory":
        // null} is dropped by the compaction.
        auto it = patch.find(key);
        if (it != patch.end() && it->is_string() && trim(it->get<std::string>()).empty()) top_clears.push_back(key);
    }
    auto pom = patch.find("pom_data");
    if (pom != patch.end() && pom->is_array()) {
        Json models = drop_covered_raw_text(*pom);
        // When no model in the list is a map, the patch keeps its `pom_data` as it came.
        if (!models.empty()) *pom = std::move(models);
    }
    Json compacted = compact_tech_pack_source_value(patch);
    // A patch made only of clears compacts to null, so a fresh map is needed to hold them.
    if (!compacted.is_object()) compacted = Json::object();
    for (const auto& key : empty_lists) compacted[key] = Json::array();
    for (const auto& key : top_clears) compacted[key] = "";
    if (!clears.empty()) {
        // Compaction drops `overview_data` when clears were all it held. A patch of
        // {"overview_data": {"season": ""}} thus gets the map back here, and the loop below
        // restores the empty season.
        if (!compacted.contains("overview_data") || !compacted["overview_data"].is_object())
            compacted["overview_data"] = Json::object();
        for (const auto& key : clears) compacted["overview_data"][key] = "";
    }
    return compacted;
}

void append_tech_pack_save_debug_log(std::string_view message) {
    append_debug_log("tech_pack_save_debug.log", message, LogStamp::BracketedIso);
}

void append_sample_save_debug_log(std::string_view message) {
    append_debug_log("sample_save_debug.log", message, LogStamp::BracketedIso);
}

long long estimate_json_payload_bytes(const Json& value) {
    try {
        // Counts the bytes of the unindented form. The strict handler throws on invalid UTF-8,
        // which ends as -1 below, so measuring a bad value cannot break the caller.
        return static_cast<long long>(value.dump(-1, ' ', false, Json::error_handler_t::strict).size());
    } catch (...) {
        return -1;
    }
}

Record build_sample_save_debug_snapshot(const Json& row) {
    // Anything but a map is read as an empty row, which gives a snapshot of empty texts.
    const Json source = row.is_object() ? row : Json::object();
    auto text = [&](const char* key) { return trim(json_text(source.value(key, Json("")))); };
    Record snapshot = Record::object();
    snapshot["record_id"] = text("record_id");
    snapshot["request_number"] = text("request_number");
    std::string style = text("style_code");
    // Rows may carry the code under `style` instead, which is used only when `style_code` is
    // blank.
    snapshot["style_code"] = style.empty() ? text("style") : style;
    for (const char* key : {"bom_item_id", "bom_item_name", "bom_composition", "material_checklist",
                            "sample_suggestion", "sample_item_styles", "quantity_unit", "total_quantity",
                            "sewer_pic", "sewer_assignments", "product_status"})
        snapshot[key] = text(key);
    // Measures the whole row, not the snapshot, so the size also reflects fields left out here.
    snapshot["json_bytes"] = estimate_json_payload_bytes(source);
    return snapshot;
}

namespace {

std::string kind_name(const Json& value) {
    if (value.is_object()) return "map";
    if (value.is_array()) return "list";
    if (value.is_string()) return "text";
    // Has to come before the general number test, which is true for integers as well.
    if (value.is_number_integer() || value.is_number_unsigned()) return "integer";
    if (value.is_number()) return "number";
    if (value.is_boolean()) return "boolean";
    return "null";
}

// Gives 0 for a missing key, a value that is no list and an empty list alike.
long long list_size_at(const Json& value, const char* key) {
    if (!value.is_object()) return 0;
    auto it = value.find(key);
    return it != value.end() && it->is_array() ? static_cast<long long>(it->size()) : 0;
}

}  // namespace

Record build_tech_pack_debug_summary(const Json& value) {
    Record summary{{"json_bytes", estimate_json_payload_bytes(value)}, {"type", kind_name(value)}};
    if (!value.is_object()) return summary;
    std::vector<Record> fields;
    for (const auto& [key, item] : value.items()) {
        Record entry{{"field", key}, {"type", kind_name(item)}, {"json_bytes", estimate_json_payload_bytes(item)}};
        if (item.is_array()) {
            entry["count"] = item.size();
            if (key == "pom_data" || key == "bom_data") {
                Json parts = Json::array();
                // Details stop after ten parts, while `count` above holds the full length: 25
                // models show a count of 25 and ten entries.
                for (std::size_t i = 0; i < item.size() && i < 10; ++i) {
                    const Json& part = item[i];
                    Record info{{"index", i}, {"json_bytes", estimate_json_payload_bytes(part)}};
                    if (key == "pom_data") {
                        info["table_rows"] = list_size_at(part, "table_rows");
                        info["raw_text_blocks"] = list_size_at(part, "raw_text");
                        // A model without `raw_text` is measured as null, which takes 4 bytes, and
                        // a part that is no map gives -1.
                        info["raw_text_bytes"] =
                            part.is_object() ? estimate_json_payload_bytes(part.value("raw_text", Json(nullptr))) : -1;
                    } else {
                        info["items"] = list_size_at(part, "items");
                    }
                    parts.push_back(std::move(info));
                }
                entry[key == "pom_data" ? "models" : "sections"] = std::move(parts);
            }
        } else if (item.is_object()) {
            Json keys = Json::array();
            for (const auto& [sub, unused] : item.items()) {
                // Lists at most 20 key names, which keeps the summary of a large map short.
                if (keys.size() >= 20) break;
                keys.push_back(sub);
            }
            entry["keys"] = std::move(keys);
        }
        fields.push_back(std::move(entry));
    }
    // Largest field first. Equal sizes keep their order, and fields that could not be measured
    // (-1) come last.
    std::stable_sort(fields.begin(), fields.end(), [](const Record& a, const Record& b) {
        return a["json_bytes"].get<long long>() > b["json_bytes"].get<long long>();
    });
    summary["fields"] = fields;
    return summary;
}

}  // namespace moravel::data
