/*
 * Stores BOM items through the server's upsert and, for several styles at once, builds those items
 * from their Tech Pack rows. The records of all styles travel in one request, and a parallel list
 * of style indexes leads each reply back to its style. Outcomes are written into the styles passed
 * in, as stored items, a failure text or both.
 */
#include "data/bom/generation.h"

#include "core/change_summary.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/bom/origins.h"
#include "domain/bom/record.h"
#include "domain/bom/units.h"
#include "net/operations_bom.h"

#include <algorithm>
#include <map>
#include <set>

namespace moravel::data::bom {

// An empty list gives no replies and makes no request.
std::vector<Record> upsert_bom_items_to_source(const data::DataContext& ctx, std::string_view origin,
                                               const std::vector<Record>& items, const Json& options,
                                               const Record& /*actor*/) {
    if (items.empty()) return {};
    // The server writes the audit rows of the batch for the signed-in user.
    return net::upsert_bom_items(ctx.record_server(), origin, items, options);
}

void generate_bom_items_for_styles(const data::DataContext& ctx, std::vector<domain::bom::StyleGeneration>& styles,
                                   const domain::techpack::ThumbnailLookup& lookup, const std::string& now,
                                   const Record& actor) {
    std::vector<Record> batch;
    // Runs in step with the batch: two records for style 0, none for style 1 and one for style 2
    // give 0, 0, 2.
    std::vector<std::size_t> owner;  // the style of each batch entry
    for (std::size_t s = 0; s < styles.size(); ++s) {
        domain::bom::StyleGeneration& style = styles[s];
        domain::bom::append_bom_debug_log("generate-from-tech-pack start style=" + style.style_code);
        std::vector<Record> records;
        // A style without a row keeps an empty list and so ends with the same failure as a row
        // that yields no items.
        if (style.row) records = domain::bom::build_bom_items_from_tech_pack_row(*style.row, lookup, now);
        if (records.empty()) {
            domain::bom::append_bom_debug_log("generate-from-tech-pack no-bom style=" + style.style_code);
            style.failure = style.style_code + ": no BOM item found in Tech Pack.";
            continue;
        }
        for (auto& record : records) {
            batch.push_back(std::move(record));
            owner.push_back(s);
        }
    }
    if (batch.empty()) return;
    std::vector<Record> replies;
    try {
        replies = upsert_bom_items_to_source(ctx, "tech_pack", batch, Json::object(), actor);
    } catch (const std::exception& error) {
        domain::bom::append_bom_debug_log(std::string("generate-from-tech-pack error=") + error.what());
        // The set names each style once however many records it has. Styles that had no records
        // are not in it and keep their own message.
        for (std::size_t index : std::set<std::size_t>(owner.begin(), owner.end()))
            styles[index].failure = styles[index].style_code + ": " + error.what();
        return;
    }
    for (std::size_t i = 0; i < replies.size() && i < owner.size(); ++i) {
        domain::bom::StyleGeneration& style = styles[owner[i]];
        const Record& reply = replies[i];
        Json item = reply.value("item", Json::object());
        if (record_trimmed(reply, "result") == "refused" || !item.is_object() || item.empty()) {
            std::string line = style.style_code + ": " + record_trimmed(batch[i], "item_code") + ": " +
                               record_trimmed(reply, "detail");
            // The first refusal of a style is kept and later ones are dropped, while its accepted
            // items are still collected.
            style.failure = style.failure.empty() ? line : style.failure;
            continue;
        }
        style.items.push_back(Record(item));
    }
    // A style with some items refused still counts as done; one with a failure and no items gets
    // no such log line.
    for (const auto& style : styles)
        if (style.failure.empty() || !style.items.empty())
            domain::bom::append_bom_debug_log("generate-from-tech-pack done style=" + style.style_code +
                                              " generated=" + std::to_string(style.items.size()));
}

}  // namespace moravel::data::bom
