// Audit rows appended one at a time, read in pages, and the latest editor of
// every record as a query over them.
#include "core/text.h"
#include "core/whole_number.h"
#include "domain/admin/history_filters.h"
#include "server/routes.h"
#include "store/entity_history.h"

#include <httplib.h>
#include <algorithm>

namespace moravel::server {

namespace {

constexpr std::int64_t HISTORY_PAGE_ROWS = domain::HISTORY_PAGE_ROWS;
constexpr std::int64_t MAX_HISTORY_PAGE_ROWS = 2000;

std::optional<std::int64_t> history_query_number(const ApiRequest& request, const char* name) {
    std::string text = trim(request.query(name));
    if (text.empty()) return std::nullopt;
    auto value = parse_whole_number(Json(text));
    if (!value) throw HttpError(400, std::string(name) + " must be a whole number.");
    return *value;
}

}  // namespace

void register_history_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    // Every signed-in user records the changes they save; the row names the
    // session's own account, whatever the body says.
    router.post("/api/entity-history", "/api/entity-history", Guard::Session, [db](ApiRequest& request) {
        Record row = body_object(request.body, "row");
        if (row.empty()) throw HttpError(400, "row is required.");
        std::string name = request.user ? record_trimmed(*request.user, "display_name") : std::string();
        row["user_email"] = request.user_email();
        row["user_display_name"] = name.empty() ? request.user_email() : name;
        return Json{{"item", store::append_entity_history_row(db, row)}};
    });
    // Read in pages with the filters applied here; the reader needs the History
    // module and sees only rows of the modules they may open.
    router.get_raw("/api/entity-history", "/api/entity-history", Guard::SessionWithStatement,
                   [db](ApiRequest& request, httplib::Response& res) {
        require_action(request, db, "module.history");
        std::int64_t limit = std::clamp<std::int64_t>(
            history_query_number(request, "limit").value_or(HISTORY_PAGE_ROWS), 1, MAX_HISTORY_PAGE_ROWS);
        domain::HistoryFilters filters{trim(request.query("scope")), trim(request.query("user")),
                                       trim(request.query("keyword")), trim(request.query("from")),
                                       trim(request.query("to"))};
        auto check = domain::check_history_filters(filters);
        if (!check.ok) throw HttpError(400, check.message);
        store::EntityHistoryQuery query;
        if (request.user_role() != "admin") {
            // A chosen module needs only its own right: the others' would not change the rows.
            std::vector<std::string> scopes;
            for (std::string_view scope : domain::HISTORY_SCOPES)
                if ((filters.scope.empty() || filters.scope == scope) &&
                    allows_action(request, db, {"module." + std::string(scope)}))
                    scopes.emplace_back(scope);
            query.scopes = std::move(scopes);
        }
        query.scope = filters.scope;
        query.user = filters.user;
        query.keyword = filters.keyword;
        query.from_day = check.from_day;
        query.to_day = check.to_day;
        query.before_id = history_query_number(request, "cursor");
        query.limit = limit;
        // The rows come as the reply's text, written into it where they stand:
        // a page is not built as records only to be written out again, nor copied.
        auto page = store::query_entity_history_page(db, query, LIST_PAGE_BYTES, "{\"items\":");
        std::string reply = std::move(page.items_json);
        reply += ",\"next_cursor\":";
        reply += page.more && page.count ? "\"" + std::to_string(page.last_id) + "\"" : std::string("null");
        reply += "}";
        res.status = 200;
        res.set_content(std::move(reply), "application/json; charset=utf-8");
    });
    router.get("/api/entity-history/latest-users", "/api/entity-history/latest-users", Guard::Session,
               [db](ApiRequest& request) {
                   // A module's load asks for its own scope's records only.
                   return page_reply(store::list_entity_latest_users_page(db, page_cursor_number(request),
                                                                          LIST_PAGE_BYTES, LIST_PAGE_ROWS,
                                                                          trim(request.query("scope"))));
               });
}

}  // namespace moravel::server
