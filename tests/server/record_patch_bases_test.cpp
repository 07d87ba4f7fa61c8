// Tech-pack patches whose edited fields carry the values the editor read, and
// whole-record saves that must name the stamp they read: two users on one
// style keep each other's fields, and the same field answers 409.
#include "server_fixture.h"

#include "store/tech_packs.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::ServerTest;

namespace {
Json patch_reply(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

Json field_cell(Json path, Json base, Json value, const char* label) {
    return Json{{"path", std::move(path)}, {"base", std::move(base)}, {"value", std::move(value)}, {"label", label}};
}
}  // namespace

class RecordPatchBases : public ServerTest {
protected:
    httplib::Result patch(const std::string& token, Json cells, Json changes = Json::object()) {
        return post("/api/tech-pack/record-patch",
                    {{"style_code", "AB12"}, {"changes", std::move(changes)}, {"cells", std::move(cells)}}, token);
    }
    Record stored() { return store::get_tech_pack_record(db_path_, "AB12").value(); }
};

TEST_P(RecordPatchBases, DifferentFieldsBothStayAndTheSameFieldIsAConflict) {
    std::string first = user_with("first@x.com", {"action.tech_pack.edit_style"});
    std::string second = user_with("second@x.com", {"action.tech_pack.edit_style"});
    store::save_tech_pack_record(db_path_, Json::parse(R"({"style_code": "AB12", "factory": "F1",
        "collection": "Knits", "overview_data": {"season": "FALL", "brand": "B1"}})"));

    auto one = patch(first, Json::array({field_cell({"factory"}, "F1", "F2", "Factory")}),
                     {{"last_updated", "2026-12-15 10:00:00"}});
    ASSERT_EQ(one->status, 200) << one->body;
    EXPECT_EQ(patch_reply(one)["bases_checked"], true);
    auto two = patch(second, Json::array({field_cell({"collection"}, "Knits", "Wovens", "Collection"),
                                          field_cell({"overview_data", "season"}, "FALL", "SPRING", "Season")}));
    ASSERT_EQ(two->status, 200) << two->body;
    EXPECT_EQ(patch_reply(two)["item"]["factory"], "F2");
    EXPECT_EQ(patch_reply(two)["item"]["collection"], "Wovens");
    EXPECT_EQ(patch_reply(two)["item"]["overview_data"], Json({{"season", "SPRING"}, {"brand", "B1"}}));

    // The second still holds the first factory: 409 naming it, nothing of the save stored.
    auto clash = patch(second, Json::array({field_cell({"factory"}, "F1", "F3", "Factory"),
                                            field_cell({"sample_stage"}, nullptr, "Proto", "Sample Stage")}));
    ASSERT_EQ(clash->status, 409) << clash->body;
    Json body = patch_reply(clash);
    EXPECT_EQ(body["detail"], "Another user changed these values meanwhile: Factory. Nothing was saved.");
    ASSERT_EQ(body["conflicts"].size(), 1u);
    EXPECT_EQ(body["conflicts"][0], Json({{"path", {"factory"}}, {"label", "Factory"}, {"base", "F1"},
                                          {"stored", "F2"}, {"mine", "F3"}}));
    EXPECT_EQ(body["item"]["factory"], "F2");
    EXPECT_EQ(stored()["factory"], "F2");
    EXPECT_FALSE(stored().contains("sample_stage"));
    EXPECT_EQ(stored()["last_updated"], "2026-12-15 10:00:00");

    // A window shows an absent value and a blank one alike: either is its empty box.
    auto blank = patch(first, Json::array({field_cell({"sample_stage"}, "", "Proto", "Sample Stage"),
                                           field_cell({"overview_data", "request_no"}, " ", "R-1", "Request No")}));
    ASSERT_EQ(blank->status, 200) << blank->body;
    EXPECT_EQ(stored()["sample_stage"], "Proto");
    EXPECT_EQ(stored()["overview_data"]["request_no"], "R-1");
    EXPECT_EQ(patch(second, Json::array({field_cell({"sample_stage"}, "", "Fit", "Sample Stage")}))->status, 409);
}

TEST_P(RecordPatchBases, CellsNeedTheEditRightAndAPlainPatchStaysAsItWas) {
    std::string editor = user_with("ed@x.com", {"action.tech_pack.edit_style"});
    std::string importer = user_with("imp@x.com", {"action.tech_pack.import_pdf"});
    store::save_tech_pack_record(db_path_, Json::parse(R"({"style_code": "AB12", "factory": "F1"})"));
    // An import holder only fills: a cell would change a stored value.
    EXPECT_EQ(patch(importer, Json::array({field_cell({"factory"}, "F1", "F9", "Factory")}))->status, 403);
    EXPECT_EQ(stored()["factory"], "F1");
    // A patch without cells answers as it always did.
    auto plain = patch(editor, Json::array(), {{"factory", "F2"}});
    ASSERT_EQ(plain->status, 200) << plain->body;
    EXPECT_FALSE(patch_reply(plain).contains("bases_checked"));
    EXPECT_EQ(stored()["factory"], "F2");
    EXPECT_EQ(post("/api/tech-pack/record-patch",
                   {{"style_code", "AB12"}, {"cells", Json::array({Json{{"path", "factory"}, {"value", "x"}}})}}, editor)
                  ->status,
              400);
}

TEST_P(RecordPatchBases, AWholeRecordSaveReplacesOnlyTheStampItRead) {
    std::string editor = user_with("ed@x.com", {"action.tech_pack.edit_style"});
    auto whole = [&](Json item) { return post("/api/tech-pack/record", {{"item", std::move(item)}}, editor); };
    // A style not stored yet needs no stamp.
    auto created = whole({{"style_code", "AB12"}, {"style_name", "Shirt"}});
    ASSERT_EQ(created->status, 200) << created->body;
    const std::string read = patch_reply(created)["item"]["updated_at"].get<std::string>();

    // Within the same second another save moves the stamp on; the record read before it is refused.
    auto first = whole({{"style_code", "AB12"}, {"style_name", "First"}, {"updated_at", read}});
    ASSERT_EQ(first->status, 200) << first->body;
    const std::string after_first = patch_reply(first)["item"]["updated_at"].get<std::string>();
    EXPECT_NE(after_first, read);
    auto late = whole({{"style_code", "AB12"}, {"style_name", "Second"}, {"updated_at", read}});
    ASSERT_EQ(late->status, 409) << late->body;
    Json body = patch_reply(late);
    EXPECT_EQ(body["detail"], "Style AB12 was saved by another user since it was read. Nothing was saved.");
    EXPECT_EQ(body["conflicts"][0]["stored"], after_first);
    EXPECT_EQ(body["item"]["style_name"], "First");
    // Without any stamp a stored record is not replaced either.
    EXPECT_EQ(whole({{"style_code", "AB12"}, {"style_name", "Third"}})->status, 409);
    // Nor with a stamp that is no time at all, nor the right time written another way.
    EXPECT_EQ(whole({{"style_code", "AB12"}, {"style_name", "Third"}, {"updated_at", "not a time"}})->status, 409);
    EXPECT_EQ(whole({{"style_code", "AB12"}, {"style_name", "Third"}, {"updated_at", " " + after_first + " "}})->status,
              200);
    EXPECT_EQ(stored()["style_name"], "Third");
    const std::string after_third = stored()["updated_at"].get<std::string>();
    EXPECT_EQ(whole({{"style_code", "AB12"}, {"style_name", "First"}, {"updated_at", after_first}})->status, 409);
    auto back = whole({{"style_code", "AB12"}, {"style_name", "First"}, {"updated_at", after_third}});
    ASSERT_EQ(back->status, 200) << back->body;
    EXPECT_EQ(stored()["style_name"], "First");
    // Twenty saves in a row, each with the stamp the one before gave: every stamp is new.
    std::string stamp = patch_reply(back)["item"]["updated_at"].get<std::string>();
    for (int i = 0; i < 20; ++i) {
        auto next = whole({{"style_code", "AB12"}, {"style_name", "N" + std::to_string(i)}, {"updated_at", stamp}});
        ASSERT_EQ(next->status, 200) << next->body;
        std::string now = patch_reply(next)["item"]["updated_at"].get<std::string>();
        EXPECT_NE(now, stamp);
        stamp = now;
    }
    EXPECT_EQ(stored()["style_name"], "N19");
}

MORAVEL_STORE_TEST_SUITE(RecordPatchBases);
