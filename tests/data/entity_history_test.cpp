/*
 * Covers the entity history from its rules to its storage. The rules tests feed literal records to
 * the functions that shorten texts, compare two records, cut rows to size and build the view. The
 * EntityHistorySource tests record through an EntityHistory and then read the store directly, so
 * what the client shows and what was kept are checked apart. The retry tests count what a TinyPeer
 * was sent. Rows are stored oldest first and viewed newest first, so the same row stands at
 * opposite ends in different checks.
 */
#include "data/entity_history.h"

#include "core/display.h"
#include "core/task_runner.h"
#include "core/text.h"
#include "data_fixture.h"
#include "store/app_settings.h"
#include "store/entity_history.h"
#include "store/migrations.h"

#include <memory>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;

namespace {

Record stored_row(int n, const std::string& changed_at) {
    return Record{{"history_id", "h" + std::to_string(n)},
                  {"scope", "costing"},
                  {"entity_key", "k" + std::to_string(n)},
                  {"entity_label", "label"},
                  {"action", "update"},
                  {"user_email", "a@x.com"},
                  {"user_display_name", "A"},
                  {"changed_at", changed_at},
                  {"summary", "s"},
                  {"details", Json::array()}};
}

// Rows oldest first, one minute apart: row 75 gets 01:15:00. Hours and minutes are padded to two
// digits, so the stamps sort as text in the order of time, which holds for up to 1440 rows.
Json stored_rows(int count) {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2020-01-01 %02d:%02d:00", i / 60, i % 60);
        rows.push_back(stored_row(i, stamp));
    }
    return rows;
}

Record user() { return Record{{"email", " Editor@X.com "}, {"display_name", " Eddie "}}; }

}  // namespace

// Runs the same entries through the map form and the list form, which have to agree on trimming,
// on lower case for the address and on dropping a field such as id.
TEST(EntityHistoryRules, ALatestEditorsEntryIsKeptInItsNormalForm) {
    struct Case {
        const char* what;
        Record given;
        Record kept;
    } cases[] = {
        {"texts trimmed, the address in lower case, a plain stamp kept",
         Record{{"id", 7}, {"scope", " bom "}, {"entity_key", " I-1 "}, {"user_email", " Eddie@X.COM "},
                {"user_display_name", " Eddie "}, {"changed_at", "2025-03-04 05:06:07"}},
         Record{{"scope", "bom"}, {"entity_key", "I-1"}, {"user_email", "eddie@x.com"}, {"user_display_name", "Eddie"},
                {"changed_at", "2025-03-04 05:06:07"}}},
        {"no key of its own: the map's key; no stamp",
         Record{{"scope", "bom"}, {"user_email", "a@x.com"}, {"user_display_name", "A"}},
         Record{{"scope", "bom"}, {"entity_key", "bom::I-2"}, {"user_email", "a@x.com"}, {"user_display_name", "A"},
                {"changed_at", normalize_datetime_text(Json())}}},
        {"a stamp in another form is read as a time",
         Record{{"scope", "bom"}, {"entity_key", "I-3"}, {"changed_at", "2025-03-04T05:06:07"}},
         Record{{"scope", "bom"}, {"entity_key", "I-3"}, {"user_email", ""}, {"user_display_name", ""},
                {"changed_at", normalize_datetime_text(Json("2025-03-04T05:06:07"))}}},
    };
    for (const auto& c : cases) {
        // The map key is the scope, two colons and the trimmed key, as in bom::I-1. The entry
        // without a key of its own gets the whole map key, bom::I-2, as its entity_key.
        const std::string key = c.given.contains("entity_key") ? "bom::" + trim(record_text(c.given, "entity_key"))
                                                                 : std::string("bom::I-2");
        const Record map = normalize_entity_latest_users(Record{{key, c.given}});
        ASSERT_TRUE(map.contains(key)) << c.what;
        EXPECT_EQ(map[key], c.kept) << c.what;
        EXPECT_EQ(map[key].dump(), c.kept.dump()) << c.what << ": the keys in their order";
        if (!c.given.contains("entity_key")) continue;
        const LatestEditors editors(std::vector<Record>{c.given});
        const Record* found = editors.find("bom", record_text(c.kept, "entity_key"));
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->dump(), c.kept.dump()) << c.what;
    }
}

TEST(EntityHistoryRules, CompactTexts) {
    EXPECT_EQ(compact_entity_history_text(Record{{"a", 1}, {"b", 2}, {"c", 3}}), "[dict:3 keys]");
    EXPECT_EQ(compact_entity_history_text(Json::array({1, 2})), "[list:2 items]");
    EXPECT_EQ(compact_entity_history_text(nullptr), "");
    EXPECT_EQ(compact_entity_history_text(true), "True");
    EXPECT_EQ(compact_entity_history_text(" one\r\ntwo\nthree "), "one | two | three");
    // The label has 5 + 95 = 100 characters. At a limit of 80 the dots count too: 77 characters
    // and three dots.
    std::string label = "abcd " + std::string(95, 'x');
    std::string cut = compact_entity_history_text(label, 80);
    EXPECT_EQ(cut.size(), 80u);
    EXPECT_EQ(cut.substr(77), "...");
    // Ten characters at a limit of 8 are cut to five, ab and three blanks; the blanks go before
    // the dots are added, so the result is shorter than the limit.
    EXPECT_EQ(compact_entity_history_text("ab    cdef", 8), "ab...");
    // The limit counts characters, not UTF-8 bytes: three letters and three dots make 6. A cut by
    // bytes could split a letter.
    EXPECT_EQ(compact_entity_history_text("ắắắắắắắắắắ", 6), "ắắắ...");
    // A padded line within the limit only loses its padding; at the limit it is whole.
    EXPECT_EQ(compact_entity_history_text("\tpadded  "), "padded");
    EXPECT_EQ(compact_entity_history_text(" ắắắắắắ ", 6), "ắắắắắắ");
    EXPECT_EQ(compact_entity_history_text(" ắắắắắắắ ", 6), "ắắắ...");
    EXPECT_EQ(compact_entity_history_text("   "), "");
}

TEST(EntityHistoryRules, ChangedFieldsAndTheDecision) {
    // Fields are compared by value and type, so 5 and "5" differ though both read 5, and an empty
    // text differs from a missing field though both are shown as a dash.
    auto changed = describe_changed_fields(Record{{"m", Record{{"a", 1}, {"b", 2}, {"c", 3}}}, {"n", 5}, {"same", "x"}},
                                           Record{{"m", Json::array({1, 2})}, {"n", "5"}, {"same", "x"}, {"o", ""}});
    EXPECT_EQ(changed.fields, (std::vector<std::string>{"m", "n", "o"}));
    EXPECT_EQ(changed.lines[0], "m: [dict:3 keys] -> [list:2 items]");
    EXPECT_EQ(changed.lines[1], "n: 5 -> 5");
    EXPECT_EQ(changed.lines[2], "o: - -> -");

    Record before{{"a", 1}, {"updated_at", "x"}, {"preview_images", Json::array()}};
    Record after{{"a", 1}, {"updated_at", "y"}, {"preview_images", Json::array({"p.png"})}};
    // Only updated_at and preview_images differ, and both are skipped, so an update leaves no
    // entry. A list of names holding only blanks counts as no list, while one real name is enough.
    EXPECT_FALSE(should_record_entity_history("update", before, after, std::nullopt).record);
    EXPECT_FALSE(should_record_entity_history(" UPDATE ", before, after, std::vector<std::string>{" "}).record);
    EXPECT_TRUE(should_record_entity_history("update", before, after, std::vector<std::string>{"photo"}).record);
    EXPECT_TRUE(should_record_entity_history("create", before, after, std::nullopt).record);
    EXPECT_TRUE(should_record_entity_history("", Record::object(), after, std::nullopt).record);
}

// One after another as a batch describes them: records of the same keys, of
// as many keys in another order or under other names, and of one key twice.
TEST(EntityHistoryRules, EachRecordIsDescribedByItsOwnKeysWhateverCameBefore) {
    // Built through the underlying vector because the object's own insert would refuse the second
    // b. The first b, with 1, is the one described.
    Record twice = Record::object();
    twice.get_ref<Record::object_t&>().Container::emplace_back("b", 1);
    twice.get_ref<Record::object_t&>().Container::emplace_back("a", 2);
    twice.get_ref<Record::object_t&>().Container::emplace_back("b", 3);
    struct Case {
        const char* name;
        Record before, after;
        std::vector<std::string> lines;
    };
    // The order of the cases is part of the test: a key order remembered from one record would
    // mislead on a later one with as many keys in another order. Lines come sorted by key and stop
    // at eight.
    const std::vector<Case> cases = {
        {"new, keys out of order", Record::object(), Record{{"b", 2}, {"a", 1}}, {"a: - -> 1", "b: - -> 2"}},
        {"the same keys", Record::object(), Record{{"b", 4}, {"a", 3}}, {"a: - -> 3", "b: - -> 4"}},
        {"as many keys, in another order", Record::object(), Record{{"a", 5}, {"b", 6}}, {"a: - -> 5", "b: - -> 6"}},
        {"as many keys, other names", Record::object(), Record{{"d", 7}, {"c", 8}}, {"c: - -> 8", "d: - -> 7"}},
        {"a change", Record{{"x", 1}}, Record{{"x", 2}}, {"x: 1 -> 2"}},
        {"as many fields, one gone and one new", Record{{"y", 1}}, Record{{"x", 1}}, {"x: - -> 1", "y: 1 -> -"}},
        {"a key twice", Record::object(), twice, {"a: - -> 2", "b: - -> 1"}},
        {"eleven keys, eight lines", Record::object(),
         Record{{"k", 1}, {"j", 1}, {"i", 1}, {"h", 1}, {"g", 1}, {"f", 1}, {"e", 1}, {"d", 1}, {"c", 1}, {"b", 1}, {"a", 1}},
         {"a: - -> 1", "b: - -> 1", "c: - -> 1", "d: - -> 1", "e: - -> 1", "f: - -> 1", "g: - -> 1", "h: - -> 1"}},
        {"the first keys again", Record::object(), Record{{"b", 2}, {"a", 1}}, {"a: - -> 1", "b: - -> 2"}},
        {"new, the first keys last, with skipped, blank and null fields", Record::object(),
         Record{{"z", 1}, {"y", 1}, {"x", 1}, {"w", 1}, {"v", 1}, {"u", 1}, {"t", 1}, {"s", ""}, {"created_at", "now"},
                {"image", "p.png"}, {"b", nullptr}, {"c", " padded "}, {"a", "ắ"}},
         {"a: - -> ắ", "c: - -> padded", "s: - -> -", "t: - -> 1", "u: - -> 1", "v: - -> 1", "w: - -> 1", "x: - -> 1"}},
    };
    // The second round also runs the first case straight after the last one, and each case after
    // the others have been seen.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const ChangedFields changed = describe_changed_fields(c.before, c.after);
            // In the last case created_at and image are skipped, and b is null, which equals
            // missing. That leaves a, c, s to z; the cap of eight cuts y and z. The blank s still
            // counts and reads as a dash.
            EXPECT_EQ(changed.lines, c.lines);
            // A record made new reads as one whose only earlier field was empty.
            if (c.before.empty()) {
                // ~blank is null before and missing after, which is no change, so it adds no line.
                // It only makes the earlier record non-empty, and the result must not depend on
                // that.
                const ChangedFields from_blank = describe_changed_fields(Record{{"~blank", nullptr}}, c.after);
                EXPECT_EQ(from_blank.lines, changed.lines);
                EXPECT_EQ(from_blank.fields, changed.fields);
            }
        }
}

TEST(EntityHistoryRules, StoragePreparationLimits) {
    Json rows = stored_rows(60);
    Json details = Json::array();
    for (int i = 0; i < 8; ++i) details.push_back(std::string(500, 'd'));
    // Each row holds more than may be stored: a summary of 5000 characters and eight details of
    // 500. Storing cuts them to 220, and to six details of 180.
    for (auto& row : rows) {
        row["summary"] = std::string(5000, 's');
        row["details"] = details;
    }
    // Puts two rows out of order, so h0 comes first below only after a sort.
    std::swap(rows[0], rows[5]);
    Json local = prepare_entity_history_rows_for_storage(rows, false);
    ASSERT_EQ(local.size(), 60u);
    EXPECT_EQ(local[0]["history_id"], "h0");  // oldest first
    EXPECT_EQ(local[0]["details"].size(), 6u);
    EXPECT_EQ(local[0]["details"][0].get<std::string>().size(), 180u);
    EXPECT_EQ(local[0]["summary"].get<std::string>().size(), 220u);
    // About 1.4 KiB per row: 60 rows are over the server's 64 KiB.
    Json server = prepare_entity_history_rows_for_storage(rows, true);
    EXPECT_LT(server.size(), 60u);
    EXPECT_LE(estimate_json_payload_bytes(server), static_cast<long long>(SERVER_HISTORY_BYTE_BUDGET));
    EXPECT_EQ(server.back()["history_id"], "h59");
}

TEST(EntityHistoryRules, TwelveRowsOverTheBudgetKeepTwo) {
    // Rows can be that large only through fields the compaction keeps whole.
    Json rows = stored_rows(12);
    for (auto& row : rows) row["scope"] = std::string(8000, 's');
    Json prepared = prepare_entity_history_rows_for_storage(rows, true);
    // Twelve rows come to over 96,000 bytes. Two are only about 16,500, so the cut does not look
    // for the largest number that fits; what stays ends with the newest, h11.
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared[1]["history_id"], "h11");
}

TEST(EntityHistoryRules, LoaderFormAndLabels) {
    // The third row is dropped for its blank scope. The other two are given oldest first and come
    // back newest first, so weird, from the 3rd, is at index 0.
    Json view = entity_history_rows_for_view(Json::array({
        Record{{"scope", "purchase_order"}, {"entity_key", "7"}, {"action", "create_order"}, {"changed_at", "2025-01-02T10:00:00Z"}},
        Record{{"scope", "weird"}, {"entity_key", "8"}, {"changed_at", "2025-01-03 10:00:00"}},
        Record{{"scope", " "}, {"entity_key", "9"}},
    }));
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view[0]["scope_label"], "weird");
    EXPECT_EQ(view[0]["action_label"], "Update");
    EXPECT_EQ(view[0]["history_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(view[1]["scope_label"], "Purchase Order");
    EXPECT_EQ(view[1]["action_label"], "Create_Order");
    EXPECT_EQ(view[1]["changed_at"], "2025-01-02 10:00:00");
    EXPECT_EQ(view[1]["entity_label"], "7");
}

// A page handed over (moved from) and one kept (read from) give the same view:
// texts trimmed, e-mail in lower case, stamps in one form, newest first.
TEST(EntityHistoryRules, AGivenUpPageAndAKeptOneGiveTheSameView) {
    const Json page = Json::array({
        Record{{"id", 3}, {"history_id", "h3"}, {"scope", "bom"}, {"entity_key", " B1 "}, {"entity_label", ""},
               {"action", "update"}, {"user_email", "Lan@X.com"}, {"user_display_name", " Lan "},
               {"changed_at", "2026-03-01 08:00:00"}, {"summary", "s"}, {"details", Json::array({" a ", "", "b", 5})}},
        Record{{"id", 2}, {"history_id", "h2"}, {"scope", "costing"}, {"entity_key", "C1"}, {"entity_label", "Coat"},
               {"action", "create"}, {"user_email", "mai@x.com"}, {"user_display_name", "Mai"},
               {"changed_at", "2026-03-02T09:30:00Z"}, {"summary", " t "}, {"details", "not a list"}},
        Record{{"id", 1}, {"history_id", "h1"}, {"scope", "bom"}, {"entity_key", "B2"}, {"entity_label", "Shirt"},
               {"action", "update"}, {"user_email", "hoa@x.com"}, {"user_display_name", "Hoa"},
               {"changed_at", "2026-02-28 07:00:00"}, {"summary", "u"}, {"details", Json::array({"c"})}},
    });
    // page is const and can only be read, while the temporary copy may be emptied as the view is
    // built. Comparing the text form checks the order of keys as well.
    Json kept = entity_history_rows_for_view(page);
    Json given = entity_history_rows_for_view(Json(page));
    EXPECT_EQ(dump_json(kept), dump_json(given));
    ASSERT_EQ(kept.size(), 3u);
    std::vector<std::string> order;
    for (const auto& row : kept) order.push_back(row["history_id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"h2", "h3", "h1"}));
    EXPECT_EQ(kept[0]["changed_at"], "2026-03-02 09:30:00");
    EXPECT_EQ(kept[0]["summary"], "t");
    // Details that are no list become an empty one; in a list the entries are trimmed, blanks
    // dropped and the number 5 turned into text.
    EXPECT_EQ(kept[0]["details"], Json::array());
    EXPECT_EQ(kept[1]["entity_key"], "B1");
    EXPECT_EQ(kept[1]["entity_label"], "B1");
    EXPECT_EQ(kept[1]["user_email"], "lan@x.com");
    EXPECT_EQ(kept[1]["user_display_name"], "Lan");
    EXPECT_EQ(kept[1]["details"], Json::array({"a", "b", "5"}));
    std::vector<std::string> keys;
    for (auto it = kept[1].begin(); it != kept[1].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"history_id", "scope", "scope_label", "entity_key", "entity_label", "action",
                                              "action_label", "user_email", "user_display_name", "changed_at", "summary",
                                              "details"}));
}

class EntityHistorySource : public test::DataServerTest {
protected:
    // The rows the store holds, oldest first.
    Json stored_history() {
        Json rows = Json::array();
        // The store lists newest first, hence the walk from the back. The limit is far above what
        // the tests write.
        auto page = store::list_entity_history_rows(db_path_, std::nullopt, 100000);
        for (auto it = page.rbegin(); it != page.rend(); ++it) rows.push_back(*it);
        return rows;
    }
    // An older store: the rows its clients kept in the settings, and the step
    // that moves them in not run yet; then the start that runs it (`starts` times).
    void upgrade_store_with_settings(const Json& rows, const Record& latest = Record::object(), int starts = 1) {
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            store::set_app_setting(conn, "entity_history_rows", rows);
            if (!latest.empty()) store::set_app_setting(conn, "entity_latest_users", latest);
            // Without its version row the step counts as not run, and the next
            // run_store_migrations does it. One transaction covers this and the settings, so both
            // take effect together.
            conn.execute(std::string("DELETE FROM ") + store::STORE_MIGRATIONS_TABLE + " WHERE version = ?",
                         {std::string(store::ENTITY_HISTORY_MIGRATION)});
        });
        // Each start has its own transaction. From the second on, the step is recorded as done and
        // must leave the rows alone.
        for (int start = 0; start < starts; ++start)
            store::with_transaction(db_path_, [](store::Connection& conn) { store::run_store_migrations(conn, {}); });
    }
    Record stored_latest() {
        Record map = Record::object();
        for (const auto& entry : store::list_entity_latest_users(db_path_))
            map[build_entity_audit_key(record_trimmed(entry, "scope"), record_trimmed(entry, "entity_key"))] = entry;
        return map;
    }
};

TEST_P(EntityHistorySource, RecordingStoresTheRowAndTheLatestEditor) {
    EntityHistory history(ctx(), user());
    history.load_from_source();
    EXPECT_EQ(history.get_entity_latest_user_display("costing", "never"), "-");
    int changes = 0;
    history.set_on_change([&](bool) { ++changes; });

    Record before, after;
    // Ten fields, a to j, go from 1 to 2. The summary names the first four, and six of the ten
    // make it into the details.
    for (char c = 'a'; c < 'a' + 10; ++c) {
        before[std::string(1, c)] = 1;
        after[std::string(1, c)] = 2;
    }
    history.record_entity_history(" costing ", " C-1 ", "", "update", before, after);
    Json stored = stored_history();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["summary"], "a, b, c, d");
    EXPECT_EQ(stored[0]["details"].size(), 6u);
    EXPECT_EQ(stored[0]["user_email"], "editor@x.com");
    EXPECT_EQ(stored[0]["entity_label"], "C-1");
    EXPECT_EQ(history.get_entity_latest_user_display("costing", "C-1"), "Eddie");
    EXPECT_EQ(history.history_rows()[0]["scope_label"], "Costing");
    // One recording makes one call, though it changes both the list and the latest editor.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(stored_latest().contains("costing::C-1"));

    // Nothing to record: only skipped fields changed.
    history.record_entity_history("costing", "C-1", "", "update", Record{{"a", 1}, {"updated_at", "1"}},
                                  Record{{"a", 1}, {"updated_at", "2"}});
    history.record_entity_history("", "C-1", "", "create");
    EXPECT_EQ(stored_history().size(), 1u);
    EXPECT_EQ(changes, 1);

    history.record_entity_history("samples", "S1", "Sample 1", "create", Record{{"a", 1}, {"updated_at", "1"}},
                                  Record{{"a", 1}, {"updated_at", "2"}});
    EXPECT_EQ(history.history_rows().size(), 2u);
    // The create is kept although only updated_at differs; with no field to name, the summary
    // falls back to a fixed text.
    EXPECT_EQ(stored_history()[1]["summary"], "Updated record");
    // The whole-list settings are no longer written.
    EXPECT_TRUE(store::get_app_setting(db_path_, "entity_history_rows", Json()).is_null());
}

TEST_P(EntityHistorySource, RowsKeptInTheSettingsMoveToTheTableOnceAndTheViewShowsTheNewest150) {
    // The store starts twice, so rows moved a second time would show in the count of 151: 150
    // moved and one recorded.
    upgrade_store_with_settings(
        stored_rows(150), Record{{"bom::OLD", Record{{"scope", "bom"}, {"entity_key", "OLD"}, {"user_display_name", "Old"}}}},
        2);
    EntityHistory history(ctx(), user());
    history.record_entity_history("bom", "B1", "", "create");
    Json stored = stored_history();
    ASSERT_EQ(stored.size(), 151u);
    EXPECT_EQ(stored[0]["history_id"], "h0");
    EXPECT_EQ(stored[150]["entity_key"], "B1");
    // No load has run yet, so the recording itself brought the view: the newest 150 of 151, with
    // B1 first.
    EXPECT_EQ(history.history_rows().size(), 150u);
    EXPECT_EQ(history.history_rows()[0]["entity_key"], "B1");
    // A latest editor whose rows were cut from the old list stays the latest editor.
    Record latest = stored_latest();
    // OLD has no row in the list and comes from the saved map; k149 is not in that map and comes
    // from its row.
    EXPECT_EQ(latest["bom::OLD"]["user_display_name"], "Old");
    EXPECT_EQ(latest["costing::k149"]["user_display_name"], "A");
    history.load_from_source();
    EXPECT_EQ(history.get_entity_latest_user_display("bom", "OLD"), "Old");
    EXPECT_EQ(stored_history().size(), 151u) << "moved once";
}

TEST_P(EntityHistorySource, AFailedAppendIsKeptAndSentWithTheNextOne) {
    EntityHistory history(ctx(), user());
    use_refused_server();
    // Neither the load nor the recording may throw when the server is away; the entry shows in the
    // client at once while the store stays empty.
    history.load_from_source();
    EXPECT_TRUE(history.history_rows().empty());
    history.record_entity_history("costing", "C-9", "", "create");
    EXPECT_TRUE(stored_history().empty());
    EXPECT_EQ(history.history_rows().size(), 1u);
    EXPECT_EQ(history.get_entity_latest_user_display("costing", "C-9"), "Eddie");

    // history holds the same context, so its next recording reaches the server again. The waiting
    // C-9 goes ahead of C-10, which keeps the order of time.
    use_server(base_url());
    history.record_entity_history("costing", "C-10", "", "create");
    Json stored = stored_history();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["entity_key"], "C-9");
    EXPECT_EQ(stored[1]["entity_key"], "C-10");
    Record latest = stored_latest();
    EXPECT_TRUE(latest.contains("costing::C-9"));
    EXPECT_TRUE(latest.contains("costing::C-10"));
}

TEST_P(EntityHistorySource, ConcurrentRecordingsOfOneClientKeepEveryRow) {
    EntityHistory history(ctx(), user());
    // Recordings of one client from the runner's workers at once.
    TaskRunner runner(8);
    runner.for_each_index(8, [&](std::size_t i) {
        history.record_entity_history("tech_pack", "ST" + std::to_string(i), "", "create");
    });
    EXPECT_EQ(stored_history().size(), 8u);
    EXPECT_EQ(stored_latest().size(), 8u);
}

TEST_P(EntityHistorySource, TwentyClientsRecordingAtOnceKeepEveryRow) {
    std::vector<std::unique_ptr<DataContext>> contexts;
    std::vector<std::unique_ptr<EntityHistory>> clients;
    for (int i = 0; i < 20; ++i) {
        // Each client gets its own context, as separate programs would have. contexts is declared
        // before clients and so destroyed after them, which keeps the references valid.
        contexts.push_back(std::make_unique<DataContext>(ctx().db_path(), ctx().server_settings()));
        clients.push_back(std::make_unique<EntityHistory>(*contexts.back(), user()));
    }
    TaskRunner runner(20);
    runner.for_each_index(20, [&](std::size_t i) {
        // i % 4 spreads 20 recordings over the keys ST0 to ST3, five each: 20 rows but four latest
        // editors.
        clients[i]->record_entity_history("tech_pack", "ST" + std::to_string(i % 4), "", "create");
    });
    EXPECT_EQ(stored_history().size(), 20u);
    EXPECT_EQ(stored_latest().size(), 4u);
}

TEST_P(EntityHistorySource, LocalModeThroughTheLocalServer) {
    use_local_server();
    upgrade_store_with_settings(stored_rows(200));
    EntityHistory history(ctx(), user());
    history.load_from_source();
    // The load brings one page, not the 200 rows, yet the recording adds to the full list: 201.
    EXPECT_EQ(history.history_rows().size(), SERVER_HISTORY_ROW_LIMIT);  // the server's newest page
    history.record_entity_history("purchase_order", "12", "PO 12", "update", nullptr, Record{{"status", "approved"}});
    EXPECT_EQ(stored_history().size(), 201u);
    EXPECT_EQ(history.history_rows()[0]["entity_label"], "PO 12");
}

MORAVEL_STORE_TEST_SUITE(EntityHistorySource);

TEST(EntityHistoryRetry, TooLargeAnswersShrinkTheListThenFail) {
    test::TinyPeer peer;
    peer.on("POST", "/api/app-setting", [](const httplib::Request&, httplib::Response& res) {
        res.status = 413;
        res.set_content(R"({"detail":"Payload Too Large"})", "application/json");
    });
    test::TempDir dir;
    DataContext ctx(dir / "db.sqlite3", test::server_settings_for(peer.base_url()));
    // The rows are small enough for the byte budget, so the first try sends 150 and only the 413
    // answers shrink the list.
    EXPECT_THROW(save_entity_history_rows_to_source(ctx, stored_rows(150)), std::exception);
    std::vector<std::size_t> sizes;
    for (const auto& body : peer.bodies("POST", "/api/app-setting")) sizes.push_back(Json::parse(body)["value"].size());
    // Each step takes off a quarter, rounded down, but at least ten: 150 - 37 = 113, 113 - 28 =
    // 85, and 36 - 10 = 26 since a quarter would be 9. At 6 the list shrinks no further; it is
    // sent once more and then the error is raised, after ten posts.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{150, 113, 85, 64, 48, 36, 26, 16, 6, 6}));
}

TEST(EntityHistoryRetry, OtherFailuresAreRaisedAtOnceAndA413ThatPassesEnds) {
    test::TinyPeer peer;
    // Handlers run on the peer's threads, hence the atomic counter and the mutex around the stored
    // list, which the GET handler reads.
    std::atomic<int> posts{0};
    Json stored = Json::array();
    std::mutex mutex;
    peer.on("POST", "/api/app-setting", [&](const httplib::Request& req, httplib::Response& res) {
        // Refuses the tries with 150 and 113 rows and takes the third, with 85.
        if (++posts < 3) {
            res.status = 413;
            return;
        }
        std::lock_guard lock(mutex);
        stored = Json::parse(req.body)["value"];
        res.set_content(Json{{"value", stored}}.dump(), "application/json");
    });
    peer.on("GET", "/api/app-setting", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.set_content(Json{{"value", stored}}.dump(), "application/json");
    });
    test::TempDir dir;
    DataContext ctx(dir / "db.sqlite3", test::server_settings_for(peer.base_url()));
    Json view = save_entity_history_rows_to_source(ctx, stored_rows(150));
    EXPECT_EQ(view.size(), 85u);
    EXPECT_EQ(view[0]["history_id"], "h149");

    test::TinyPeer broken;
    broken.on("POST", "/api/app-setting", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    DataContext ctx2(dir / "db.sqlite3", test::server_settings_for(broken.base_url()));
    try {
        save_entity_history_rows_to_source(ctx2, stored_rows(20));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP 500"), std::string::npos);
    }
    // Twenty rows would leave room to shrink, so a single post shows that a 500 is not retried.
    EXPECT_EQ(broken.bodies("POST", "/api/app-setting").size(), 1u);
}
