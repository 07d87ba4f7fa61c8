#include "domain/bom/bulk_fabric_production.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/tech_pack_merge_source.h"
#include "data/tech_pack_source.h"
#include "domain/bom/consumption_rule.h"
#include "domain/bom/record.h"
#include "domain/costing/costing_sync.h"
#include "domain/costing/form_store.h"
#include "store/tech_pack_merge.h"

#include <algorithm>
#include <map>
#include <set>

namespace moravel::domain::bom {

namespace {

// The production line fields, in the order a line holds them.
constexpr const char* PRODUCTION_LINE_KEYS[] = {
    "line_id", "costing_id", "bom_item_id", "bom_item_code", "bom_item_name", "fabric_type", "section", "color",
    "trim_size_um", "length_value", "width_value", "gsm_value", "waste_percent", "uom", "consumption",
    "fabric_weight", "fabric_weight_uom"};

std::string prod_text(const Json& map, const char* key) {
    return map.is_object() ? trim(json_text(map.value(key, Json()))) : std::string();
}

// The stored production lines of a record, each with the id the store gives a line without one.
std::vector<Record> stored_production_lines(const std::string& style, const Record& record) {
    std::vector<Record> lines;
    Json versions = record.value("consumption_versions", Json::array());
    if (!versions.is_array()) return lines;
    for (const auto& version : versions) {
        if (!version.is_object() || to_lower_ascii(prod_text(version, "version_type")) != "production") continue;
        Json list = version.value("lines", Json::array());
        if (!list.is_array()) break;
        std::size_t position = 0;
        for (const auto& line : list) {
            ++position;
            if (!line.is_object()) continue;
            Record copy = line;
            if (prod_text(copy, "line_id").empty())
                copy["line_id"] = store::consumption_line_stored_id(style, "production", position, line);
            lines.push_back(std::move(copy));
        }
        break;
    }
    return lines;
}

}  // namespace

std::string bulk_fabric_production_line_id(const std::string& style_code, const std::string& item_id) {
    return sha1_hex("BULK-PROD|" + style_code + "|" + item_id).substr(0, 32);
}

std::vector<Record> bulk_fabric_saved_row_source_rows(const Record& saved_row) {
    std::vector<Record> rows;
    Record payload = load_bom_source_payload(record_text(saved_row, "source_payload_json"));
    Json list = payload.value("rows", Json::array());
    if (!list.is_array()) return rows;
    for (const auto& row : list)
        if (row.is_object()) rows.push_back(row);
    return rows;
}

Record bulk_fabric_consumption_line_from_bom(const Record& item, const std::string& style_code,
                                             const std::string& consumption, const std::string& fabric_weight,
                                             std::size_t line_index, const std::optional<Record>& existing) {
    Record old = existing.value_or(Record::object());
    std::string item_id = record_trimmed(item, "item_id");
    std::string line_id = prod_text(old, "line_id");
    if (line_id.empty()) line_id = bulk_fabric_production_line_id(style_code, item_id);
    std::string costing_id = prod_text(old, "costing_id");
    if (costing_id.empty()) {
        std::string style = normalize_style_identifier(Json(style_code));
        std::string number = std::to_string(line_index);
        while (number.size() < 3) number = "0" + number;
        std::string tail;
        for (char c : line_id)
            if (tail.size() < 6 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                tail += c;
        costing_id = (style.empty() ? std::string("STYLE") : style) + "-PRODUCTION-" + number + "-" + to_upper_ascii(tail);
    }
    std::string type = record_trimmed(item, "item_type");
    std::string uom = record_trimmed(item, "purchase_uom");
    if (uom.empty()) uom = record_trimmed(item, "uom");
    if (uom.empty()) uom = prod_text(old, "uom");
    std::string weight = fabric_weight.empty() ? prod_text(old, "fabric_weight") : fabric_weight;
    Record line = Record::object();
    line["line_id"] = line_id;
    line["costing_id"] = costing_id;
    line["bom_item_id"] = item_id;
    line["bom_item_code"] = record_trimmed(item, "item_code");
    line["bom_item_name"] = record_trimmed(item, "item_name");
    line["fabric_type"] = type.empty() ? record_trimmed(item, "section") : type;
    for (const char* key : {"section", "color", "trim_size_um", "length_value", "width_value", "gsm_value", "waste_percent"})
        line[key] = record_trimmed(item, key);
    line["uom"] = uom;
    line["consumption"] = consumption;
    line["fabric_weight"] = weight;
    line["fabric_weight_uom"] = weight.empty() ? prod_text(old, "fabric_weight_uom") : std::string("KG");
    return line;
}

Json bulk_fabric_production_changes(const std::string& style, const std::optional<Record>& record,
                                    const std::vector<ProductionAddition>& additions) {
    std::vector<Record> stored = record ? stored_production_lines(style, *record) : std::vector<Record>{};
    // Lines as they end: the stored ones (by position) and the new ones.
    std::vector<Record> lines = stored;
    std::vector<bool> touched(lines.size(), false);
    std::map<std::string, std::size_t> by_id, by_code;
    auto index = [&](std::size_t at) {
        if (std::string id = prod_text(lines[at], "bom_item_id"); !id.empty()) by_id.emplace(id, at);
        if (std::string code = prod_text(lines[at], "bom_item_code"); !code.empty()) by_code.emplace(code, at);
    };
    for (std::size_t at = 0; at < lines.size(); ++at) index(at);
    for (const auto& addition : additions) {
        std::string id = record_trimmed(addition.item, "item_id"), code = record_trimmed(addition.item, "item_code");
        std::optional<std::size_t> found;
        if (auto it = by_id.find(id.empty() ? code : id); it != by_id.end()) found = it->second;
        if (!found)
            if (auto it = by_code.find(code); it != by_code.end()) found = it->second;
        if (found) {
            lines[*found] = bulk_fabric_consumption_line_from_bom(addition.item, style, addition.consumption,
                                                                  addition.fabric_weight, *found + 1, lines[*found]);
            if (*found < touched.size()) touched[*found] = true;
        } else {
            lines.push_back(bulk_fabric_consumption_line_from_bom(addition.item, style, addition.consumption,
                                                                  addition.fabric_weight, lines.size() + 1, std::nullopt));
            index(lines.size() - 1);
        }
    }
    Json changes = Json::array();
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (at >= stored.size()) {
            changes.push_back(Json{{"version_type", "production"}, {"op", "add"}, {"line", lines[at]}});
            continue;
        }
        if (!touched[at]) continue;
        // The rebuilt line holds only its own fields: others go, each against its stored value.
        Json fields = Json::object(), base = Json::object();
        const Record& before = stored[at];
        for (const char* key : PRODUCTION_LINE_KEYS)
            if (std::string_view(key) != "line_id" && prod_text(before, key) != prod_text(lines[at], key)) {
                fields[key] = lines[at][key];
                base[key] = before.value(key, Json(""));
            }
        for (auto it = before.begin(); it != before.end(); ++it) {
            bool own = false;
            for (const char* key : PRODUCTION_LINE_KEYS) own = own || it.key() == key;
            if (!own && !it->is_null()) {
                fields[it.key()] = nullptr;
                base[it.key()] = *it;
            }
        }
        if (fields.empty()) continue;
        changes.push_back(Json{{"version_type", "production"},
                               {"op", "change"},
                               {"line_id", prod_text(before, "line_id")},
                               {"fields", fields},
                               {"base", base}});
    }
    return changes;
}

Json bulk_fabric_group_line_removals(const std::string& style, const Record& record) {
    Json changes = Json::array();
    Json versions = record.value("consumption_versions", Json::array());
    if (!versions.is_array()) return changes;
    for (const auto& version : versions) {
        if (!version.is_object() || to_lower_ascii(prod_text(version, "version_type")) != "production") continue;
        Json list = version.value("lines", Json::array());
        if (!list.is_array()) break;
        std::size_t position = 0;
        for (const auto& line : list) {
            ++position;
            if (!line.is_object() || !is_bom_auto_consumption_group_line(line, style)) continue;
            std::string id = prod_text(line, "line_id");
            if (id.empty()) id = store::consumption_line_stored_id(style, "production", position, line);
            changes.push_back(Json{{"version_type", "production"}, {"op", "remove"}, {"line_id", id}, {"base", line}});
        }
        break;
    }
    return changes;
}

ProductionSyncResult sync_bulk_fabric_items_to_tech_pack_production(const std::vector<Record>& saved_rows,
                                                                    const ProductionSyncInputs& inputs) {
    ProductionSyncResult result;
    if (saved_rows.empty()) return result;
    std::shared_ptr<const std::vector<Record>> library = inputs.library;
    if ((!library || library->empty()) && inputs.ctx) {
        try {
            library = std::make_shared<std::vector<Record>>(data::load_tech_pack_library_from_source(*inputs.ctx).rows);
        } catch (const std::exception& error) {
            append_bom_debug_log(std::string("bulk-fabric production sync load-library warning=") + error.what());
            throw;
        }
    }
    std::map<std::string, const Record*> by_style;
    if (library)
        for (const auto& record : *library)
            if (auto style = normalize_style_identifier(record.value("style_code", Json())); !style.empty())
                by_style.emplace(style, &record);
    std::vector<std::string> order;
    std::map<std::string, std::vector<ProductionAddition>> additions;
    for (const auto& item : saved_rows) {
        // A line takes the item's own fields, not its source rows: each row carries the item without them.
        Record line_item = Record::object();
        if (item.is_object())
            for (auto field = item.begin(); field != item.end(); ++field)
                if (field.key() != "source_payload_json") line_item[field.key()] = *field;
        for (const auto& row : bulk_fabric_saved_row_source_rows(item)) {
            std::string style = normalize_style_identifier(row.value("style_code", Json()));
            std::string consumption = prod_text(row, "consumption");
            if (style.empty() || consumption.empty()) continue;
            double weight = safe_float_value(prod_text(row, "fabric_weight"));
            std::string weight_text = weight > 0 ? format_metric_text(weight) : std::string();
            if (!additions.count(style)) order.push_back(style);
            additions[style].push_back({line_item, consumption, weight_text});
        }
    }
    // Each style's changes, then sent in batches of styles.
    struct Pending {
        std::string style;
        bool from_costing = false;
        Json changes;
    };
    std::vector<Pending> pending;
    for (const auto& style : order) {
        auto found = by_style.find(style);
        std::optional<Record> record;
        if (found != by_style.end()) record = *found->second;
        bool from_costing = false;
        if (inputs.costing_source) {
            try {
                from_costing = inputs.costing_source(style);
            } catch (const std::exception&) {
                from_costing = false;
            }
        }
        Json changes = from_costing ? (record ? bulk_fabric_group_line_removals(style, *record) : Json::array())
                                    : bulk_fabric_production_changes(style, record, additions[style]);
        if (from_costing)
            append_bom_debug_log("bulk-fabric production sync skipped style=" + style +
                                 " reason=approved-costing-authoritative");
        if (!changes.empty()) pending.push_back({style, from_costing, std::move(changes)});
    }
    auto costing_warning = [](const std::string& style, const std::string& error) {
        append_bom_debug_log("bulk-fabric production sync costing warning style=" + style + " error=" + error);
    };
    // `later`: the styles whose costing forms follow together after the request.
    auto stored_style = [&](const Pending& entry, Record stored, std::vector<std::pair<std::string, Json>>* later) {
        if (!stored.is_object() || stored.empty()) return;
        ++result.synced_styles;
        Json versions = stored.value("consumption_versions", Json::array());
        result.records.push_back(std::move(stored));
        if (entry.from_costing) return;
        if (later) {
            later->emplace_back(entry.style, std::move(versions));
            return;
        }
        if (!inputs.costing_sync) return;
        try {
            inputs.costing_sync(entry.style, versions);
        } catch (const std::exception& error) {
            costing_warning(entry.style, error.what());
        }
    };
    for (std::size_t at = 0; at < pending.size(); at += PRODUCTION_SYNC_BATCH_STYLES) {
        std::size_t end = std::min(pending.size(), at + PRODUCTION_SYNC_BATCH_STYLES);
        if (!inputs.send_batch) {
            for (std::size_t i = at; i < end; ++i)
                stored_style(pending[i], inputs.send(pending[i].style, pending[i].changes), nullptr);
            continue;
        }
        Json styles = Json::array();
        for (std::size_t i = at; i < end; ++i)
            styles.push_back(Json{{"style_code", pending[i].style}, {"changes", pending[i].changes}});
        std::map<std::string, data::ConsumptionChangesOutcome> outcomes;
        for (auto& outcome : inputs.send_batch(styles)) outcomes[outcome.style_code] = std::move(outcome);
        std::string conflict;
        std::vector<std::pair<std::string, Json>> forms;
        for (std::size_t i = at; i < end; ++i) {
            auto it = outcomes.find(pending[i].style);
            if (it == outcomes.end()) continue;
            if (!it->second.conflict.empty() && conflict.empty()) conflict = pending[i].style + ": " + it->second.conflict;
            stored_style(pending[i], std::move(it->second.stored), inputs.costing_sync_batch ? &forms : nullptr);
        }
        // The stored styles' costing forms follow in one request, even when another style met a conflict.
        if (!forms.empty()) {
            try {
                std::vector<std::string> refusals = inputs.costing_sync_batch(forms);
                for (std::size_t i = 0; i < forms.size() && i < refusals.size(); ++i)
                    if (!refusals[i].empty()) costing_warning(forms[i].first, refusals[i]);
            } catch (const std::exception& error) {
                for (const auto& form : forms) costing_warning(form.first, error.what());
            }
        }
        // Another user's edit ends the sync as a failed save would; the styles stored stay.
        if (!conflict.empty()) throw AppError(conflict);
    }
    return result;
}

ProductionSyncInputs bulk_fabric_production_inputs(const data::DataContext& ctx,
                                                   std::shared_ptr<const std::vector<Record>> library) {
    ProductionSyncInputs inputs;
    inputs.ctx = &ctx;
    inputs.library = std::move(library);
    auto forms = std::make_shared<costing::CostingFormCache>();
    inputs.costing_source = [&ctx, forms](const std::string& style) {
        return costing::costing_forms_list_approved_materials(
            costing::get_costing_form_records_for_style(ctx, *forms, Json(style)));
    };
    inputs.send = [&ctx](const std::string& style, const Json& changes) {
        return data::save_tech_pack_consumption_changes_to_source(ctx, Json(style), changes);
    };
    inputs.send_batch = [&ctx](const Json& styles) {
        return data::save_tech_pack_consumption_changes_batch_to_source(ctx, styles);
    };
    // One sync context for the run: the forms are read once and stay cached.
    auto sync = std::make_shared<costing::CostingSyncContext>(ctx, forms.get());
    inputs.costing_sync = [sync, forms](const std::string& style, const Json& versions) {
        costing::sync_costing_form_materials_from_consumption(*sync, Json(style), versions);
    };
    inputs.costing_sync_batch = [sync, forms](const std::vector<std::pair<std::string, Json>>& styles) {
        std::vector<std::string> refusals;
        for (const auto& result : costing::sync_costing_form_materials_from_consumption_batch(*sync, styles))
            refusals.push_back(result.stored.empty() && result.refusal.empty() ? std::string("The form was not stored.")
                                                                               : result.refusal);
        return refusals;
    };
    return inputs;
}

}  // namespace moravel::domain::bom
