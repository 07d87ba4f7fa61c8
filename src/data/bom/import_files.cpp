#include "data/bom/import_files.h"

#include "core/folder_files.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/costing_form_source.h"
#include "domain/bom/bulk_fabric.h"
#include "domain/bom/generation.h"
#include "data/bom/generation.h"
#include "domain/bom/record.h"
#include "domain/costing/form_record.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <typeinfo>

namespace moravel::data::bom {

std::vector<Record> upsert_bom_import_items(const data::DataContext& ctx, std::string_view origin,
                                            const std::vector<Record>& items, const Json& options,
                                            const std::function<void(const std::vector<Record>&)>& after_batch,
                                            const Record& actor) {
    // Items of one batch go as they are, not copied into a batch first.
    if (items.size() <= domain::bom::BOM_IMPORT_BATCH_ITEMS) {
        std::vector<Record> replies = upsert_bom_items_to_source(ctx, origin, items, options, actor);
        if (after_batch && !items.empty()) after_batch(replies);
        return replies;
    }
    std::vector<Record> replies;
    for (std::size_t at = 0; at < items.size(); at += domain::bom::BOM_IMPORT_BATCH_ITEMS) {
        std::size_t end = std::min(items.size(), at + domain::bom::BOM_IMPORT_BATCH_ITEMS);
        std::vector<Record> batch(items.begin() + static_cast<std::ptrdiff_t>(at),
                                  items.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<Record> answered = upsert_bom_items_to_source(ctx, origin, batch, options, actor);
        if (after_batch) after_batch(answered);
        for (auto& reply : answered) replies.push_back(std::move(reply));
    }
    return replies;
}

int sync_costing_form_prices_after_bom_batch(const data::DataContext& ctx, const std::vector<Record>& replies,
                                             domain::bom::BomImportFormCodes* codes) {
    int changed = 0;
    domain::bom::BomImportFormCodes own;
    auto& holders = (codes ? *codes : own).holders;
    for (const auto& reply : replies) {
        // An unchanged item left the forms as they were: a price set there since stays.
        if (record_trimmed(reply, "result") != "stored") continue;
        Json item = reply.value("item", Json::object());
        if (!item.is_object()) continue;
        std::string code = record_trimmed(item, "item_code");
        std::string price = record_trimmed(item, "standard_price");
        std::string currency = to_upper_text(record_trimmed(item, "currency"));
        if (code.empty() || (price.empty() && currency.empty())) continue;
        try {
            if (!holders) {
                holders.emplace();
                for (const auto& form : data::read_costing_forms_from_source(ctx).forms) {
                    std::string style = normalize_style_identifier(form.value("style_code", Json()));
                    Json lines = form.value("material_lines", Json::array());
                    if (style.empty() || !lines.is_array()) continue;
                    for (const auto& line : lines)
                        if (line.is_object())
                            if (std::string held = record_trimmed(line, "item_code"); !held.empty())
                                (*holders)[held].insert(style);
                }
            }
            auto held = holders->find(code);
            if (held == holders->end()) continue;
            // An item without styles covers every style.
            std::vector<std::string> styles;
            std::vector<std::string> covered = domain::bom::bulk_fabric_style_tokens(record_text(item, "style_code"));
            for (const auto& style : held->second)
                if (covered.empty() || std::find(covered.begin(), covered.end(), style) != covered.end())
                    styles.push_back(style);
            if (styles.empty()) continue;
            Json fields = Json::object();
            if (!price.empty()) fields["price"] = price;
            if (!currency.empty()) fields["currency"] = currency;
            int count = data::set_costing_form_line_fields_in_source(
                            ctx, styles, {"material_lines"}, Json{{"item_code", code}}, fields,
                            domain::costing::_costing_form_now_text(), domain::costing::costing_form_record_shape())
                            .changed_lines;
            if (count > 0)
                domain::bom::append_bom_debug_log("save api sync-costing-form-price count=" + std::to_string(count));
            changed += count;
        } catch (const std::exception& error) {
            domain::bom::append_bom_debug_log(std::string("save api sync-costing-form-price warning=") + error.what());
        }
    }
    return changed;
}

}  // namespace moravel::data::bom
