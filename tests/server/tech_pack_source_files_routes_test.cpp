// The style editor's source-file changes reach the detail-save route with the
// editor's own right; everything else of a detail save still needs its own.
#include "server_fixture.h"

#include "store/permissions_store.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::ServerTest;

class TechPackSourceFileRoutes : public ServerTest {
protected:
    // An account whose only tech-pack write is the style editor.
    std::string style_editor_session() {
        // Loads the whole settings and adds one entry, so the rest survives the save. The detail
        // actions are set to false outright instead of being left to whatever the role gives.
        Json settings = store::load_permission_settings_from_db(db_path_);
        settings["user_overrides"]["styles@x.com"] = {
            {"role_hint", "user"},
            {"actions", {{"action.tech_pack.edit_style", true}, {"action.tech_pack.detail_save", false},
                         {"action.tech_pack.detail_edit", false}}}};
        store::save_permission_settings_to_db(db_path_, settings);
        // The address and role must match the entry just saved, or the session would not be the
        // account it describes.
        return seed_session("styles@x.com", "user");
    }
};

TEST_P(TechPackSourceFileRoutes, TheStyleEditorRemovesAndAddsSourceFilesWithItsOwnRight) {
    // The two source lists belong together: a signature points to its file by name, through
    // source_file.
    store::save_tech_pack_record(db_path_, Json::parse(R"({"style_code": "AB12",
        "bom_data": [{"items": [{"qty": 1}]}],
        "source_files": ["A.pdf", "B.pdf"],
        "source_file_signatures": [{"source_file": "A.pdf", "signature": "a2"}, {"source_file": "B.pdf", "signature": "b1"}]})"));
    const std::string editor = style_editor_session();
    // The entry to remove is found by its value, not its position, and "also" drops the matching
    // signature in the same step.
    const Json remove_b = {{"op", "remove"}, {"path", Json::array({"source_files"})}, {"match", "B.pdf"},
                           {"also", {{"source_file_signatures", {{"source_file", "B.pdf"}}}}}};
    const Json add_c = {{"op", "append"}, {"path", Json::array({"source_files"})}, {"value", "C.pdf"}};
    // One request carries a plain field change and two list entries. From A.pdf and B.pdf, the
    // removal leaves A.pdf and the append gives A.pdf, C.pdf.
    auto saved = post("/api/tech-pack/record-edits",
                      {{"style_code", "AB12"}, {"changes", {{"factory", "F1"}}}, {"entries", Json::array({remove_b, add_c})}}, editor);
    ASSERT_EQ(saved->status, 200) << saved->body;
    Record stored = *store::get_tech_pack_record(db_path_, "AB12");
    EXPECT_EQ(stored["source_files"], Json({"A.pdf", "C.pdf"}));
    // Only A.pdf's signature remains: B.pdf's went with its file, and appending a name creates
    // none for C.pdf.
    EXPECT_EQ(stored["source_file_signatures"], Json::parse(R"([{"source_file": "A.pdf", "signature": "a2"}])"));
    EXPECT_EQ(stored["factory"], "F1");

    // A cell of the detail window, or an entry of another list, is the detail save's.
    const Json cell = {{"path", {"bom_data", 0, "items", 0, "qty"}}, {"base", 1}, {"value", 2}};
    EXPECT_EQ(post("/api/tech-pack/record-edits", {{"style_code", "AB12"}, {"cells", Json::array({cell})}}, editor)->status, 403);
    const Json attachment = {{"op", "append"}, {"path", Json::array({"attachments_data"})}, {"value", {{"title", "x"}}}};
    // add_c is the kind of entry accepted above, so it is the attachment that gets the whole
    // request refused.
    EXPECT_EQ(post("/api/tech-pack/record-edits", {{"style_code", "AB12"}, {"entries", Json::array({add_c, attachment})}}, editor)->status,
              403);
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "AB12"))["bom_data"][0]["items"][0]["qty"], 1);

    // Without either right nothing goes through.
    Json settings = store::load_permission_settings_from_db(db_path_);
    // The settings are loaded afresh, which keeps the style editor's entry in place when this one
    // is saved.
    settings["user_overrides"]["none@x.com"] = {
        {"role_hint", "user"},
        {"actions", {{"action.tech_pack.edit_style", false}, {"action.tech_pack.detail_save", false}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    const std::string none = seed_session("none@x.com", "user");
    // B.pdf is already gone by now, yet the answer is still 403, so it speaks of the account's
    // rights and not of the missing entry.
    EXPECT_EQ(post("/api/tech-pack/record-edits", {{"style_code", "AB12"}, {"entries", Json::array({remove_b})}}, none)->status, 403);
}

MORAVEL_STORE_TEST_SUITE(TechPackSourceFileRoutes);
