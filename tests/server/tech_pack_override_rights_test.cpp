// The older tech-pack settings are retired: no account writes the override
// map or the whole library through the settings route (410, no record
// changes), a stored override map is folded into the records once, and the
// client reads the records as they are stored, laying nothing over them.
#include "data/data_fixture.h"

#include "core/paths.h"
#include "data/tech_pack_source.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/schema.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

using namespace moravel;

namespace {

// The tests use this one key for posting to the settings route, for planting a map straight into
// the store and for checking that the setting is empty.
constexpr const char* OVERRIDES_SETTING = "tech_pack_record_overrides";

// Returns the first row with this style code, or null when there is none; a row without the field
// counts as having an empty code. The pointer leads into the caller's list, so that list must
// outlive it.
const Record* style_in_read(const data::RecordList& rows, const std::string& code) {
    for (const auto& row : rows)
        if (row.value("style_code", Json("")) == code) return &row;
    return nullptr;
}

// Adds nothing to its base but a suite name of its own. The fold fixture further down derives from
// it and replaces its SetUp.
class TechPackOverrideRights : public test::DataServerTest {};

}  // namespace

TEST_P(TechPackOverrideRights, RetiredSettingsAreWrittenByNoOneAndChangeNoRecord) {
    ASSERT_TRUE(store::save_tech_pack_record(
        db_path_, Record{{"style_code", "ST1"}, {"style_name", "Polo"}, {"season", "FALL"}}));
    // Taken after the save, so the comparison of whole records below also covers anything the
    // store itself adds while saving.
    const Json before = *store::get_tech_pack_record(db_path_, "ST1");
    // The accounts rise from single tech-pack rights to administrator. Since all three must get
    // the same 410, the refusal cannot be put down to a missing permission.
    struct Writer {
        const char* name;
        std::string token;
    } writers[] = {
        {"import holder", user_with("import@x.com", {"action.tech_pack.import_pdf"})},
        {"style editor", user_with("edit@x.com", {"action.tech_pack.edit_style", "action.tech_pack.detail_save"})},
        {"administrator", seed_session("boss@x.com", "admin")},
    };
    // Each pair is a setting key and the value posted for it. Either value would rename ST1 to
    // "Hacked" if it reached the record, and the map would also blank the season, which is why
    // both fields are checked at the end.
    const Json writes[][2] = {
        {OVERRIDES_SETTING, Json{{"ST1", {{"style_name", "Hacked"}, {"season", ""}}}}},
        {"tech_pack_library", Json::array({Record{{"style_code", "ST1"}, {"style_name", "Hacked"}}})},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        for (const auto& write : writes) {
            SCOPED_TRACE(write[0].get<std::string>());
            auto res = post("/api/app-setting", {{"key", write[0]}, {"value", write[1]}}, writer.token);
            // A missing response ends the test here, before the dereference. A wrong status only
            // records a failure, so the rest of the six posts (three writers, two writes) still
            // run.
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 410) << res->body;
        }
    }
    // The status alone would not show that the refused values stayed out of the settings, so both
    // keys are read back from the store.
    EXPECT_TRUE(store::get_app_setting(db_path_, OVERRIDES_SETTING).is_null());
    EXPECT_TRUE(store::get_app_setting(db_path_, "tech_pack_library").is_null());
    EXPECT_EQ(*store::get_tech_pack_record(db_path_, "ST1"), before);
    // What every client reads holds the record as stored.
    auto read = data::load_tech_pack_library_from_source(ctx());
    // Rows from a local fallback would say nothing about what the server hands out, so the test
    // stops here in that case.
    ASSERT_FALSE(read.local_fallback);
    const Record* shown = style_in_read(read.rows, "ST1");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["style_name"], "Polo");
    EXPECT_EQ((*shown)["season"], "FALL");
}

TEST_P(TechPackOverrideRights, AnOverrideMapLeftInTheSettingIsNoLongerLaidOverTheRecords) {
    ASSERT_TRUE(store::save_tech_pack_record(db_path_, Record{{"style_code", "ST1"}, {"style_name", "Polo"}}));
    // A map written past the server (an older server's store, restored): clients ignore it.
    store::set_app_setting(db_path_, OVERRIDES_SETTING, Json{{"ST1", {{"style_name", "Hacked"}}}, {"ZZ9", {{"factory", "F"}}}});
    auto read = data::load_tech_pack_library_from_source(ctx());
    ASSERT_TRUE(style_in_read(read.rows, "ST1"));
    EXPECT_EQ((*style_in_read(read.rows, "ST1"))["style_name"], "Polo");
    EXPECT_FALSE(style_in_read(read.rows, "ZZ9"));
}

// TEST_P cases run only when their suite is instantiated, and that goes by suite name, so the
// derived fold suite needs its own line at the end.
MORAVEL_STORE_TEST_SUITE(TechPackOverrideRights);

// ---------------------------------------------------------------- the fold

namespace {

// A store as an older server left it: records, and the override map clients
// laid over them. The server starts on it.
class TechPackOverrideFold : public TechPackOverrideRights {
protected:
    // Calls StoreTest's SetUp directly, passing over the one it inherits, because the records and
    // the map must be in the store before the server starts. The server, paths, session and data
    // context are therefore built here by hand.
    void SetUp() override {
        test::StoreTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        store::with_transaction(db_path_, [](store::Connection& conn) {
            store::create_table(conn, "app_settings");
            store::create_table(conn, "tech_pack_records");
            // Inserts the JSON as given instead of going through save_tech_pack_record. The code
            // is passed twice, as the column and inside the record, and the two must agree.
            auto put = [&](const char* code, const Json& record) {
                conn.execute("INSERT INTO tech_pack_records (style_code, record_json) VALUES (?, ?)",
                             {code, record.dump()});
            };
            put("AA1", Record{{"style_code", "AA1"},
                              {"style_name", "Base"},
                              {"factory", "F1"},
                              {"overview_data", {{"brand", "B"}, {"season", "SPRING"}}}});
            put("BB2", Record{{"style_code", "BB2"}, {"style_name", "Kept"}});
            // The four entries are four cases: AA1 merges into a record, cc-3 has no record and is
            // spelled loosely, BB2 holds a string instead of an object, and "--" has no letter or
            // digit to make a code from.
            store::set_app_setting(
                conn, OVERRIDES_SETTING,
                Json{{"AA1", {{"style_name", "Shown"}, {"overview_data", {{"season", "FALL"}}}}},
                     // An entry never moves its record to another style code.
                     {"cc-3", {{"style_code", "XX"}, {"style_name", "Only in the map"}}},
                     {"BB2", "not a map"},
                     {"--", {{"style_name", "no style"}}}});
        });
        server_ = std::make_unique<server::MoravelServer>(server_options());
        port_ = server_->start_background();
        init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "root"));
        token_ = seed_session("editor@x.com", "admin");
        net::set_session_token(token_);
        ctx_ = std::make_unique<data::DataContext>(db_path_, test::server_settings_for(base_url()));
    }
    // Lists the codes in the order the store returns them, so a comparison with a fixed vector
    // checks order, extras and gaps at once.
    std::vector<std::string> codes() {
        std::vector<std::string> out;
        for (const auto& record : store::list_tech_pack_records(db_path_)) out.push_back(record["style_code"]);
        return out;
    }
};

}  // namespace

TEST_P(TechPackOverrideFold, TheMapIsFoldedIntoTheRecordsOnceAndTheSettingRetired) {
    // No call triggers the fold here: SetUp has already started the server on the prepared store,
    // so the records must be folded by now.
    auto aa1 = store::get_tech_pack_record(db_path_, "AA1");
    ASSERT_TRUE(aa1);
    EXPECT_EQ((*aa1)["style_name"], "Shown");
    EXPECT_EQ((*aa1)["factory"], "F1");
    // The nested object is merged key by key: brand B with season SPRING, overlaid by season FALL,
    // keeps the brand. Replacing overview_data whole would lose it.
    EXPECT_EQ((*aa1)["overview_data"], (Json{{"brand", "B"}, {"season", "FALL"}}));
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "BB2"))["style_name"], "Kept");
    // The map key cc-3 ends up as CC3, and the key wins over the "XX" inside the entry.
    auto cc3 = store::get_tech_pack_record(db_path_, "CC3");
    ASSERT_TRUE(cc3);
    EXPECT_EQ((*cc3)["style_code"], "CC3");
    EXPECT_EQ((*cc3)["style_name"], "Only in the map");
    // Exactly three codes: neither "XX" nor "--" has become a record.
    EXPECT_EQ(codes(), (std::vector<std::string>{"AA1", "BB2", "CC3"}));
    EXPECT_TRUE(store::get_app_setting(db_path_, OVERRIDES_SETTING).is_null());
    // This marker stays behind when the map is cleared. The restart below puts a map back, so an
    // empty setting cannot be what prevents a second fold.
    EXPECT_FALSE(store::get_app_setting(db_path_, store::TECH_PACK_RECORD_OVERRIDES_FOLDED_KEY).is_null());

    // The client shows what users saw before, now from the records themselves.
    auto read = data::load_tech_pack_library_from_source(ctx());
    ASSERT_FALSE(read.local_fallback);
    ASSERT_TRUE(style_in_read(read.rows, "AA1"));
    EXPECT_EQ((*style_in_read(read.rows, "AA1"))["style_name"], "Shown");
    // Neither the planted records nor the map has a season_display; the read supplies it, here
    // from the folded season in overview_data.
    EXPECT_EQ((*style_in_read(read.rows, "AA1"))["season_display"], "FALL");
    ASSERT_TRUE(style_in_read(read.rows, "CC3"));
    EXPECT_EQ((*style_in_read(read.rows, "CC3"))["style_name"], "Only in the map");

    // Edits go on through the record routes, with bases.
    RecordEdits edits;
    // The base is the folded value "Shown", not the "Base" first planted, because that is what an
    // editor now sees before changing it to "Edited".
    edits.cells.push_back(CellEdit{Json::array({"style_name"}), Json("Shown"), Json("Edited"), "Style Name"});
    data::save_tech_pack_record_patch_edits_to_source(ctx(), "AA1", edits);
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "AA1"))["style_name"], "Edited");

    // A second start changes nothing, even with a map put back past the server.
    const Json stored_before = store::list_tech_pack_records(db_path_);
    store::set_app_setting(db_path_, OVERRIDES_SETTING, Json{{"AA1", {{"style_name", "Again"}}}});
    restart_server_with();
    EXPECT_EQ(Json(store::list_tech_pack_records(db_path_)), stored_before);
    // Even an empty map from an administrator gets 410, so the route cannot be used to clear the
    // setting either.
    EXPECT_EQ(post("/api/app-setting", {{"key", OVERRIDES_SETTING}, {"value", Json::object()}}, token_)->status, 410);
}

MORAVEL_STORE_TEST_SUITE(TechPackOverrideFold);
