// Detail saves and hidden-style changes from several clients through the real
// moravel-server: edits merge into the stored record instead of overwriting it.
#include "core/errors.h"
#include "core/paths.h"
#include "data/entity_history.h"
#include "data/tech_pack_merge_source.h"
#include "data/tech_pack_source.h"
#include "data_fixture.h"
#include "net/server_api.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;

namespace {

// The record the tests start from. Two items in one section allow edits that touch or miss each
// other, and the two source file arrays belong together by position.
Json bom_record() {
    return Json::parse(R"({
        "style_code": "AB12",
        "style_name": "Shirt",
        "overview_data": {"season": "SS", "brand": "X"},
        "bom_data": [{"section": "FABRIC", "items": [
            {"component": "Shell", "supplier": "S1"},
            {"component": "Lining", "supplier": "S2"}]}],
        "source_files": ["a.pdf", "b.pdf"],
        "source_file_signatures": ["sig-a", "sig-b"]
    })");
}

// An edit of one supplier cell in the first section. The base is the value the window had on
// screen; the save is refused when the stored cell no longer holds it.
CellEdit supplier(int item, Json base, Json value) {
    return CellEdit{Json{"bom_data", 0, "items", item, "supplier"}, std::move(base), std::move(value)};
}

// Cells are checked against their base, while changes are map keys merged into the record without
// one.
RecordEdits cells(std::vector<CellEdit> list, Json changes = Json::object()) {
    RecordEdits edits;
    edits.cells = std::move(list);
    edits.changes = std::move(changes);
    return edits;
}

// Turns the outcome of a call into a number to compare. 200 only means that nothing was thrown,
// and -1 stands for an exception that carries no server status, so another kind of failure cannot
// pass for the expected 403 or 409.
int status_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        if (auto* api = dynamic_cast<const net::ApiStatusError*>(&error)) return api->status();
        return -1;
    }
    return 200;
}

}  // namespace

class TechPackEdits : public test::DataServerTest {
protected:
    void SetUp() override {
        DataServerTest::SetUp();
        // A skip or fatal failure in the base SetUp does not end this function by itself, and
        // without this return the record would be written to a store that was not set up.
        if (IsSkipped() || HasFatalFailure()) return;
        store::save_tech_pack_record(db_path_, bom_record());
    }
    // Reads the store file directly, past the server and any client state. The record must exist,
    // since the optional is dereferenced unchecked.
    Record stored() { return *store::get_tech_pack_record(db_path_, "AB12"); }
    // Logs a new user in for the calls that follow. The session token is shared by the process, so
    // it holds until the next call of this.
    void as(const std::string& email, const std::string& role) { net::set_session_token(seed_session(email, role)); }
};

// Both windows opened the same record; each changes its own cell.
TEST_P(TechPackEdits, TwoClientsEditingDifferentCellsOfOneStyleBothSurvive) {
    EntityHistory history(ctx(), Record{{"email", "editor@x.com"}, {"display_name", "Ed"}});
    TechPackSourceHooks hooks;
    hooks.history = &history;
    // "ab-12" reaches the record AB12, and " N1 " is stored trimmed. The change names only the
    // season, so the brand beside it has to survive, and season_display follows the new season.
    Record first = save_tech_pack_record_edits_to_source(
        ctx(), "ab-12", cells({supplier(0, "S1", " N1 ")}, {{"overview_data", {{"season", "FW"}}}}), hooks);
    EXPECT_EQ(first["bom_data"][0]["items"][0]["supplier"], "N1");
    EXPECT_EQ(first["season_display"], "FW");

    as("other@x.com", "admin");
    // The record has changed since this window read it, but its base S2 still matches the one cell
    // it edits. Conflicts are judged cell by cell and not for the whole record.
    Record second = save_tech_pack_record_edits_to_source(
        ctx(), "AB12", cells({supplier(1, "S2", "N2")}, {{"overview_data", {{"brand", "Y"}}}}));
    // The answer is the merged record, so the second client also learns of the first one's N1.
    EXPECT_EQ(second["bom_data"][0]["items"][0]["supplier"], "N1");
    EXPECT_EQ(second["bom_data"][0]["items"][1]["supplier"], "N2");

    Record record = stored();
    EXPECT_EQ(record["bom_data"][0]["items"][0]["supplier"], "N1");
    EXPECT_EQ(record["bom_data"][0]["items"][1]["supplier"], "N2");
    // The season comes from the first save and the brand from the second; replacing the whole map
    // would have lost one of them.
    EXPECT_EQ(record["overview_data"], Json({{"season", "FW"}, {"brand", "Y"}}));
    EXPECT_EQ(record["style_name"], "Shirt");
    EXPECT_NE(history.history_rows().dump().find("Updated tech pack AB12"), std::string::npos);
    std::string log = test::read_file_text(runtime_paths().debug_dir / "tech_pack_save_debug.log");
    EXPECT_NE(log.find("patch start style=AB12"), std::string::npos) << log;
    EXPECT_NE(log.find("patch success style=AB12"), std::string::npos) << log;
}

TEST_P(TechPackEdits, TheSameCellGives409NamingItAndStoresNothing) {
    // Moves the second supplier from S2 to "Mine", which makes S2 a stale base for the next user.
    save_tech_pack_record_edits_to_source(ctx(), "AB12", cells({supplier(1, "S2", "Mine")}));
    as("other@x.com", "admin");
    try {
        // Only the second cell is stale. The first cell and the style name would be acceptable
        // alone, but one conflict refuses the whole save, as the stored record shows below.
        save_tech_pack_record_edits_to_source(ctx(), "AB12",
                                              cells({supplier(0, "S1", "Theirs"), supplier(1, "S2", "Theirs")},
                                                    {{"style_name", "Changed"}}));
        FAIL() << "a stale base must be refused";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 409);
        // The message gives the path of the refused cell, with indexes from zero, and does not
        // mention the cell that still matched.
        EXPECT_NE(error.detail().find("bom_data[0].items[1].supplier"), std::string::npos) << error.detail();
        EXPECT_EQ(error.detail().find("items[0]"), std::string::npos) << error.detail();
    }
    Record record = stored();
    EXPECT_EQ(record["bom_data"][0]["items"][0]["supplier"], "S1");
    EXPECT_EQ(record["bom_data"][0]["items"][1]["supplier"], "Mine");
    EXPECT_EQ(record["style_name"], "Shirt");
    std::string log = test::read_file_text(runtime_paths().debug_dir / "tech_pack_save_debug.log");
    EXPECT_NE(log.find("patch error style=AB12"), std::string::npos) << log;

    // The local store answers the same way.
    use_local_server();
    // The cell still holds "Mine", so the base S2 is as stale here as it was online.
    EXPECT_EQ(status_of([&] { save_tech_pack_record_edits_to_source(ctx(), "AB12", cells({supplier(1, "S2", "x")})); }),
              409);
}

TEST_P(TechPackEdits, ASourceFileLeavesWithItsOwnSignature) {
    // Another user removed "a.pdf" meanwhile: the window's positions are stale.
    save_tech_pack_record_patch_to_source(ctx(), "AB12",
                                          {{"source_files", {"b.pdf"}}, {"source_file_signatures", {"sig-b"}}});
    RecordEdits edits;
    EntryEdit drop;
    drop.kind = EntryEdit::Kind::Remove;
    drop.path = {"source_files"};
    // The entry is found by its value. It stood at index 1 when the window opened and is now at 0,
    // so a removal by position would miss it.
    drop.match = "b.pdf";
    // Takes the matching signature out in the same edit, so that the two arrays stay the same
    // length.
    drop.also = {{"source_file_signatures", "sig-b"}};
    EntryEdit add;
    add.path = {"attachments_data"};
    add.value = {{"title", " Note "}, {"source_file", "http://x/n.pdf"}};
    // The same attachment is sent twice and must be stored once, with its title trimmed.
    edits.entries = {drop, add, add};
    Record saved = save_tech_pack_record_edits_to_source(ctx(), "AB12", edits);
    // Removing the last entry leaves an empty array and not a missing key.
    EXPECT_EQ(saved["source_files"], Json::array());
    EXPECT_EQ(saved["source_file_signatures"], Json::array());
    EXPECT_EQ(saved["attachments_data"], Json::array({{{"title", "Note"}, {"source_file", "http://x/n.pdf"}}}));
}

TEST_P(TechPackEdits, DetailSavesNeedTheDetailSaveRight) {
    as("plain@x.com", "user");
    // The base is right, so the refusal can only come from the role; the stored cell confirms that
    // nothing was written.
    EXPECT_EQ(status_of([&] { save_tech_pack_record_edits_to_source(ctx(), "AB12", cells({supplier(0, "S1", "N")})); }),
              403);
    EXPECT_EQ(stored()["bom_data"][0]["items"][0]["supplier"], "S1");
}

TEST_P(TechPackEdits, WithoutAServerTheLocalStoreMergesTheSame) {
    use_local_server();
    EntityHistory history(ctx(), Record{{"email", "editor@x.com"}, {"display_name", "Ed"}});
    TechPackSourceHooks hooks;
    hooks.history = &history;
    // The hooks are passed in local mode too, because the history line is expected here just as it
    // is online.
    Record saved = save_tech_pack_record_edits_to_source(ctx(), "AB12", cells({supplier(0, "S1", "L1")}), hooks);
    EXPECT_EQ(saved["bom_data"][0]["items"][0]["supplier"], "L1");
    EXPECT_EQ(stored()["bom_data"][0]["items"][0]["supplier"], "L1");
    EXPECT_NE(history.history_rows().dump().find("Updated tech pack AB12"), std::string::npos);
}

// An older local server without the endpoint is restarted once and the edits sent again.
TEST_P(TechPackEdits, LocalServerWithoutTheEndpointIsRestartedAndTheRetrySaves) {
    // Declared outside the block because it is checked after the old server object is gone.
    Record saved;
    {
        test::OldLocalServer old(db_path_, dir_.path() / "local_server.log");
        saved = save_tech_pack_record_edits_to_source(old.ctx(), "AB12", cells({supplier(1, "S2", "R2")}));
    }
    EXPECT_EQ(saved["bom_data"][0]["items"][1]["supplier"], "R2");
    EXPECT_EQ(stored()["bom_data"][0]["items"][1]["supplier"], "R2");
    std::string log = test::read_file_text(runtime_paths().debug_dir / "tech_pack_save_debug.log");
    // These two log lines prove the way taken: without them a save that succeeded at the first
    // attempt would pass as well.
    EXPECT_NE(log.find("patch restart-local-server style=AB12"), std::string::npos) << log;
    EXPECT_NE(log.find("patch retry-success style=AB12"), std::string::npos) << log;
}

// An online server without the endpoint cannot merge: nothing is stored, and it says so.
TEST_P(TechPackEdits, AnOlderOnlineServerRefusesRatherThanDroppingCells) {
    // A peer with no routes answers 404, as a server without the endpoint does.
    test::TinyPeer peer;
    use_server(peer.base_url());
    EXPECT_THROW(save_tech_pack_record_edits_to_source(ctx(), "AB12", cells({supplier(0, "S1", "N")})), AppError);
    EXPECT_EQ(stored()["bom_data"][0]["items"][0]["supplier"], "S1");
}

TEST_P(TechPackEdits, TwoUsersHidingDifferentStylesBothStayHidden) {
    // A style hidden before either user acts, to show that a change adds to the stored set and
    // does not replace it.
    store::save_tech_pack_hidden_styles(db_path_, Json::array({"OLD1"}));
    as("one@x.com", "admin");
    // "a-1" is normalised to A1, and the returned set includes OLD1, which this caller never sent.
    EXPECT_EQ(change_tech_pack_hidden_styles_in_source(ctx(), {"a-1"}, {}), (std::set<std::string>{"A1", "OLD1"}));
    as("two@x.com", "admin");
    // Each call sends only what to hide and what to show. This user does not name A1, and it stays
    // hidden; "old1" still finds OLD1.
    EXPECT_EQ(change_tech_pack_hidden_styles_in_source(ctx(), {"B2"}, {"old1"}), (std::set<std::string>{"A1", "B2"}));
    EXPECT_EQ(load_tech_pack_hidden_styles_from_source(ctx()).styles, (std::set<std::string>{"A1", "B2"}));

    // Hiding needs the delete right; a plain user may show a style again through an import.
    as("plain@x.com", "user");
    EXPECT_EQ(status_of([&] { change_tech_pack_hidden_styles_in_source(ctx(), {"C3"}, {}); }), 403);
    // Showing needs no delete right, so the user refused a line earlier succeeds when nothing is
    // to be hidden.
    EXPECT_EQ(change_tech_pack_hidden_styles_in_source(ctx(), {}, {"A1"}), std::set<std::string>{"B2"});

    // Local mode: the same change through the local server.
    as("three@x.com", "admin");
    use_local_server();
    // B2 was hidden online and is still there, because both modes work on the same store file.
    EXPECT_EQ(change_tech_pack_hidden_styles_in_source(ctx(), {"D4"}, {}), (std::set<std::string>{"B2", "D4"}));
}

// A server without the change endpoint gets the whole set, read just before.
TEST_P(TechPackEdits, HidingOnAnOlderServerWritesTheWholeSet) {
    test::TinyPeer peer;
    std::vector<std::string> served = {"KEEP1"};
    peer.on("GET", "/api/tech-pack/hidden-styles", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"items", served}}.dump(), "application/json");
    });
    // The peer keeps exactly what it is sent, as a server that overwrites its list. KEEP1 survives
    // only if the client has read the set first and sends it back with N1.
    peer.on("POST", "/api/tech-pack/hidden-styles", [&](const httplib::Request& req, httplib::Response& res) {
        served = Json::parse(req.body)["items"].get<std::vector<std::string>>();
        res.set_content(Json{{"items", served}}.dump(), "application/json");
    });
    use_server(peer.base_url());
    EXPECT_EQ(change_tech_pack_hidden_styles_in_source(ctx(), {"N1"}, {}), (std::set<std::string>{"KEEP1", "N1"}));
    EXPECT_EQ(served, (std::vector<std::string>{"KEEP1", "N1"}));
}

// A window's edits: map keys alone go as a patch (a missing record is made),
// cells through the merging save (a moved base stores nothing).
TEST_P(TechPackEdits, AWindowsEditsTakeThePatchForMapKeysAndTheMergeForCells) {
    RecordEdits keys;
    keys.changes = {{"style_name", "Fresh"}, {"overview_data", {{"brand", "Y"}}}};
    // NEW1 is not in the store yet. With no cells to compare there is no base that could fail, so
    // the patch may create it.
    save_tech_pack_edits_to_source(ctx(), "NEW1", keys);
    // An absent record becomes an empty object, so the next check fails with a message instead of
    // dereferencing nothing.
    const Record fresh = store::get_tech_pack_record(db_path_, "NEW1").value_or(Record::object());
    EXPECT_EQ(fresh.value("style_name", ""), "Fresh");
    save_tech_pack_edits_to_source(ctx(), "AB12", keys);
    // The same keys on an existing record change the brand and leave the season at SS.
    EXPECT_EQ(stored()["overview_data"], (Json{{"season", "SS"}, {"brand", "Y"}}));

    // The stored cell is S1, so the base S9 is refused; the later save with base S1 goes through.
    EXPECT_EQ(status_of([&] { save_tech_pack_edits_to_source(ctx(), "AB12", cells({supplier(0, "S9", "Mine")})); }),
              409);
    EXPECT_EQ(stored()["bom_data"][0]["items"][0]["supplier"], "S1");
    save_tech_pack_edits_to_source(ctx(), "AB12", cells({supplier(0, "S1", "Mine")}));
    EXPECT_EQ(stored()["bom_data"][0]["items"][0]["supplier"], "Mine");
}

// A line another user changed meanwhile: the refusal carries the record as
// stored, so that the window reloads from it.
TEST_P(TechPackEdits, AConsumptionLineConflictCarriesTheStoredRecord) {
    const Json lines = Json::parse(R"([{"version_type": "booking", "op": "add",
        "line": {"line_id": "L1", "bom_item_code": "F1", "consumption": "1"}}])");
    save_tech_pack_consumption_changes_to_source(ctx(), "AB12", lines);
    // Moves the consumption of L1 from 1 to 2, so the change below, which still has 1 as its base,
    // comes too late.
    const Json theirs = Json::parse(R"([{"version_type": "booking", "op": "change", "line_id": "L1",
        "fields": {"consumption": "2"}, "base": {"consumption": "1"}}])");
    save_tech_pack_consumption_changes_to_source(ctx(), "AB12", theirs);
    const Json mine = Json::parse(R"([{"version_type": "booking", "op": "change", "line_id": "L1",
        "fields": {"consumption": "3"}, "base": {"consumption": "1"}}])");
    try {
        save_tech_pack_consumption_changes_to_source(ctx(), "AB12", mine);
        FAIL() << "the changed line was overwritten";
    } catch (const std::exception& error) {
        // Tells an edit conflict from other failures; without one there would be no stored record
        // to look at.
        ASSERT_TRUE(net::edit_conflicts_of(error).has_value()) << error.what();
        // Taken from the error itself, so the window needs no second read to show what is stored.
        const Json current = net::edit_conflict_stored_record(error);
        ASSERT_TRUE(current.is_object()) << current.dump();
        EXPECT_EQ(current.value("style_code", ""), "AB12");
        // Looks for L1 through all versions and expects the other user's 2, neither the old 1 nor
        // the refused 3.
        bool seen = false;
        for (const Json& version : current["consumption_versions"])
            for (const Json& line : version["lines"])
                if (line.value("line_id", "") == "L1") seen = line.value("consumption", "") == "2";
        EXPECT_TRUE(seen) << current.dump();
    }
}

MORAVEL_STORE_TEST_SUITE(TechPackEdits);
