#include "data/admin/history_source.h"

#include "core/errors.h"
#include "core/text.h"
#include "net/operations_common.h"
#include "net/operations_history.h"
#include "store/entity_history.h"

namespace moravel::data::admin {

HistoryPage load_history_page(const data::DataContext& ctx, const domain::HistoryFilters& filters,
                              const std::string& cursor, const PermissionChecks& checks, const data::TextLookup& texts,
                              int limit) {
    domain::HistoryFilterCheck check = domain::check_history_filters(filters);
    if (!check.ok) throw AppError(check.message);
    std::vector<Record> rows;
    HistoryPage page;
    if (ctx.should_use_server_data_source()) {
        using namespace net::operation_detail;
        // The reply's text goes straight into the page's rows; a reply in
        // another form is read as JSON first.
        std::optional<Record> reply = net::get_entity_history_reply(
            ctx.server_settings(),
            with_query("/api/entity-history", domain::history_query_fields(filters, check, cursor, limit)),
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
    } else {
        store::EntityHistoryQuery query;
        std::vector<std::string> scopes;
        for (std::string_view scope : domain::HISTORY_SCOPES)
            if (checks.is_module_permitted(scope)) scopes.emplace_back(scope);
        query.scopes = std::move(scopes);
        query.scope = trim(filters.scope);
        query.user = filters.user;
        query.keyword = filters.keyword;
        query.from_day = check.from_day;
        query.to_day = check.to_day;
        if (!trim(cursor).empty()) {
            try {
                query.before_id = std::stoll(trim(cursor));
            } catch (const std::exception&) {
                throw AppError("The page cursor is not a number.");
            }
        }
        query.limit = limit;
        rows = store::query_entity_history_rows(ctx.db_path(), query);
        if (static_cast<int>(rows.size()) >= limit && !rows.empty())
            page.next_cursor = std::to_string(rows.back().value("id", Json(0)).get<std::int64_t>());
    }
    Json stored = Json::array();
    for (auto& row : rows) stored.push_back(std::move(row));
    page.rows = domain::HistoryRows::from_view(data::entity_history_rows_for_view(stored, texts));
    return page;
}

}  // namespace moravel::data::admin
