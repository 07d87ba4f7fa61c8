#include "data/admin/history_source.h"

#include "core/errors.h"
#include "core/text.h"
#include "net/operations_common.h"
#include "net/operations_history.h"

namespace moravel::data::admin {

HistoryPage load_history_page(const data::DataContext& ctx, const domain::HistoryFilters& filters,
                              const std::string& cursor, const PermissionChecks& /*checks*/,
                              const data::TextLookup& texts, int limit) {
    // The server keeps the rows to the scopes the signed-in user may see.
    domain::HistoryFilterCheck check = domain::check_history_filters(filters);
    if (!check.ok) throw AppError(check.message);
    HistoryPage page;
    using namespace net::operation_detail;
    // The reply's text goes straight into the page's rows; a reply in
    // another form is read as JSON first.
    std::optional<Record> reply = net::get_entity_history_reply(
        ctx.record_server(), with_query("/api/entity-history", domain::history_query_fields(filters, check, cursor, limit)),
        [&](std::string_view text) {
            auto read = domain::history_rows_page_from_text(text, texts);
            if (!read) return false;
            page.rows = std::move(read->rows);
            page.next_cursor = std::move(read->next_cursor);
            return true;
        });
    if (!reply) return page;
    auto next = reply->find("next_cursor");
    if (next != reply->end() && next->is_string() && !next->get<std::string>().empty())
        page.next_cursor = next->get<std::string>();
    auto items = reply->find("items");
    if (items != reply->end() && items->is_array())
        page.rows = domain::HistoryRows::from_view(data::entity_history_rows_for_view(std::move(*items), texts));
    return page;
}

}  // namespace moravel::data::admin
