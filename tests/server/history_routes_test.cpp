// The audit rows as the History page reads them: filtered and paged on the
// server, for readers of the History module, without rows of modules the
// reader may not open.
#include "server_fixture.h"

#include "core/permissions.h"
#include "store/entity_history.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// The parse runs with exceptions off, so a body that is not JSON comes back as a discarded value
// instead of throwing out of the test. The result must hold a response, since it is dereferenced
// unchecked.
Json history_reply(const httplib::Result& res) { return Json::parse(res->body, nullptr, false); }

// Rows go straight into the store under db_path_ and are read back over HTTP with the token of a
// seeded session, so a test controls who wrote a row and when, and still exercises the route's own
// filtering and access rules. The suite is parameterised, and postgres() tells a test which
// database it is running on.
class HistoryRoutes : public ServerTest {
protected:
    // A user who may open exactly the given modules.
    std::string user_opening(const std::string& email, std::initializer_list<const char*> modules) {
        std::string token = seed_session(email, "user");
        Json opened = Json::object();
        // Each editable module is first written as an explicit false, so a module the caller
        // leaves out is recorded as closed. The next loop then turns on the named ones.
        for (auto key : EDITABLE_MODULE_KEYS) opened[std::string(key)] = false;
        for (const char* key : modules) opened[key] = true;
        // The settings are loaded, changed and saved as a whole, so a second call in the same test
        // adds its user beside the first. The override is keyed by the same e-mail as the session,
        // which ties the token to these modules.
        Json settings = store::load_permission_settings_from_db(db_path_);
        settings["user_overrides"][email] = Json{{"role_hint", "user"}, {"modules", opened}};
        store::save_permission_settings_to_db(db_path_, settings);
        return token;
    }
    // The key doubles as the label and is what keys_of gives back, so tests tell rows apart by it.
    // Times are passed as text, which lets a test put a row on the last second of a day or give
    // many rows the same moment.
    void add_row(const std::string& scope, const std::string& key, const std::string& user, const std::string& email,
                 const std::string& changed_at, const std::string& summary, Json details = Json::array()) {
        store::append_entity_history_row(db_path_, Record{{"scope", scope},
                                                          {"entity_key", key},
                                                          {"entity_label", key},
                                                          {"action", "update"},
                                                          {"user_email", email},
                                                          {"user_display_name", user},
                                                          {"changed_at", changed_at},
                                                          {"summary", summary},
                                                          {"details", details}});
    }
    // The query must already be percent-encoded. Keys come back in reply order, so comparing them
    // checks the sorting as well as the filter. A refused request also gives an empty list, so a
    // caller that must tell the two apart passes status.
    std::vector<std::string> keys_of(const std::string& query, const std::string& token, int* status = nullptr) {
        auto res = client().Get("/api/entity-history?" + query, auth(token));
        // Set before the early return, so that a refusal's code still reaches the caller.
        if (status) *status = res->status;
        std::vector<std::string> keys;
        if (res->status != 200) return keys;
        // The reply is kept in a variable because looping over a member of a temporary would leave
        // the loop reading a destroyed object.
        const Json reply = history_reply(res);
        for (const auto& row : reply["items"]) keys.push_back(row["entity_key"].get<std::string>());
        return keys;
    }
    // The first page through the route, and the page the store reads itself
    // (each row as the route writes it), for comparing the two.
    std::pair<Json, Json> route_and_stored_page(const std::string& token) {
        auto res = client().Get("/api/entity-history?limit=50", auth(token));
        // ASSERT macros return void and cannot be used in a function with a result, so failures
        // here are only recorded. Callers therefore ask HasFailure before they use the pair.
        EXPECT_EQ(res->status, 200);
        Json reply = history_reply(res);
        EXPECT_FALSE(reply.is_discarded()) << res->body;
        store::EntityHistoryQuery all;
        all.limit = 50;
        Json stored = Json::array();
        // Each stored row is written to text and parsed again, so that both sides have been
        // through the same writing of strings. Comparing the raw record would differ wherever
        // writing changes a byte, as with text that is not UTF-8.
        for (const auto& row : store::query_entity_history_rows(db_path_, all))
            stored.push_back(Json::parse(dump_json(row)));
        return {std::move(reply), std::move(stored)};
    }
};

}  // namespace

// C2 is written at 23:59:59 and S1 one second later, at midnight. A bound of to=2026-03-03 must
// therefore keep C2 and drop S1, and from=2026-03-03 must keep both.
TEST_P(HistoryRoutes, FiltersRunOnTheServer) {
    std::string admin = seed_session("boss@x.com", "admin");
    add_row("costing", "C1", "Lan Tran", "lan@x.com", "2026-03-01 08:00:00", "Price 5.20");
    add_row("bom", "B1", "Minh Le", "minh@x.com", "2026-03-02 09:00:00", "Fabric changed",
            Json::array({"Zipper: YKK 5 -> YKK 8"}));
    add_row("costing", "C2", "Minh Le", "minh@x.com", "2026-03-03 23:59:59", "100% cotton");
    add_row("samples", "S1", "Hoa", "hoa@x.com", "2026-03-04 00:00:00", "Sent to buyer");
    // The status defaults to 200, so only the refused cases spell one out. As a LIKE wildcard an
    // underscore would match any character and so every row; none of the texts seeded here holds
    // one, so the right answer is an empty list.
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> keys;
        int status = 200;
    } cases[] = {
        {"all, newest first", "", {"S1", "C2", "B1", "C1"}},
        {"scope", "scope=costing", {"C2", "C1"}},
        {"user by name, any case", "user=MINH", {"C2", "B1"}},
        {"user by e-mail", "user=lan%40x", {"C1"}},
        {"keyword in a detail line", "keyword=ykk%208", {"B1"}},
        {"percent is plain text", "keyword=100%25", {"C2"}},
        {"underscore is plain text", "keyword=_", {}},
        {"from alone takes that day on", "from=2026-03-03", {"S1", "C2"}},
        {"to takes the whole day", "to=2026-03-03", {"C2", "B1", "C1"}},
        {"shown date form", "from=2-Mar-2026&to=3-Mar-2026", {"C2", "B1"}},
        {"from after to is said", "from=2026-03-04&to=2026-03-01", {}, 400},
        {"a bound that is no date is said", "from=soon", {}, 400},
        {"combined", "scope=costing&user=minh&from=2026-03-03&to=2026-03-03", {"C2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        // This call fills in status, so it has to come before the check below. The trace names the
        // failing case, since the cases share these two lines.
        EXPECT_EQ(keys_of(c.query, admin, &status), c.keys);
        EXPECT_EQ(status, c.status);
    }
}

// The two readers separate the two rules: one may open the modules but not History and is refused
// outright, the other may open History but not costing and gets a list without C1. The rows are an
// hour apart, so T1 before B1 is settled by time.
TEST_P(HistoryRoutes, ReadersSeeOnlyModulesTheyMayOpen) {
    add_row("costing", "C1", "Lan", "lan@x.com", "2026-03-01 08:00:00", "a");
    add_row("bom", "B1", "Lan", "lan@x.com", "2026-03-01 09:00:00", "b");
    add_row("tech_pack", "T1", "Lan", "lan@x.com", "2026-03-01 10:00:00", "c");
    std::string no_history = user_opening("n@x.com", {"costing", "bom"});
    std::string no_costing = user_opening("r@x.com", {"history", "bom", "tech_pack"});
    int status = 0;
    keys_of("", no_history, &status);
    EXPECT_EQ(status, 403);
    EXPECT_EQ(keys_of("", no_costing), (std::vector<std::string>{"T1", "B1"}));
    // Naming a scope narrows what the reader may open and does not widen it: C1 exists, yet it
    // stays hidden.
    EXPECT_EQ(keys_of("scope=costing", no_costing), std::vector<std::string>{});
    EXPECT_EQ(keys_of("scope=bom", no_costing), std::vector<std::string>{"B1"});
}

// The 450 rows share one changed_at, so time alone cannot say where a page ends. The cursor has to
// carry on correctly among rows of equal time.
TEST_P(HistoryRoutes, PagesOfTwoHundredFollowEachOther) {
    std::string admin = seed_session("boss@x.com", "admin");
    for (int i = 0; i < 450; ++i)
        add_row(i % 2 ? "costing" : "bom", "K" + std::to_string(i), "Lan", "lan@x.com", "2026-03-01 08:00:00", "s");
    std::set<std::string> seen;
    std::string cursor;
    std::vector<std::size_t> sizes;
    // Three pages are expected. The bound of five ends the loop if a cursor never runs out, and
    // the sizes checked below then show the surplus pages.
    for (int page = 0; page < 5; ++page) {
        auto res = client().Get("/api/entity-history?limit=200" + (cursor.empty() ? "" : "&cursor=" + cursor), auth(admin));
        ASSERT_EQ(res->status, 200);
        Json reply = history_reply(res);
        sizes.push_back(reply["items"].size());
        // insert reports false for a key already seen, which catches a row repeated on a later
        // page.
        for (const auto& row : reply["items"]) EXPECT_TRUE(seen.insert(row["entity_key"].get<std::string>()).second);
        if (reply["next_cursor"].is_null()) break;
        cursor = reply["next_cursor"].get<std::string>();
    }
    // 200 + 200 + 50 makes 450, and the 450 distinct keys below show that no row was lost between
    // pages.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(seen.size(), 450u);
}

// The same text is stored as display name, summary and first detail line, so plain columns and the
// JSON list are both tried with each awkward string, and the three can be compared with each other
// afterwards.
TEST_P(HistoryRoutes, ARowReadsAsTheStoredRecordWhateverItsTexts) {
    std::string admin = seed_session("boss@x.com", "admin");
    struct Case {
        const char* name;
        std::string text;
    } texts[] = {
        {"plain", "Price 5.20"},
        {"quotes and backslashes", "He said \"C:\\temp\\a.xlsx\""},
        {"control characters", std::string("tab\there, line\nnext, bell\x07, escape\x1b")},
        {"Vietnamese and wide characters", "Áo sơ mi – nút 🧵"},
        {"a slash and a solidus", "a/b </script>"},
    };
    for (const auto& c : texts)
        add_row("costing", c.name, c.text, "lan@x.com", "2026-03-01 08:00:00", c.text, Json::array({c.text, "x -> y"}));
    if (!postgres()) {
        // Bytes that are no UTF-8 reach the reader replaced, as any reply writes them.
        store::with_transaction(db_path_, [](store::Connection& conn) {
            // Plain SQL is used because add_row takes its details as JSON and always sets a label,
            // while this row needs a details text that is no list and a NULL label.
            conn.execute("INSERT INTO entity_history (history_id, scope, entity_key, entity_label, action, user_email, "
                         "user_display_name, changed_at, summary, details_json, listed) "
                         "VALUES ('h1', 'bom', 'bad bytes', NULL, 'update', 'a@x.com', ?, '2026-03-02', ?, ?, 1)",
                         {std::string("bad \xC3\x28 name"), std::string("cut \xE2\x82"), std::string("not a list")});
        });
    }
    auto [reply, expected] = route_and_stored_page(admin);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_EQ(reply["items"], expected);
    // The sixth row is the one with broken bytes, which is added on SQLite alone.
    EXPECT_EQ(reply["items"].size(), postgres() ? 5u : 6u);
    EXPECT_TRUE(reply["next_cursor"].is_null());
    for (const auto& row : reply["items"]) {
        if (row["entity_key"] == "bad bytes") {
            // C3 opens a two-byte sequence, but 28 is an ordinary opening bracket. The first byte
            // becomes the replacement character, EF BF BD in UTF-8, and the bracket stays.
            EXPECT_EQ(row["user_display_name"], "bad \xEF\xBF\xBD( name");
            EXPECT_EQ(row["details"], Json::array());
            EXPECT_TRUE(row["entity_label"].is_null());
            // This row's name and summary were given different texts, so the equalities below do
            // not hold for it.
            continue;
        }
        EXPECT_EQ(row["summary"], row["user_display_name"]);
        EXPECT_EQ(row["details"][0], row["summary"]);
    }
}

TEST_P(HistoryRoutes, TwentyClientsRecordAtOnceAndAThirdReadsThemAll) {
    std::string reader = seed_session("boss@x.com", "admin");
    std::vector<std::string> tokens;
    for (int i = 0; i < 20; ++i) tokens.push_back(seed_session("w" + std::to_string(i) + "@x.com", "moderate"));
    std::vector<std::thread> writers;
    // Sized before the threads start: each writer then sets its own element and the vector never
    // moves, so no lock is needed.
    std::vector<int> statuses(20, 0);
    for (int i = 0; i < 20; ++i)
        writers.emplace_back([&, i] {
            Json row = {{"scope", "costing"}, {"entity_key", "C" + std::to_string(i)}, {"action", "update"},
                        {"changed_at", "2026-03-01 08:00:00"}, {"summary", "s"}};
            auto res = post("/api/entity-history", {{"row", row}}, tokens[i]);
            // A request without a response is recorded as -1, so it shows up in the comparison
            // after the join instead of being dereferenced in the thread.
            statuses[i] = res ? res->status : -1;
        });
    // The statuses may be read only after every writer has finished.
    for (auto& w : writers) w.join();
    EXPECT_EQ(statuses, std::vector<int>(20, 200));
    auto keys = keys_of("scope=costing", reader);
    // The set drops repeats, so 20 means each writer's row is there. The request names no limit
    // and so relies on the default page holding at least twenty rows.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 20u);
}

// A reader held to some modules gets a page of a month or a keyword by the
// dates or the id order, not by reading and sorting every row of those modules.
// A stored list of detail lines goes out as it is when it reads as a list, and
// as an empty list when it does not, as the stored record reads it.
TEST_P(HistoryRoutes, StoredDetailTextsReadAsTheStoredRecord) {
    std::string admin = seed_session("boss@x.com", "admin");
    // The order matters: the check at the end goes by position, with the lists first. A list may
    // hold a number beside a string. The tab entry contains a real tab character, which JSON does
    // not allow unescaped inside a string, so it belongs with the broken ones.
    const char* stored[] = {
        "[\"a\",\"b\"]", " [ \"a\" , \"b\" ] ", "[]", "[ ]", "[\"say \\\"hi\\\"\"]", "[\"Áo\"]", "[1, \"a\"]",
        "[\"cut", "[\"a\",]", "[\"a\"] tail", "[\"a\" \"b\"]", "[\"tab\there\"]", "not a list", "{\"a\": 1}", "",
    };
    // No add_row has run in this test, so the store's own preparation is called before plain SQL
    // names the table.
    store::prepare_entity_history(db_path_);
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        for (std::size_t i = 0; i < std::size(stored); ++i)
            conn.execute("INSERT INTO entity_history (history_id, scope, entity_key, entity_label, action, user_email, "
                         "user_display_name, changed_at, summary, details_json, listed) "
                         "VALUES (?, 'bom', ?, 'L', 'update', 'a@x.com', 'A', '2026-03-02 08:00:00', 's', ?, 1)",
                         {"h" + std::to_string(i), "K" + std::to_string(i), std::string(stored[i])});
    });
    auto [reply, expected] = route_and_stored_page(admin);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(reply["items"].size(), std::size(stored));
    EXPECT_EQ(reply["items"], expected);
    for (const auto& row : reply["items"]) {
        const std::string key = row["entity_key"];
        // The key carries the position in the array, so the rows may come in any order. K9 gives
        // 9, the list with text after it, and must read as an empty list. The parse below runs for
        // the first seven alone, so it does not meet a broken text.
        const std::size_t i = std::stoul(key.substr(1));
        // The first seven read as lists.
        EXPECT_EQ(row["details"], i < 7 ? Json::parse(stored[i]) : Json::array()) << stored[i];
    }
}

// Both queries carry a set of permitted scopes but no single chosen one. The plan of the very
// statement the store builds is read as text and searched for the index name.
TEST_P(HistoryRoutes, AReaderOfSomeModulesIsNotSteeredOntoTheScopeIndex) {
    if (postgres()) GTEST_SKIP() << "the plan is SQLite's";
    add_row("costing", "C1", "Lan", "lan@x.com", "2026-03-02 08:00:00", "first");
    struct Case {
        const char* name;
        store::EntityHistoryQuery query;
    };
    std::vector<std::string> scopes{"costing", "bom", "tech_pack"};
    store::EntityHistoryQuery month, keyword;
    month.scopes = scopes;
    month.from_day = "2026-03-01";
    month.to_day = "2026-03-31";
    keyword.scopes = scopes;
    keyword.keyword = "zipper";
    for (const Case& c : std::vector<Case>{{"month", month}, {"keyword", keyword}}) {
        SCOPED_TRACE(c.name);
        auto [sql, params] = store::entity_history_query_sql(c.query);
        std::string plan;
        store::with_transaction(db_path_, store::Access::Read, [&](store::Connection& conn) {
            for (const auto& row : conn.execute("EXPLAIN QUERY PLAN " + sql, params).fetchall())
                plan += json_text(row["detail"]) + "\n";
        });
        EXPECT_EQ(plan.find("idx_entity_history_scope"), std::string::npos) << plan;
    }
}

// A chosen scope is read newest first through the scope index, also by a plan
// made once for any scope (PostgreSQL reuses such a plan after a few runs): a
// plan that walks the id order instead reads every row for a rare scope.
TEST_P(HistoryRoutes, AChosenScopeIsReadThroughTheScopeIndexWhateverThePlanIsMadeFor) {
    std::string reader = user_opening("r@x.com", {"history", "costing", "samples"});
    // The remainder is 7 for 7, 107 and 207, so samples has three rows among 300. Their times are
    // equal, so K207 coming first shows that ties go to the row added last.
    for (int i = 0; i < 300; ++i)
        add_row(i % 100 == 7 ? "samples" : "costing", "K" + std::to_string(i), "Lan", "lan@x.com",
                "2026-03-01 08:00:00", "s");
    EXPECT_EQ(keys_of("scope=samples", reader), (std::vector<std::string>{"K207", "K107", "K7"}));
    EXPECT_EQ(keys_of("scope=bom", reader), std::vector<std::string>{});
    store::EntityHistoryQuery query;
    query.scopes = std::vector<std::string>{"costing", "samples"};
    query.scope = "samples";
    auto [sql, params] = store::entity_history_query_sql(query);
    std::string plan;
    // The steps share one transaction because SET LOCAL lasts only until it ends, and the plan
    // must be made under those settings.
    store::with_transaction(db_path_, store::Access::Write, [&](store::Connection& conn) {
        if (!conn.is_postgres()) {
            for (const auto& row : conn.execute("EXPLAIN QUERY PLAN " + sql, params).fetchall())
                plan += json_text(row["detail"]) + "\n";
            return;
        }
        // Fresh statistics let the planner know how the rows are spread over the scopes.
        conn.execute("ANALYZE entity_history");
        // The plan made for any value, as a statement prepared once gets it; a
        // table this small is read whole unless the plain ways are closed.
        conn.execute("SET LOCAL plan_cache_mode = force_generic_plan");
        conn.execute("SET LOCAL enable_seqscan = off");
        conn.execute("PREPARE history_scope_probe AS " + sql);
        std::string values;
        // The parameters are written into the EXECUTE call as literals in their order: the text
        // samples becomes 'samples', the number 50 stays 50. Strings are not escaped, so a value
        // here must hold no single quote.
        for (const auto& value : params)
            values += (values.empty() ? "" : ", ") +
                      (value.is_string() ? "'" + value.get<std::string>() + "'" : value.dump());
        for (const auto& row : conn.execute("EXPLAIN EXECUTE history_scope_probe(" + values + ")").fetchall())
            plan += json_text(row[0]) + "\n";
        // Ends the planner settings, so they do not follow the connection into later use.
        conn.rollback();
    });
    EXPECT_NE(plan.find("idx_entity_history_scope"), std::string::npos) << plan;
    // SQLite reports a sorting step as TEMP B-TREE and PostgreSQL as Sort. Neither may appear,
    // since the index should already deliver the rows newest first.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
}

// A keyword's statement is planned at each run on PostgreSQL: a plan kept for
// any pattern cannot know how many rows a pattern finds, and walks the whole
// table in id order for a rare one. Other statements are prepared once.
TEST_P(HistoryRoutes, AKeywordIsPlannedForItsOwnPatternAtEachRun) {
    if (!postgres()) GTEST_SKIP() << "SQLite plans every statement anew";
    add_row("costing", "C1", "Lan", "lan@x.com", "2026-03-02 08:00:00", "Zipper YKK #5");
    store::EntityHistoryQuery keyword, scope;
    keyword.keyword = "ykk #5";
    scope.scope = "costing";
    // Both statements run equally often, so a difference in what stays prepared comes from the
    // statement and not from how much it was used.
    for (int run = 0; run < 8; ++run) {
        EXPECT_EQ(store::query_entity_history_rows(db_path_, keyword).size(), 1u);
        EXPECT_EQ(store::query_entity_history_rows(db_path_, scope).size(), 1u);
    }
    // The connection those reads used comes back for this one.
    auto prepared = store::with_transaction(db_path_, store::Access::Read, [](store::Connection& conn) {
        std::vector<std::string> texts;
        // This view lists the statements of the current session alone, so it tells something only
        // on the connection that did the reads.
        for (const auto& row : conn.execute("SELECT statement FROM pg_prepared_statements").fetchall())
            texts.push_back(json_text(row[0]));
        return texts;
    });
    auto held = [&](const char* part) {
        return std::any_of(prepared.begin(), prepared.end(), [&](const std::string& text) {
            return text.find("FROM entity_history") != std::string::npos && text.find(part) != std::string::npos;
        });
    };
    // The scope statement is the counterproof: without finding it, the missing LIKE statement
    // below would prove nothing.
    EXPECT_TRUE(held("scope >= $1")) << "the reads ran on another connection";
    EXPECT_FALSE(held("LIKE"));
}

// On PostgreSQL a keyword is found through the trigram index on the very
// expression the filter compares, not by reading every row.
TEST_P(HistoryRoutes, AKeywordIsFoundThroughItsTextIndexOnPostgres) {
    if (!postgres()) GTEST_SKIP() << "SQLite has no such index";
    std::string boss = seed_session("boss@x.com", "admin");
    add_row("costing", "C1", "Lan", "lan@x.com", "2026-03-02 08:00:00", "Zipper YKK #5");
    // The keyword is in B1's detail line in small letters and in C1's summary in capitals, while
    // B2 has it nowhere. Finding both takes a search without regard to case that covers the
    // details too.
    add_row("bom", "B1", "Minh", "minh@x.com", "2026-03-03 08:00:00", "Price", Json::array({"Trim: ykk #5 gold"}));
    add_row("bom", "B2", "Minh", "minh@x.com", "2026-03-04 08:00:00", "Price");
    store::EntityHistoryQuery keyword;
    keyword.scopes = std::vector<std::string>{"costing", "bom"};
    keyword.keyword = "YKK #5";
    auto [sql, params] = store::entity_history_query_sql(keyword);
    std::string plan;
    store::with_transaction(db_path_, store::Access::Write, [&](store::Connection& conn) {
        // A table this small is read whole; without the plain ways the index must serve.
        conn.execute("SET LOCAL enable_seqscan = off");
        // This closes plain index scans, such as a walk in id order, but leaves bitmap scans,
        // through which the trigram index can still be used.
        conn.execute("SET LOCAL enable_indexscan = off");
        for (const auto& row : conn.execute("EXPLAIN " + sql, params).fetchall()) plan += json_text(row[0]) + "\n";
        conn.rollback();
    });
    EXPECT_NE(plan.find("idx_entity_history_keyword"), std::string::npos) << plan;
    // The # is sent as %23, since a bare one would start the fragment of the address and cut the
    // keyword short.
    EXPECT_EQ(keys_of("keyword=ykk%20%235", boss), (std::vector<std::string>{"B1", "C1"}));

    // Under three characters there is no trigram: the index would hand back
    // every row, so it is left out and the rows are read in id order.
    keyword.keyword = "b1";
    // The statement is built again because its text depends on the keyword's length, not just its
    // parameters.
    auto [short_sql, short_params] = store::entity_history_query_sql(keyword);
    std::string short_plan;
    store::with_transaction(db_path_, store::Access::Write, [&](store::Connection& conn) {
        // Turning a scan off makes it very costly but does not forbid it, so a plan is still found
        // when nothing else fits.
        conn.execute("SET LOCAL enable_seqscan = off");
        conn.execute("SET LOCAL enable_indexscan = off");
        for (const auto& row : conn.execute("EXPLAIN " + short_sql, short_params).fetchall())
            short_plan += json_text(row[0]) + "\n";
        conn.rollback();
    });
    EXPECT_EQ(short_plan.find("idx_entity_history_keyword"), std::string::npos) << short_plan;
    EXPECT_EQ(keys_of("keyword=b1", boss), (std::vector<std::string>{"B1"}));
    // The keyword is two letters but three bytes in UTF-8, so counting bytes would take it for
    // long enough. No row holds it.
    EXPECT_EQ(keys_of("keyword=%C3%A1o", boss), (std::vector<std::string>{}));
}

// TEST_P bodies run only for a suite that has been instantiated, so without this line none of the
// tests above would run.
MORAVEL_STORE_TEST_SUITE(HistoryRoutes);
