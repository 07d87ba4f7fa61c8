/*
 * Checks how tech pack records are cleaned up, merged and compacted, and how they are loaded and
 * saved through a server. The first tests call plain functions on JSON values. The later ones
 * point the fixture's context at a working server, a refusing one, or a tiny HTTP peer that has
 * just the routes a test registers, so a missing route and a failing one can be told apart. After
 * a save they look at the returned record and, where a save must not go through, at the requests
 * the peer received, the store file or the edit history, because a refused save must leave no
 * trace in them.
 */
#include "data/tech_pack_source.h"

#include "core/paths.h"
#include "data/entity_history.h"
#include "data_fixture.h"
#include "store/app_settings.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

using namespace moravel;
using namespace moravel::data;

namespace {

// App settings kept in memory by a tiny peer, as a server without the record endpoints would.
struct PeerSettings {
    // The route handlers run on the HTTP server's own threads while the test reads from its
    // thread, so the handlers and get() take this lock before touching the map.
    std::mutex mutex;
    std::map<std::string, Json> values;

    // The handlers capture this, so the object must stay in place and alive for as long as
    // requests can reach the peer.
    void serve(test::TinyPeer& peer) {
        peer.on("GET", "/api/app-setting", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            auto it = values.find(req.get_param_value("key"));
            // An unknown key is answered with an empty object and status 200, not with an error,
            // so a setting that was not stored yet differs from a route that is missing.
            Json reply = it == values.end() ? Json::object() : Json{{"value", it->second}};
            res.set_content(reply.dump(), "application/json");
        });
        peer.on("POST", "/api/app-setting", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            std::lock_guard lock(mutex);
            // The value is stored as parsed JSON, so a later GET gives back a list as a list and
            // not as text.
            values[body["key"].get<std::string>()] = body["value"];
            res.set_content(Json{{"value", body["value"]}}.dump(), "application/json");
        });
    }
    Json get(const std::string& key) {
        std::lock_guard lock(mutex);
        // Looks the key up first because operator[] on a map would insert it; an absent setting
        // reads as null.
        return values.count(key) ? values[key] : Json(nullptr);
    }
};

// Makes a route that exists but fails. The loading and saving code has to treat this differently
// from a route the peer does not have, which is why the status is chosen by the test.
void answer(test::TinyPeer& peer, const std::string& method, const std::string& path, int status) {
    peer.on(method, path, [status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(R"({"detail":"broken"})", "application/json");
    });
}

// The creation time to the second (PostgreSQL reports its zone offset too).
std::string stamp(const Record& record) { return json_text(record["created_at"]).substr(0, 19); }

// Keeps the order of the rows, so comparing the result with a vector checks the order of the list
// as well as its codes.
std::vector<std::string> codes_of(const RecordList& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["style_code"]);
    return out;
}

}  // namespace

TEST(TechPackRecord, NormalisationKeepsTheModelsShape) {
    EXPECT_TRUE(normalize_tech_pack_record(Record{{"style_code", " abc-123 "}}).is_object());
    // The code is trimmed, loses its hyphen and is put in upper case. Other tests rely on this
    // when they save "new-1" and then patch "NEW1".
    EXPECT_EQ(normalize_tech_pack_record(Record{{"style_code", " abc-123 "}})["style_code"], "ABC123");
    // With the separators gone nothing is left of "-/-", and a record without a usable code
    // becomes null, as do a record with no code at all and a value that is not a map.
    EXPECT_TRUE(normalize_tech_pack_record(Record{{"style_code", "-/-"}}).is_null());
    EXPECT_TRUE(normalize_tech_pack_record(Record{{"style_name", "x"}}).is_null());
    EXPECT_TRUE(normalize_tech_pack_record(Json::array()).is_null());

    // Ten fields go in, many with the wrong type on purpose: a number and a boolean where text
    // belongs, a text where a list belongs, a map for a list and a list for a map.
    Json record = normalize_tech_pack_record(Record{{"style_code", "AB1234"},
                                                    {"season", "SPRING-25"},
                                                    {"source_style_code", "X"},
                                                    {"style_name", 0},
                                                    {"factory", false},
                                                    {"preview_images", Json::array({" a.png ", "", "b.png"})},
                                                    {"source_files", "one.pdf"},
                                                    {"bom_data", Json::object()},
                                                    {"overview_data", Json::array()},
                                                    {"pom_data", Json::array({1, Record{{"size_headers", {"S"}}}})}});
    // The record comes out with its full set of fields whatever was passed in: ten were given and
    // 38 come back, while a key outside the set, such as source_style_code, is dropped.
    EXPECT_EQ(record.size(), 38u);
    EXPECT_FALSE(record.contains("source_style_code"));
    EXPECT_EQ(record["season"], "SPRING-25");
    // The year is taken from the season text, here the "25" of "SPRING-25"; the same text also
    // becomes part of the style identity.
    EXPECT_EQ(record["season_year"], "25");
    EXPECT_EQ(record["season_display"], "SPRING-25");
    EXPECT_EQ(record["style_identity"], "AB1234 SPRING-25");
    // Zero and false count as no text, so they become an empty string and not "0" or "false".
    EXPECT_EQ(record["style_name"], "");
    EXPECT_EQ(record["factory"], "");
    EXPECT_EQ(record["preview_images"], Json::array({"a.png", "b.png"}));
    // A lone text is not wrapped into a list of one: "one.pdf" is discarded and the field gets its
    // empty default. A map given for bom_data and a list given for overview_data are likewise
    // replaced by an empty value of the right type.
    EXPECT_EQ(record["source_files"], Json::array());
    EXPECT_EQ(record["bom_data"], Json::array());
    EXPECT_EQ(record["overview_data"], Json::object());
    // The bare number 1 is no POM model and is filtered out, which leaves the one map.
    EXPECT_EQ(record["pom_data"].size(), 1u);

    // The two seasons disagree here. The one inside overview_data decides what is displayed, while
    // the top-level field keeps its own text, so the two may differ within one record.
    Json overview_wins = normalize_tech_pack_record(
        Record{{"style_code", "AB1234"}, {"season", "FALL"}, {"overview_data", Record{{"season", "SUMMER-26"}}}});
    EXPECT_EQ(overview_wins["season_display"], "SUMMER-26");
    EXPECT_EQ(overview_wins["season"], "FALL");

    // "AB1234" and "ab-1234" come to the same code, so the second is a duplicate and the first
    // one's name stays. The text "x" is no record and is skipped.
    auto library = normalize_tech_pack_library(Json::array(
        {Record{{"style_code", "AB1234"}, {"style_name", "first"}}, Record{{"style_code", "ab-1234"}}, "x"}));
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0]["style_name"], "first");
    // A map in place of a list gives an empty library, not an exception.
    EXPECT_TRUE(normalize_tech_pack_library(Record{{"a", 1}}).empty());
}

TEST(TechPackRecord, PomModelsWithoutSizeHeadersReadThemFromTheirText) {
    // The first model's headers are all blank, which counts as having none, so its text is
    // searched. The second has a real header, "32", which must win over the sizes in its text. The
    // third has neither, and the trailing text is no model.
    Json record = normalize_tech_pack_record(Record{
        {"style_code", "AB1"},
        {"pom_data", Json::array({Record{{"size_headers", Json::array({" ", ""})},
                                         {"raw_text", Json::array({"POM\nIncremental / IN XS S M L P/S\n1 2", " ",
                                                                   "incremental/in S M XL QA"})}},
                                  Record{{"size_headers", Json::array({"32"})},
                                         {"raw_text", Json::array({"Incremental / IN XS P/S"})}},
                                  Record{{"raw_text", Json::array({"no size line"})}}, "dropped"})}});
    ASSERT_EQ(record["pom_data"].size(), 3u);
    // The first text block gives XS, S, M and L; the second, written in lower case and without
    // spaces round the slash, adds XL. S and M occur in both but are listed once, and the words
    // P/S and QA after the sizes are not taken as sizes.
    EXPECT_EQ(record["pom_data"][0]["size_headers"], Json::array({"XS", "S", "M", "L", "XL"}));
    EXPECT_EQ(record["pom_data"][1]["size_headers"], Json::array({"32"}));
    // When no sizes can be found the key stays absent; no empty list is put in its place.
    EXPECT_FALSE(record["pom_data"][2].contains("size_headers"));
}

TEST(TechPackRecord, CompactionDropsEmptiesButKeepsZeroAndFalse) {
    // Emptiness is judged from the inside out: a list holding just an empty list is itself empty
    // and goes. Zero and false are real values and stay.
    EXPECT_EQ(compact_tech_pack_source_value(Json::array({" ", Json::object(), Json::array({Json::array()}), 0, false})),
              Json::array({0, false}));
    // When nothing is left of a map the result is null, not an empty map, so callers must be ready
    // for either type.
    EXPECT_TRUE(compact_tech_pack_source_value(Record{{"a", " "}, {"b", Json::array()}}).is_null());
    EXPECT_EQ(compact_tech_pack_source_value(" x "), "x");

    // The first model has both table rows and raw text, the second raw text alone. The text is
    // left out where the rows are there, but kept where it is the model's sole content.
    auto rows = compact_tech_pack_rows_for_source(Json::array({Record{
        {"style_code", "AB1"},
        {"pom_data", Json::array({Record{{"table_rows", Json::array({Json::array({"A", "1"})})},
                                         {"raw_text", Json::array({"page"})}},
                                  Record{{"raw_text", Json::array({"only text"})}}})}}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0]["pom_data"][0].contains("raw_text"));
    EXPECT_EQ(rows[0]["pom_data"][1]["raw_text"], Json::array({"only text"}));
    // Compaction does not fill in the missing fields the way normalisation does.
    EXPECT_FALSE(rows[0].contains("style_name"));
}

TEST(TechPackRecord, PatchMergeAndCompactionKeepExplicitClears) {
    Json base = Record{{"overview_data", Record{{"season", "FALL"}, {"brand", "X"}}},
                       {"bom_data", Json::array({1, 2})},
                       {"style_name", "Old"}};
    // Maps are merged key by key, so brand survives a change of season. Lists are replaced whole:
    // [1, 2] with [3] gives [3]. A null is kept as a null in the result, so a cleared field can
    // still be told from an untouched one.
    Json merged = merge_tech_pack_record_changes(
        base, Record{{"overview_data", Record{{"season", "SPRING"}}}, {"bom_data", Json::array({3})}, {"style_name", nullptr}});
    EXPECT_EQ(merged["overview_data"], (Record{{"season", "SPRING"}, {"brand", "X"}}));
    EXPECT_EQ(merged["bom_data"], Json::array({3}));
    EXPECT_TRUE(merged["style_name"].is_null());

    // An empty value in a patch may mean "clear this" or nothing at all. The empty source_files
    // and attachments_data lists and a blank lead_style_no are kept as clears, the last one
    // trimmed to "". The blank style_name and the unrelated blank in overview_data are dropped, so
    // they cannot wipe what is stored.
    Record patch = compact_tech_pack_patch_changes_for_source(
        Record{{"source_files", Json::array()},
               {"style_name", "  "},
               {"attachments_data", Json::array()},
               {"overview_data", Record{{"lead_style_no", " "}, {"other", ""}}}});
    EXPECT_EQ(patch, (Record{{"source_files", Json::array()},
                             {"attachments_data", Json::array()},
                             {"overview_data", Record{{"lead_style_no", ""}}}}));
}

TEST(TechPackRecord, CostingCreationTimeAndSizes) {
    Json items = Json::array({Record{{"style_code", "ab-1"}, {"created_at", "2024-05-01 10:00:00"}},
                              Record{{"style_code", "AB1"}, {"created_at", "garbage"}},
                              Record{{"style_code", "AB1"}, {"created_at", "2023-12-31 09:00:00"}},
                              Record{{"style_code", "ZZ9"}, {"created_at", "2020-01-01 00:00:00"}}});
    // The earliest readable time of the style wins. "ab-1" counts as AB1, "garbage" is passed over
    // while there are readable times, and the still older ZZ9 entry belongs to another style.
    EXPECT_EQ(get_costing_style_created_at(items, "AB1"), "2023-12-31 09:00:00");
    // With no readable time at all, one of the raw texts is returned as it stands: "bb", which
    // sorts before "zz".
    EXPECT_EQ(get_costing_style_created_at(
                  Json::array({Record{{"style_code", "AB1"}, {"created_at", "zz"}},
                               Record{{"style_code", "AB1"}, {"created_at", "bb"}}}),
                  "AB1"),
              "bb");
    EXPECT_EQ(get_costing_style_created_at(items, ""), "");
    // Times compare as times, whatever their written form.
    items.push_back(Record{{"style_code", "AB1"}, {"created_at", "2023-12-31T08:00:00"}});
    // As plain text the new entry would sort after "2023-12-31 09:00:00", since "T" comes after a
    // space. As a time, 08:00 is earlier than 09:00, so it is chosen, and it is returned in its
    // own spelling.
    EXPECT_EQ(get_costing_style_created_at(items, "AB1"), "2023-12-31T08:00:00");
    // The size is that of the written JSON: two UTF-8 bytes for the letter plus two quotes make 4.
    // An empty map takes 2 for its braces.
    EXPECT_EQ(estimate_json_payload_bytes("é"), 4);
    EXPECT_EQ(estimate_json_payload_bytes(Json::object()), 2);
    // The byte 0xff is not valid UTF-8 and cannot be written as JSON; the estimate reports this as
    // -1 and does not throw.
    EXPECT_EQ(estimate_json_payload_bytes(std::string("\xff")), -1);
    auto summary = build_tech_pack_debug_summary(Record{{"a", "x"}, {"pom_data", Json::array({Record{{"raw_text", {"abc"}}}})}});
    EXPECT_EQ(summary["fields"][0]["field"], "pom_data");
    EXPECT_EQ(summary["fields"][0]["models"][0]["raw_text_blocks"], 1);
    // The text "x" would take 3 bytes with its quotes. The expected 2 is the size of an empty map,
    // so a value that is no record is not measured as itself.
    EXPECT_EQ(build_sample_save_debug_snapshot("x")["json_bytes"], 2);
}

class TechPackSource : public test::DataServerTest {};

TEST_P(TechPackSource, RecordsAndPatchesThroughTheServer) {
    Json costing = Json::array({Record{{"style_code", "NEW1"}, {"created_at", "2023-01-02 03:04:05"}}});
    TechPackSourceHooks hooks;
    // Captures the list by reference, so the NEW2 entry added further down is seen by the later
    // saves without setting the hook again.
    hooks.costing_items = [&] { return costing; };
    Record saved = save_tech_pack_record_to_source(
        ctx(),
        Record{{"style_code", "new-1"},
               {"style_name", "Shirt"},
               {"source_files", Json::array({"a.pdf"})},
               {"bom_data", Json::array({Record{{"section", "A"}}, Record{{"section", "B"}}})},
               {"overview_data", Record{{"brand", "B"}, {"lead_style_no", "L1"}}}},
        hooks);
    EXPECT_EQ(saved["style_name"], "Shirt");
    // The record brings no creation time, so it comes from the costing entry, found although the
    // record was given as "new-1".
    EXPECT_EQ(stamp(saved), "2023-01-02 03:04:05");

    // The server merges maps key by key and replaces lists and texts whole; explicit clears go through.
    Record patched = save_tech_pack_record_patch_to_source(
        ctx(), "NEW1",
        Record{{"overview_data", Record{{"season", "FALL-24"}, {"lead_style_no", " "}}},
               {"style_name", " "},
               {"source_files", Json::array()},
               {"bom_data", Json::array({Record{{"section", "C"}}})}},
        hooks);
    // The blank name in the patch was no explicit clear and left the stored one alone, unlike the
    // blank lead_style_no and the empty source_files list below.
    EXPECT_EQ(patched["style_name"], "Shirt");
    EXPECT_EQ(patched["overview_data"], (Record{{"brand", "B"}, {"lead_style_no", ""}, {"season", "FALL-24"}}));
    EXPECT_EQ(patched["season_display"], "FALL-24");
    EXPECT_EQ(patched["source_files"], Json::array());
    EXPECT_EQ(patched["bom_data"], Json::array({Record{{"section", "C"}}}));

    // A style new to the library takes its costing creation time unless the patch brings one.
    costing.push_back(Record{{"style_code", "NEW2"}, {"created_at", "2022-02-02 02:02:02"}});
    EXPECT_EQ(stamp(save_tech_pack_record_patch_to_source(ctx(), "NEW2", Record{{"factory", "F"}}, hooks)),
              "2022-02-02 02:02:02");
    // NEW3 has no costing entry, so the expected time can come from nowhere but the patch.
    EXPECT_EQ(stamp(save_tech_pack_record_patch_to_source(
                  ctx(), "NEW3", Record{{"created_at", "2021-01-01 00:00:00"}, {"factory", "F"}}, hooks)),
              "2021-01-01 00:00:00");

    auto loaded = load_tech_pack_library_from_source(ctx());
    EXPECT_FALSE(loaded.local_fallback);
    EXPECT_EQ(codes_of(loaded.rows), (std::vector<std::string>{"NEW1", "NEW2", "NEW3"}));
    // A code made of separators alone names no style, and a list is no set of changes; both are
    // refused with an exception.
    EXPECT_THROW(save_tech_pack_record_patch_to_source(ctx(), "--", Record::object()), std::exception);
    EXPECT_THROW(save_tech_pack_record_patch_to_source(ctx(), "NEW1", Json::array()), std::exception);

    // Hidden styles go through the same code clean-up as records: "b-2" becomes B2 and "--" is
    // dropped. The returned set is what a fresh load gives too.
    auto hidden = save_tech_pack_hidden_styles_to_source(ctx(), TechPackHiddenStylesRead{{"b-2", "a1", "--"}});
    EXPECT_EQ(hidden, (std::set<std::string>{"A1", "B2"}));
    EXPECT_EQ(load_tech_pack_hidden_styles_from_source(ctx()).styles, hidden);
}

TEST_P(TechPackSource, AFailedReadSaysSoAndAStaleListIsNeverWrittenBackWhole) {
    // Written straight to the store file, so that a load which quietly fell back to it would
    // return a row where an exception is expected.
    store::save_tech_pack_record(db_path_, Record{{"style_code", "LOCAL1"}});
    use_refused_server();
    // The store file's record is not taken instead of the server's answer.
    EXPECT_THROW(load_tech_pack_library_from_source(ctx()), std::exception);
    EXPECT_THROW(load_tech_pack_hidden_styles_from_source(ctx()), std::exception);
    // The second member is local_fallback. A list marked with it did not come from the server and
    // must not replace the server's list.
    EXPECT_THROW(save_tech_pack_library_to_source(ctx(), TechPackLibraryRead{{Record{{"style_code", "LOCAL1"}}}, true}),
                 std::exception);

    use_local_server();
    auto local = load_tech_pack_library_from_source(ctx());
    EXPECT_FALSE(local.local_fallback);
    // Both spellings are the same style, so one row is stored.
    auto stored = save_tech_pack_library_to_source(
        ctx(), TechPackLibraryRead{{Record{{"style_code", "L2"}}, Record{{"style_code", "l-2"}}}, false});
    EXPECT_EQ(codes_of(stored), std::vector<std::string>{"L2"});
    // An empty set is a proper answer from a working server; it is the failed read above that has
    // to throw.
    EXPECT_EQ(load_tech_pack_hidden_styles_from_source(ctx()).styles, std::set<std::string>{});
    // A record without a style code is kept nowhere.
    EXPECT_THROW(save_tech_pack_record_to_source(ctx(), Record{{"style_name", "No code"}}), AppError);
    EXPECT_EQ(codes_of(load_tech_pack_library_from_source(ctx()).rows), std::vector<std::string>{"L2"});
    EXPECT_EQ(save_tech_pack_hidden_styles_to_source(ctx(), TechPackHiddenStylesRead{{"x1"}}), std::set<std::string>{"X1"});
}

// A server without the single-record routes: a single save is refused (its
// whole list is no place for it), and no per-style map is written or laid
// over what the list holds.
TEST_P(TechPackSource, ServerWithoutRecordEndpointsTakesNoSingleSaves) {
    // The peer gets the settings routes and nothing else, so the record requests find no route.
    test::TinyPeer peer;
    PeerSettings settings;
    settings.serve(peer);
    use_server(peer.base_url());
    TechPackSourceHooks hooks;
    RecordList library = {normalize_tech_pack_record(Record{{"style_code", "AA1"}, {"style_name", "Base"}})};
    // Gives the saving code a complete library to hand. If it fell back to writing the whole list,
    // it would have one to write, and the check on the POST requests would show it.
    hooks.library = [&] { return library; };
    EntityHistory history(ctx(), Record{{"email", "editor@x.com"}, {"display_name", "Ed"}});
    hooks.history = &history;

    const std::string update = "Please update the server.";
    // Three kinds of single save: a patch to a style in the library, a patch to one that is not,
    // and a whole record.
    for (auto save : std::vector<std::function<void()>>{
             [&] { save_tech_pack_record_patch_to_source(ctx(), "AA1", Record{{"overview_data", Record{{"season", "FALL"}}}}, hooks); },
             [&] { save_tech_pack_record_patch_to_source(ctx(), "ZZ9", Record{{"style_name", "New"}}, hooks); },
             [&] { save_tech_pack_record_to_source(ctx(), Record{{"style_code", "AA1"}, {"style_name", "Whole"}}, hooks); }}) {
        // The message matters here as well as the exception, so EXPECT_THROW is not enough.
        // ADD_FAILURE notes the failure and carries on, which lets the remaining saves be tried.
        try {
            save();
            ADD_FAILURE() << "a single save went through";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(update), std::string::npos) << error.what();
        }
    }
    EXPECT_TRUE(peer.bodies("POST", "/api/app-setting").empty());
    // A refused save must not appear in the history as an edit.
    EXPECT_EQ(history.history_rows().dump().find("AA1"), std::string::npos);

    // The library setting stands in for the records endpoint; a map beside it is not laid over it.
    settings.values["tech_pack_library"] = Json::array({Record{{"style_code", "AA1"}, {"style_name", "Base"}}});
    // Laid over the list, this map would rename AA1 to "Override" and add ZZ9. The checks below
    // expect one row, still called "Base".
    settings.values["tech_pack_record_overrides"] = Record{{"AA1", Record{{"style_name", "Override"}}},
                                                           {"ZZ9", Record{{"style_name", "Only override"}}}};
    auto read = load_tech_pack_library_from_source(ctx());
    EXPECT_EQ(codes_of(read.rows), (std::vector<std::string>{"AA1"}));
    EXPECT_EQ(read.rows[0]["style_name"], "Base");

    // A whole list that was read from the server may be written back to the setting, unlike a
    // single record. It still has one row, so ZZ9 has not slipped in from the map.
    save_tech_pack_library_to_source(ctx(), read);
    EXPECT_EQ(settings.get("tech_pack_library").size(), 1u);
    save_tech_pack_hidden_styles_to_source(ctx(), TechPackHiddenStylesRead{{"B", "A"}});
    EXPECT_EQ(settings.get("tech_pack_hidden_styles"), Json::array({"A", "B"}));
    auto hidden = load_tech_pack_hidden_styles_from_source(ctx());
    EXPECT_EQ(hidden.styles, (std::set<std::string>{"A", "B"}));
    // Here the hidden-styles endpoint does not exist, so the setting is the server's own answer.
    // The next test has an endpoint that fails, and there the same setting counts as a fallback.
    EXPECT_FALSE(hidden.local_fallback);
}

TEST_P(TechPackSource, ServerErrorsWriteNoWholeCollection) {
    test::TinyPeer peer;
    PeerSettings settings;
    settings.serve(peer);
    // These routes exist and fail. The settings routes work at the same time, so a fallback to
    // them would succeed and be seen; a 500 must not be taken for a missing endpoint.
    for (const char* path : {"/api/tech-pack/records", "/api/tech-pack/record", "/api/tech-pack/record-patch",
                             "/api/tech-pack/hidden-styles"})
        answer(peer, "POST", path, 500);
    answer(peer, "GET", "/api/tech-pack/records", 500);
    use_server(peer.base_url());
    store::save_tech_pack_record(db_path_, Record{{"style_code", "LOCAL1"}});

    EXPECT_THROW(load_tech_pack_library_from_source(ctx()), std::exception);
    // The list is not marked as a fallback, so it is the server's error that has to stop this
    // save.
    EXPECT_THROW(save_tech_pack_library_to_source(ctx(), TechPackLibraryRead{{Record{{"style_code", "X1"}}}, false}),
                 std::exception);
    EXPECT_THROW(save_tech_pack_record_to_source(ctx(), Record{{"style_code", "X1"}}), std::exception);
    EXPECT_THROW(save_tech_pack_record_patch_to_source(ctx(), "X1", Record{{"style_name", "n"}}), std::exception);
    EXPECT_THROW(save_tech_pack_hidden_styles_to_source(ctx(), TechPackHiddenStylesRead{{"X1"}}), std::exception);
    EXPECT_TRUE(peer.bodies("POST", "/api/app-setting").empty());

    // A hidden set read from the old setting while the endpoint fails is not the server's.
    settings.values["tech_pack_hidden_styles"] = Json::array({"OLD1"});
    answer(peer, "GET", "/api/tech-pack/hidden-styles", 503);
    auto hidden = load_tech_pack_hidden_styles_from_source(ctx());
    EXPECT_EQ(hidden.styles, std::set<std::string>{"OLD1"});
    EXPECT_TRUE(hidden.local_fallback);
    // Stands for a user's edit made on top of the old set; the fallback mark stays on the object
    // and goes with it into the save.
    hidden.styles.insert("NEW1");
    // The endpoint is now set to accept a save, so the refusal below has to come from the fallback
    // mark and not from a failing server.
    peer.on("POST", "/api/tech-pack/hidden-styles", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(Json{{"items", Json::parse(req.body)["items"]}}.dump(), "application/json");
    });
    EXPECT_THROW(save_tech_pack_hidden_styles_to_source(ctx(), hidden), std::exception);
    EXPECT_EQ(peer.bodies("POST", "/api/tech-pack/hidden-styles").size(), 1u);  // only the 500 above
}

// The peer has no record-patch route, and its settings route fails with 503. The patch must be
// refused on account of the missing route, before the setting is asked for or written.
TEST_P(TechPackSource, UnreadableOverrideMapStopsTheFallbackWrite) {
    test::TinyPeer peer;
    answer(peer, "GET", "/api/app-setting", 503);
    use_server(peer.base_url());
    EXPECT_THROW(save_tech_pack_record_patch_to_source(ctx(), "AA1", Record{{"style_name", "n"}}), std::exception);
    EXPECT_TRUE(peer.bodies("POST", "/api/app-setting").empty());
    // Nor is the map read at all.
    EXPECT_TRUE(peer.bodies("GET", "/api/app-setting").empty());
}

// A local server without the routes that is not ours to restart: nothing is
// saved, in the store file or elsewhere, and the user is told.
TEST_P(TechPackSource, ALocalServerWithoutTheSaveRoutesStoresNothingAndSaysSo) {
    // No routes are registered at all, and the server is set up as "local", the kind that might
    // otherwise be restarted or bypassed by writing to the store file.
    test::TinyPeer peer;
    use_server(peer.base_url(), "local");
    RecordList library = {normalize_tech_pack_record(Record{{"style_code", "AA1"}, {"style_name", "Base"}})};
    TechPackSourceHooks hooks;
    hooks.library = [&] { return library; };
    EntityHistory history(ctx(), Record{{"email", "editor@x.com"}, {"display_name", "Ed"}});
    hooks.history = &history;
    // The name goes into the failure message, so a save that wrongly succeeds can be told from the
    // others in the loop.
    const std::vector<std::pair<const char*, std::function<void()>>> saves = {
        {"patch", [&] { save_tech_pack_record_patch_to_source(ctx(), "AA1", Record{{"factory", "F1"}}, hooks); }},
        {"record", [&] { save_tech_pack_record_to_source(ctx(), Record{{"style_code", "AA1"}, {"factory", "F1"}}, hooks); }},
        {"hidden", [&] { change_tech_pack_hidden_styles_in_source(ctx(), {"AA1"}, {}); }},
    };
    for (const auto& [name, save] : saves) EXPECT_THROW(save(), std::exception) << name;
    EXPECT_EQ(history.history_rows().dump().find("AA1"), std::string::npos);
    // Reads the store file directly, since the peer has no route that could tell what was stored.
    EXPECT_FALSE(store::get_tech_pack_record(db_path_, "AA1"));
    EXPECT_TRUE(store::list_tech_pack_hidden_styles(db_path_).empty());
}

// An older local server without the patch endpoint: it is restarted once and
// the patch sent again to the current one, without an audit row.
TEST_P(TechPackSource, LocalServerWithoutPatchEndpointIsRestartedAndTheRetrySaves) {
    EntityHistory history(ctx(), Record{{"email", "editor@x.com"}, {"display_name", "Ed"}});
    TechPackSourceHooks hooks;
    hooks.history = &history;
    Record saved;
    std::vector<std::string> statuses;
    {
        // The old server lives just for this block. The record and the statuses are declared
        // outside it because they are checked after it is gone, and the statuses have to be copied
        // out while it still exists.
        test::OldLocalServer old(db_path_, dir_.path() / "local_server.log");
        saved = save_tech_pack_record_patch_to_source(old.ctx(), "aa-1", Record{{"factory", "F1"}}, hooks);
        statuses = old.statuses();
    }
    EXPECT_EQ(saved["factory"], "F1");
    // The order is part of the check: the server is first found running, then refreshed, then
    // started again.
    EXPECT_EQ(statuses, (std::vector<std::string>{"online_setup_local_server_running",
                                                  "online_setup_local_server_starting (refreshing local API endpoints)",
                                                  "online_setup_local_server_starting"}));
    std::string log = test::read_file_text(runtime_paths().debug_dir / "tech_pack_save_debug.log");
    // The style was passed as "aa-1" but is logged as AA1, so the code is cleaned up before the
    // restart and the retry.
    EXPECT_NE(log.find("patch restart-local-server result style=AA1 ready=True"), std::string::npos) << log;
    EXPECT_NE(log.find("patch retry-success style=AA1"), std::string::npos) << log;
    // The returned record alone would not prove a save; the store file shows that the retry wrote
    // it.
    auto stored = store::get_tech_pack_record(db_path_, "AA1");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["factory"], "F1");
    EXPECT_EQ(history.history_rows().dump().find("AA1"), std::string::npos);
}

// The write-back of a load that may sync only asks for the sync: when the
// server refuses it, the load still gives the server's list.
TEST_P(TechPackSource, LoadKeepsTheServersListWhenItsSyncWriteBackFails) {
    test::TinyPeer peer;
    peer.on("GET", "/api/tech-pack/records", [](const httplib::Request&, httplib::Response& res) {
        Json items = Json::array({Record{{"style_code", "AA1"}, {"image_path", "cover.png"}}});
        res.set_content(Json{{"items", items}}.dump(), "application/json");
    });
    answer(peer, "POST", "/api/tech-pack/records", 500);
    use_server(peer.base_url());
    TechPackSourceHooks hooks;
    // Claims that the row needs an image sync, which is what makes the load below try to write the
    // list back.
    hooks.needs_image_sync = [](const Record&) { return true; };
    TechPackLibraryRead read;
    // The last argument allows the sync. An exception here would leave nothing to check, so the
    // test stops at once.
    ASSERT_NO_THROW(read = load_tech_pack_library_from_source(ctx(), hooks, true));
    EXPECT_FALSE(read.local_fallback);
    EXPECT_EQ(codes_of(read.rows), std::vector<std::string>{"AA1"});
    // Exactly one request shows that the write-back was really tried, and that its failure was not
    // followed by another attempt.
    EXPECT_EQ(peer.bodies("POST", "/api/tech-pack/records").size(), 1u);
}

TEST_P(TechPackSource, ServerSaveSettingsRaiseTheTimeOut) {
    // The time-out has a floor of 30 seconds: 45 is above it and stays, 8 is raised to 30, and an
    // empty or non-numeric text gives 30 as well.
    for (auto [value, expected] : std::vector<std::pair<Json, int>>{{45, 45}, {8, 30}, {"", 30}, {"abc", 30}}) {
        Record s = ctx().server_settings();
        s["request_timeout_seconds"] = value;
        ctx().set_server_settings(s);
        EXPECT_EQ(get_server_save_settings(ctx())["request_timeout_seconds"], expected) << value;
    }
}

// GoogleTest runs TEST_P bodies just for a suite that has been given parameters, so new tests of
// this kind need the suite named here.
MORAVEL_STORE_TEST_SUITE(TechPackSource);
