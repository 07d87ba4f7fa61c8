// The History page's rows kept as one block of text: read from the server's
// reply text they are the rows the view makes of the reply's items, pages
// join, and a page through the real server is the page the local store gives.
#include "data/admin/history_source.h"
#include "data/entity_history.h"
#include "domain/admin/history_rows.h"

#include "core/json_records.h"
#include "data_fixture.h"
#include "store/entity_history.h"

#include <gtest/gtest.h>

using namespace moravel;
using domain::HistoryRows;

namespace {

const std::string ROW_A =
    R"({"id":3,"history_id":"h3","scope":" bom ","entity_key":"B1","entity_label":null,"action":"","user_email":"Lan@X.com",)"
    R"("user_display_name":" Lan ","changed_at":"2026-03-01 08:00:00","summary":"s","details":[" a ","","b"]})";
const std::string ROW_B =
    R"({"id":2,"history_id":"h2","scope":"costing","entity_key":"C1","entity_label":"\u00c1o \"s\\m\"","action":"create_order",)"
    R"("user_email":"mai@x.com","user_display_name":"Mai – Đỗ","changed_at":"2026-03-02T09:30:00Z","summary":" t\n",)"
    R"("details":["line\tone","Áo"]})";
// A null date becomes an empty text, and the row sorts after the dated ones.
const std::string ROW_C =
    R"({"id":1,"history_id":"h1","scope":"tech_pack","entity_key":"T1","entity_label":"Shirt","action":"update",)"
    R"("user_email":"hoa@x.com","user_display_name":"Hoa","changed_at":null,"summary":"u","details":[]})";
// The blank scope makes the reader leave this row out. Its detail line would show up under a
// neighbour if the row were only half removed.
const std::string ROW_DROPPED = R"({"id":0,"history_id":"h0","scope":"","entity_key":"X","details":["gone"]})";
// Kept apart from the comparison table, because its id is made anew on each read and two readings
// would never be equal.
const std::string ROW_NO_ID = R"({"scope":"samples","entity_key":" S9 ","summary":"x","details":[" y "]})";

// Comparing the dumped records checks every field, the row order and the detail lines in one step,
// and a failure prints both texts.
std::string dump_rows(const HistoryRows& rows) { return dump_json(rows.records()); }

}  // namespace

// Every reply the server may write gives the rows that the view makes of its
// items (made ids aside), in every field and in order.
TEST(HistoryRows, AReplyTextGivesTheViewOfItsItems) {
    const struct {
        const char* name;
        std::string text;
    } taken[] = {
        {"rows out of date order", R"({"items":[)" + ROW_A + "," + ROW_DROPPED + "," + ROW_B + "," + ROW_C + R"(],"next_cursor":"1"})"},
        {"no rows", R"({"items":[],"next_cursor":null})"},
        {"blanks between tokens", " {\n \"next_cursor\" : \"\" , \"items\" : [ " + ROW_C + " , " + ROW_A + " ] } "},
        {"keys in another order", R"({"items":[{"details":["x"],"entity_key":"K","scope":"bom","history_id":"h9"}],"next_cursor":"7"})"},
        {"a dropped row between kept ones", R"({"items":[)" + ROW_C + "," + ROW_DROPPED + "," + ROW_A + R"(]})"},
    };
    // A lookup of the current language: the module names come through it.
    const data::TextLookup texts = [](const std::string& key) { return "<" + key + ">"; };
    // Each reply is read with and without a language lookup. The expected rows come from parsing
    // the same text as JSON and passing its items to the view, so the two ways of building rows
    // must be changed together.
    for (const auto& c : taken) {
        for (bool with_texts : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (with_texts ? " (texts)" : ""));
            auto read = domain::history_rows_page_from_text(c.text, with_texts ? texts : data::TextLookup());
            ASSERT_TRUE(read.has_value());
            Json reply = Json::parse(c.text);
            Json view = data::entity_history_rows_for_view(reply["items"], with_texts ? texts : data::TextLookup());
            EXPECT_EQ(dump_rows(read->rows), dump_json(view));
            // A cursor that is null, empty or absent counts as no next page. The text reader must
            // then give no value at all, not an empty string.
            const std::string cursor = reply["next_cursor"].is_string() ? reply["next_cursor"].get<std::string>() : "";
            EXPECT_EQ(read->next_cursor.value_or(""), cursor);
            EXPECT_EQ(read->next_cursor.has_value(), !cursor.empty());
        }
    }
    // The items go in as A, B, C and come out as B, A, C, newest first with the undated row last.
    // The row numbers below follow that order.
    auto read = domain::history_rows_page_from_text(R"({"items":[)" + ROW_A + "," + ROW_B + "," + ROW_C + "]}",
                                                    texts);
    ASSERT_TRUE(read.has_value());
    const HistoryRows& rows = read->rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.text(0, HistoryRows::HistoryId), "h2");
    // The "T" and the "Z" of the reply are gone: the date has the same form as in the rows that
    // were stored with a space.
    EXPECT_EQ(rows.text(0, HistoryRows::ChangedAt), "2026-03-02 09:30:00");
    EXPECT_EQ(rows.text(0, HistoryRows::EntityLabel), "\u00c1o \"s\\m\"");
    EXPECT_EQ(rows.text(0, HistoryRows::UserDisplayName), "Mai – Đỗ");
    EXPECT_EQ(rows.text(0, HistoryRows::Summary), "t");
    // The angle brackets prove that the label went through the lookup, under the key
    // "menu_costing". The action label below has no brackets: it is made from the action's own
    // text, with a capital after the underscore too.
    EXPECT_EQ(rows.text(0, HistoryRows::ScopeLabel), "<menu_costing>");
    EXPECT_EQ(rows.text(0, HistoryRows::ActionLabel), "Create_Order");
    ASSERT_EQ(rows.detail_count(0), 2u);
    EXPECT_EQ(rows.detail(0, 0), "line\tone");
    EXPECT_EQ(rows.detail(0, 1), "Áo");
    EXPECT_EQ(rows.text(1, HistoryRows::Scope), "bom");
    EXPECT_EQ(rows.text(1, HistoryRows::EntityLabel), "B1");
    EXPECT_EQ(rows.text(1, HistoryRows::Action), "update");
    EXPECT_EQ(rows.text(1, HistoryRows::UserEmail), "lan@x.com");
    // Three lines came in and the blank middle one was dropped, so "b" moves from place 2 to place
    // 1.
    ASSERT_EQ(rows.detail_count(1), 2u);
    EXPECT_EQ(rows.detail(1, 1), "b");
    EXPECT_EQ(rows.text(2, HistoryRows::ChangedAt), "");
    EXPECT_EQ(rows.detail_count(2), 0u);

    // A row without an id gets one of its own, as the view makes it.
    auto made = domain::history_rows_page_from_text(R"({"items":[)" + ROW_NO_ID + "]}");
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(made->rows.size(), 1u);
    // Only the length can be checked, since the made id differs from one read to the next.
    EXPECT_EQ(made->rows.text(0, HistoryRows::HistoryId).size(), 32u);
    Record row = made->rows.record(0);
    EXPECT_EQ(row["entity_key"], "S9");
    // Without a label the trimmed key stands in for it, and without a lookup the scope gets its
    // built-in name.
    EXPECT_EQ(row["entity_label"], "S9");
    EXPECT_EQ(row["scope_label"], "Samples");
    EXPECT_EQ(row["details"], Json::array({"y"}));
}

// An empty result means the caller has to parse the reply as JSON. Some of these texts are valid
// JSON of another shape and others are broken, and the reader refuses both kinds as a whole
// instead of returning the rows it had read so far.
TEST(HistoryRows, TextNotInTheServersFormIsLeftToTheJsonReader) {
    const struct {
        const char* name;
        std::string text;
    } left[] = {
        {"another top key", R"({"items":[],"next_cursor":null,"total":3})"},
        {"a detail line that is a number", R"({"items":[{"scope":"bom","entity_key":"K","details":[5]}]})"},
        {"an object for a text", R"({"items":[{"scope":{"a":1},"entity_key":"K"}]})"},
        {"a number for a text", R"({"items":[{"scope":"bom","entity_key":7}]})"},
        {"a key twice", R"({"items":[{"scope":"bom","entity_key":"K","scope":"costing"}]})"},
        {"another row key", R"({"items":[{"scope":"bom","entity_key":"K","extra":"x"}]})"},
        {"items that are no list", R"({"items":{},"next_cursor":null})"},
        {"a cursor that is a number", R"({"items":[],"next_cursor":5})"},
        {"cut short", R"({"items":[{"scope":"bom","entity_key":"K"})"},
        {"cut inside a text", R"({"items":[{"scope":"bo)"},
        {"text after the reply", R"({"items":[]} x)"},
        {"a bad escape", R"({"items":[{"scope":"b\qm","entity_key":"K"}]})"},
        {"a list", R"([])"},
    };
    for (const auto& c : left) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(domain::history_rows_page_from_text(c.text).has_value());
    }
}

// "Load more" puts the older page after the rows shown: each row keeps its
// own texts and lines, and the view's records read back as rows unchanged.
TEST(HistoryRows, PagesJoinAndViewRecordsReadBack) {
    auto first = domain::history_rows_page_from_text(R"({"items":[)" + ROW_B + "," + ROW_A + "]}");
    auto second = domain::history_rows_page_from_text(R"({"items":[)" + ROW_C + "," + ROW_NO_ID + "]}");
    ASSERT_TRUE(first && second);
    // A copy, because the first page is needed unchanged to build the expected records.
    HistoryRows joined = first->rows;
    joined.append(second->rows);
    ASSERT_EQ(joined.size(), 4u);
    // The second page was parsed only once, so the id made for its row without one is the same on
    // both sides of the comparison.
    Json expected = first->rows.records();
    for (auto& row : second->rows.records()) expected.push_back(row);
    EXPECT_EQ(dump_rows(joined), dump_json(expected));
    // Row 3 is the second row of the older page. Its line is found only if append moves that
    // page's positions past the text already held.
    EXPECT_EQ(joined.detail(3, 0), "y");
    EXPECT_EQ(joined.text(2, HistoryRows::EntityKey), "T1");

    // Records made for the view are already tidied, so reading them back must change nothing, the
    // ids included.
    EXPECT_EQ(dump_rows(HistoryRows::from_view(expected)), dump_json(expected));
    joined.clear();
    EXPECT_TRUE(joined.empty());
    EXPECT_EQ(dump_rows(joined), "[]");
}

class HistoryPageSource : public test::DataServerTest {
protected:
    // Writes straight to the store, so the server and the local read find the same rows. The
    // address has capitals and the second detail line is blank, to show that both are tidied on
    // reading.
    void add(const std::string& scope, const std::string& key, const std::string& label, const std::string& changed_at) {
        store::append_entity_history_row(db_path_, Record{{"scope", scope},
                                                          {"entity_key", key},
                                                          {"entity_label", label},
                                                          {"action", "update"},
                                                          {"user_email", "Lan@X.com"},
                                                          {"user_display_name", "Lan"},
                                                          {"changed_at", changed_at},
                                                          {"summary", "Price " + key},
                                                          {"details", Json::array({"Price: 1 -> 2", " "})}});
    }
};

// A page read through the real server is the page the local store gives for
// the same filters, row for row, with the same cursor to the next one; the
// next page follows it without a row twice.
TEST_P(HistoryPageSource, ThroughTheServerAsFromTheStore) {
    // Even numbers are "bom" (4 rows) and odd ones "costing" (3 rows), dated March 1 to 7. Only
    // row 3 has the label with "khoác", and March 2 to 4, both ends included, covers rows 1 to 3.
    // The counts in the table below follow from this.
    for (int i = 0; i < 7; ++i)
        add(i % 2 ? "costing" : "bom", "K" + std::to_string(i), i == 3 ? "Áo khoác" : "Style " + std::to_string(i),
            "2026-03-0" + std::to_string(i + 1) + " 08:00:00");
    // An admin's checks hide no module, so the filters alone decide the row counts.
    PermissionChecks checks(normalize_permission_settings(), "admin", "editor@x.com");
    const struct {
        const char* name;
        domain::HistoryFilters filters;
        std::size_t rows;
    } cases[] = {
        {"every module", {"", "", "", "", ""}, 7},
        {"one module", {"costing", "", "", "", ""}, 3},
        {"a keyword", {"", "", "khoác", "", ""}, 1},
        {"a few days", {"", "", "", "2026-03-02", "2026-03-04"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_server(base_url());
        // The page size of 2 is smaller than most results, which forces a cursor. Both sources get
        // the same arguments, so a differing page can only come from the road taken.
        data::admin::HistoryPage served = data::admin::load_history_page(ctx(), c.filters, "", checks, {}, 2);
        use_local_server();
        data::admin::HistoryPage stored = data::admin::load_history_page(ctx(), c.filters, "", checks, {}, 2);
        EXPECT_EQ(served.rows.size(), std::min<std::size_t>(c.rows, 2));
        EXPECT_EQ(dump_rows(served.rows), dump_rows(stored.rows));
        EXPECT_EQ(served.next_cursor, stored.next_cursor);
        EXPECT_EQ(served.next_cursor.has_value(), c.rows > 2);
        // The keyword case has a single row and thus no next page to follow.
        if (!served.next_cursor) continue;
        use_server(base_url());
        // A limit of 100 takes all the rest in one go: 7 rows leave 5 after the first page, and 3
        // leave 1.
        data::admin::HistoryPage next =
            data::admin::load_history_page(ctx(), c.filters, *served.next_cursor, checks, {}, 100);
        EXPECT_EQ(next.rows.size(), c.rows - 2);
        for (std::size_t i = 0; i < next.rows.size(); ++i)
            for (std::size_t j = 0; j < served.rows.size(); ++j)
                EXPECT_NE(next.rows.text(i, HistoryRows::HistoryId), served.rows.text(j, HistoryRows::HistoryId));
    }
    use_server(base_url());
    data::admin::HistoryPage page = data::admin::load_history_page(ctx(), {"", "", "", "", ""}, "", checks, {}, 10);
    ASSERT_EQ(page.rows.size(), 7u);
    // Newest first, K6 of March 7 leads and K3 is at place 3. Six is even, hence the "BOM" label.
    EXPECT_EQ(page.rows.text(0, HistoryRows::EntityKey), "K6");
    EXPECT_EQ(page.rows.text(3, HistoryRows::EntityLabel), "Áo khoác");
    EXPECT_EQ(page.rows.text(0, HistoryRows::UserEmail), "lan@x.com");
    EXPECT_EQ(page.rows.text(0, HistoryRows::ScopeLabel), "BOM");
    ASSERT_EQ(page.rows.detail_count(0), 1u);
    EXPECT_EQ(page.rows.detail(0, 0), "Price: 1 -> 2");
}

MORAVEL_STORE_TEST_SUITE(HistoryPageSource);
