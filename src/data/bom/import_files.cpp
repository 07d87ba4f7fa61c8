#include "data/bom/import_files.h"

#include "core/folder_files.h"
#include "core/hand_on.h"
#include "core/stop_flag.h"
#include "core/task_runner.h"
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
#include "net/operations_bom.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <set>
#include <typeinfo>

namespace moravel::data::bom {

namespace {

using BatchSource = std::function<std::optional<std::span<const Record>>()>;

// The batches `next_batch` gives, in order, through the upsert; the replies in
// the items' order. With a runner one helper writes each batch's request, one
// sends them (each once the one before is answered) and one reads the answers
// back, so that the client's own work is done while a batch is on the server.
std::vector<Record> upsert_in_batches(const data::DataContext& ctx, std::string_view origin,
                                      const BatchSource& next_batch, const Json& options,
                                      const std::function<void(const std::vector<Record>&)>& after_batch,
                                      TaskRunner* runner) {
    // The server writes the audit rows of each batch for the signed-in user.
    const net::ServerSettings settings = ctx.record_server();
    std::vector<Record> replies;
    auto read_back = [&](std::span<const Record> batch, Record answer) {
        std::vector<Record> answered = net::bom_items_upsert_replies(std::move(answer), batch);
        if (after_batch) after_batch(answered);
        for (auto& reply : answered) replies.push_back(std::move(reply));
    };
    if (!runner) {
        while (auto batch = next_batch())
            read_back(*batch, net::send_bom_items_upsert(settings, net::bom_items_upsert_request(origin, *batch, options)));
        return replies;
    }
    struct Written {
        std::span<const Record> batch;
        std::string request;
    };
    HandOn<Written> written;
    std::atomic<bool> failed{false};  // a failed batch stops the run: nothing more goes out
    const std::atomic<bool>* stop = thread_stop_flag();
    // The next batch is built while one is on the server. Each batch is read
    // back before the next goes out, so nothing is sent after a batch whose
    // answer could not be taken. The caller takes index 0 first, so with no
    // free worker the two run one after the other.
    runner->for_each_index(2, [&](std::size_t index) {
        StopFlagScope scope(stop);
        if (index == 0) {
            auto closed = written.closer();
            while (!failed)
                if (auto batch = next_batch())
                    written.put({*batch, net::bom_items_upsert_request(origin, *batch, options)});
                else
                    break;
            return;
        }
        try {
            while (auto sent = written.take())
                if (!failed) read_back(sent->batch, net::send_bom_items_upsert(settings, std::move(sent->request)));
        } catch (...) {
            failed = true;
            throw;
        }
    });
    return replies;
}

}  // namespace

std::vector<Record> upsert_bom_import_items(const data::DataContext& ctx, std::string_view origin,
                                            const std::vector<Record>& items, const Json& options,
                                            const std::function<void(const std::vector<Record>&)>& after_batch,
                                            const Record& /*actor*/) {
    std::size_t at = 0;
    auto next_batch = [&]() -> std::optional<std::span<const Record>> {
        if (at >= items.size()) return std::nullopt;
        const std::size_t from = at;
        at = std::min(items.size(), at + domain::bom::BOM_IMPORT_BATCH_ITEMS);
        return std::span<const Record>(items).subspan(from, at - from);
    };
    return upsert_in_batches(ctx, origin, next_batch, options, after_batch, nullptr);
}

std::vector<Record> upsert_bom_import_items_as_built(const data::DataContext& ctx, std::string_view origin,
                                                     std::vector<Record>& items, const BomImportItemSource& next,
                                                     TaskRunner* runner, const Json& options,
                                                     const std::function<void(const std::vector<Record>&)>& after_batch,
                                                     const Record& /*actor*/) {
    // Each batch built into a list of its own, which stays where it is while it is sent and read back.
    std::deque<std::vector<Record>> built;
    bool left = true;
    auto next_batch = [&]() -> std::optional<std::span<const Record>> {
        if (!left) return std::nullopt;
        std::vector<Record>& batch = built.emplace_back();
        next(batch, domain::bom::BOM_IMPORT_BATCH_ITEMS);
        left = batch.size() >= domain::bom::BOM_IMPORT_BATCH_ITEMS;
        if (batch.empty()) return std::nullopt;
        return std::span<const Record>(batch);
    };
    std::vector<Record> replies = upsert_in_batches(ctx, origin, next_batch, options, after_batch, runner);
    for (auto& batch : built)
        for (auto& item : batch) items.push_back(std::move(item));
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
