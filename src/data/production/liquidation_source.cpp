#include "data/production/liquidation_source.h"

#include "core/text.h"
#include "data/production/materials_source.h"
#include "data/production/order_store.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/production/builtin_templates.h"
#include "domain/production/detail_save.h"
#include "domain/production/list_view.h"
#include "domain/production/overlays.h"
#include "net/operations_common.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

namespace moravel::data::production {

namespace dp = domain::production;

namespace {

using namespace net::operation_detail;

std::string liq_source_text(const Json& row, const char* key) {
    return row.is_object() ? trim(json_text(row.value(key, Json()))) : std::string();
}

// The purchase order an order was built from, when it names one by number.
std::optional<std::int64_t> liq_source_order_id(const Record& order) {
    const std::string source = liq_source_text(order, "source_order_id");
    if (source.empty() || source.size() >= 19 ||
        !std::all_of(source.begin(), source.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(source);
}

// The lines of many purchase orders in one request, by id; an order the
// server does not know is left out. Empty when the server cannot answer
// (one that has not this read): each order is then read on its own.
std::map<std::int64_t, Json> liq_purchase_order_lines(const DataContext& ctx, const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, Json> lines;
    if (ids.empty()) return lines;
    try {
        Record reply = post(ctx.record_server(), "/api/production/orders/lines", Json{{"ids", ids}});
        auto items = reply.find("items");
        if (items == reply.end() || !items->is_object()) return lines;
        for (auto& [id, list] : items->items())
            if (list.is_array()) lines.emplace(std::stoll(id), std::move(list));
    } catch (const std::exception&) {
        lines.clear();
    }
    return lines;
}

}  // namespace

dp::LiquidationStyleInputs load_production_liquidation_inputs(const DataContext& ctx, const std::vector<Record>& orders,
                                                              const Snapshot& po_orders) {
    dp::LiquidationStyleInputs inputs;
    if (orders.empty()) return inputs;
    ProductionMaterialRead read = load_production_material_inputs(ctx, orders.front(), po_orders);
    if (!read.notes.empty() && (read.tech_pack.empty() || !read.tech_pack.is_object()))
        throw std::runtime_error(read.notes.front());
    inputs.tech_pack = read.tech_pack;
    inputs.notes = read.notes;
    inputs.po_line_items[liq_source_text(orders.front(), "record_id")] = read.inputs.po_line_items;
    inputs.shared = std::move(read.inputs);
    inputs.shared.po_line_items.clear();
    // The other orders' lines in one request; an order it does not answer
    // for is read as before, on its own.
    std::vector<std::int64_t> wanted;
    for (std::size_t i = 1; i < orders.size(); ++i)
        if (auto source = liq_source_order_id(orders[i])) wanted.push_back(*source);
    const std::map<std::int64_t, Json> lines = liq_purchase_order_lines(ctx, wanted);
    for (std::size_t i = 1; i < orders.size(); ++i) {
        const std::string id = liq_source_text(orders[i], "record_id");
        if (inputs.po_line_items.count(id)) continue;
        if (auto source = liq_source_order_id(orders[i])) {
            if (auto found = lines.find(*source); found != lines.end()) {
                inputs.po_line_items[id] = dp::production_detail_line_items(orders[i], found->second);
                continue;
            }
        }
        try {
            inputs.po_line_items[id] = get_production_po_detail_line_items(ctx, orders[i], po_orders);
        } catch (const std::exception& error) {
            inputs.notes.push_back(error.what());
        }
    }
    return inputs;
}

LiquidationTemplate load_production_liquidation_template(const DataContext& ctx, const std::filesystem::path& data_dir,
                                                         const std::filesystem::path& templates_dir,
                                                         const TextCatalog& texts) {
    LiquidationTemplate out;
    ProductionTemplateFound found;
    try {
        found = ensure_production_template_asset(ctx, dp::ProductionTemplateKind::liquidation, data_dir, templates_dir, texts);
        out.note = found.note;
        docs::Workbook workbook = docs::read_xlsx(found.path);
        if (workbook.sheets.empty()) throw std::runtime_error(texts.t("production_template_reason_unusable"));
        out.sheet = std::move(workbook.sheets.front());
        return out;
    } catch (const std::exception& error) {
        // The file in the templates folder itself is damaged: the program's own.
        (void)error;
        if (out.note.empty())
            out.note = texts.t("production_template_builtin_used",
                               {{"template", found.path.string()}, {"reason", texts.t("production_template_reason_unusable")}});
    }
    docs::Workbook builtin = dp::build_builtin_liquidation_template();
    out.sheet = std::move(builtin.sheets.front());
    return out;
}

LiquidationSaved save_production_liquidation(const DataContext& ctx, std::vector<LiquidationOrderSave> orders,
                                             const std::vector<Record>& siblings) {
    LiquidationSaved saved;
    // Objects are built with their room taken at once: a growing object
    // copies the values it holds (its keys are constant), not moves them.
    Json::array_t items;
    items.reserve(orders.size());
    std::vector<LiquidationOrderSave*> sent;
    for (auto& one : orders) {
        if (one.edits.empty()) continue;
        // The server names the five fields itself.
        Json::array_t cells;
        cells.reserve(one.edits.cells.size());
        for (const auto& cell : one.edits.cells) {
            Json::object_t wire;
            wire.reserve(3);
            wire.emplace_back("path", cell.path);
            wire.emplace_back("base", cell.base);
            wire.emplace_back("value", cell.value);
            cells.emplace_back(std::move(wire));
        }
        Json::object_t item;
        item.reserve(3);
        item.emplace_back("record_id", liq_source_text(one.order, "record_id"));
        item.emplace_back("order", dp::production_liquidation_save_order(one.order));
        item.emplace_back("cells", std::move(cells));
        items.emplace_back(std::move(item));
        sent.push_back(&one);
    }
    if (items.empty()) return saved;
    // The server takes only a sibling's identity.
    Json::array_t identity;
    identity.reserve(siblings.size());
    for (const auto& sibling : siblings) {
        Record kept = Record{{"record_id", liq_source_text(sibling, "record_id")}};
        for (const auto& key : dp::PRODUCTION_OVERLAY_IDENTITY_KEYS())
            if (const std::string text = liq_source_text(sibling, key.c_str()); !text.empty()) kept[key] = text;
        identity.emplace_back(std::move(kept));
    }
    Json::object_t fields;
    fields.reserve(3);
    fields.emplace_back("items", std::move(items));
    fields.emplace_back("siblings", std::move(identity));
    // Each stored overlay without what this client sent (see below).
    fields.emplace_back("reply", "changes");
    const Json payload(std::move(fields));
    Record reply = post(ctx.record_server(), "/api/production/liquidation/save", payload);
    // The answer is the stored overlays: each laid over the order this client holds.
    // A server that knows the short answer says so; an older one answers whole overlays.
    const bool unsent = liq_source_text(reply, "reply") == "changes";
    std::map<std::string, Json*> overlays;
    const auto items_back = reply.find("items");
    if (items_back != reply.end() && items_back->is_array())
        for (auto& overlay : *items_back)
            if (overlay.is_object()) overlays[liq_source_text(overlay, "record_id")] = &overlay;
    for (LiquidationOrderSave* one : sent) {
        auto found = overlays.find(liq_source_text(one->order, "record_id"));
        if (found == overlays.end()) continue;
        if (unsent) dp::production_liquidation_fill_sent(*found->second, one->edits);
        saved.orders.push_back(
            dp::production_liquidation_order_after_save(std::move(one->order), *found->second, one->edits));
    }
    if (auto siblings_back = reply.find("siblings"); siblings_back != reply.end() && siblings_back->is_array())
        for (auto& sibling : *siblings_back)
            if (sibling.is_object()) saved.siblings.push_back(std::move(sibling));
    return saved;
}

}  // namespace moravel::data::production
