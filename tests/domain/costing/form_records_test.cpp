// The form record store on a real SQLite file and a real PostgreSQL database, with
// the costing form rules it is given in the programs.
#include "core/paths.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/costing_form_records.h"
#include "store/init_db.h"
#include "store/schema.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

using test::Backend;

class CostingFormStore : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
    }

    void init() {
        store::InitDbOptions options;
        options.paths = make_runtime_paths(dir_.path() / "program", dir_.path() / "root");
        store::init_db(db_path_, options);
    }

    // An older store: its forms live in one app setting.
    void seed_setting(const Json& forms) {
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            for (const auto& table : store::schema_tables())
                if (table.name == "app_settings")
                    conn.execute(conn.is_postgres() ? store::translate_schema_statement(table.create_sql)
                                                    : table.create_sql);
            store::set_app_setting(conn, store::COSTING_FORM_RECORDS_SETTING, forms);
        });
    }

    store::CostingFormSave save(const Record& base, const Record& mine, const std::function<void()>& on_approve = {}) {
        return store::save_costing_form_edits(db_path_, mine["style_code"], mine["option"],
                                              costing_form_edits(base, mine), costing_form_record_shape(), on_approve);
    }

    // A new form of the style and option with the given changes.
    store::CostingFormSave save_new(const char* style, const char* option, const Record& changes) {
        Record base = empty_stored_costing_form(style, option);
        Record mine = base;
        for (const auto& [key, value] : changes.items()) mine[key] = value;
        return save(base, normalize_stored_costing_form_record(mine));
    }

    std::vector<std::string> identities() {
        std::vector<std::string> out;
        for (const auto& form : store::list_costing_forms(db_path_))
            out.push_back(json_text(form["style_code"]) + "/" + json_text(form["option"]) + ":" +
                          json_text(form.value("status", Json())));
        return out;
    }
};

Record form_line(const char* code, const char* price) { return Record{{"item_code", code}, {"price", price}}; }

TEST(CostingFormEdits, ALinesChangedRemovedAndNewFieldsBecomeCellsInTheBasesOrder) {
    Record base = empty_stored_costing_form("E1", "1");
    base["material_lines"] =
        Json::array({Record{{"item_code", "A"}, {"price", "1"}, {"note", "x"}, {"uom", "M"}, {"line_id", "L1"}}});
    Record mine = base;
    Json& line = mine["material_lines"][0];
    line["price"] = "2";
    line.erase("note");
    line["section"] = "Body";
    line["line_id"] = " L1 ";  // the same line, its id read trimmed
    mine["qty"] = "5";
    Json edits = costing_form_edits(base, mine);
    Json step = Json{{"match", Json{{"line_id", "L1"}}}};
    Json expected = Json::array({
        Json{{"path", Json::array({"qty"})}, {"base", ""}, {"value", "5"}},
        Json{{"path", Json::array({"material_lines", step, "price"})}, {"base", "1"}, {"value", "2"}},
        Json{{"path", Json::array({"material_lines", step, "note"})}, {"base", "x"}, {"value", nullptr}},
        Json{{"path", Json::array({"material_lines", step, "section"})}, {"base", nullptr}, {"value", "Body"}},
    });
    EXPECT_EQ(edits["cells"], expected);
    EXPECT_TRUE(edits["entries"].empty());
    EXPECT_TRUE(edits["order"].empty());
    EXPECT_TRUE(costing_form_edits(base, base)["cells"].empty());
}

TEST_P(CostingFormStore, TheSettingsFormsMoveInOnceInOrder) {
    seed_setting(Json::array({
        Record{{"style_code", "b-2"},
               {"option", "1"},
               {"qty", "10"},
               {"material_lines", Json::array({form_line("A", "1"), form_line("B", "2")})}},
        Record{{"style_code", "A1"}, {"option", "2"}, {"status", "approved"}},
        "not a form",
        Record{{"style_code", "--"}, {"option", "1"}},
        Record{{"style_code", "C3"}, {"option", "5"}},
        Record{{"style_code", "B2"},
               {"option", "1"},
               {"qty", "20"},
               {"material_lines", Json::array({form_line("A", "1"), form_line("B", "2")})}},
    }));
    init();
    EXPECT_EQ(identities(), (std::vector<std::string>{"B2/1:", "A1/2:approved", "C3/5:"}));
    auto forms = store::list_costing_forms(db_path_);
    EXPECT_EQ(forms[0]["qty"], "20");  // a repeated identity: the last wins, in the first one's place
    EXPECT_EQ(forms[0]["material_lines"][1]["line_id"], "B2-1-material_lines-2");
    // Moved once: a later start leaves the table alone.
    store::set_app_setting(db_path_, store::COSTING_FORM_RECORDS_SETTING, Json::array());
    init();
    EXPECT_EQ(store::list_costing_forms(db_path_).size(), 3u);
    EXPECT_EQ(store::list_costing_forms(db_path_, "a-1").size(), 1u);
}

TEST_P(CostingFormStore, ApprovingOneOptionSendsTheStylesOtherApprovedOptionsToChecking) {
    seed_setting(
        Json::array({Record{{"style_code", "S1"}, {"option", "1"}, {"status", "approved"}, {"updated_at", "t0"}},
                     Record{{"style_code", "S1"}, {"option", "3"}, {"status", "approved"}},
                     Record{{"style_code", "S2"}, {"option", "1"}, {"status", "approved"}}}));
    init();
    int approvals = 0;
    Record base = empty_stored_costing_form("S1", "2");
    Record mine = base;
    mine["status"] = "approved";
    auto saved = save(base, mine, [&] { ++approvals; });
    EXPECT_EQ(approvals, 1);
    EXPECT_EQ(saved.form["status"], "approved");
    EXPECT_EQ(saved.forms.size(), 3u);
    EXPECT_EQ(identities(),
              (std::vector<std::string>{"S1/1:checking", "S1/3:checking", "S2/1:approved", "S1/2:approved"}));
    EXPECT_EQ(store::list_costing_forms(db_path_, "S1")[0]["updated_at"], "t0");

    // A draft save changes no other form, and a form saved again keeps its place.
    Record again = saved.form;
    again["status"] = "draft";
    save(saved.form, again);
    EXPECT_EQ(identities(),
              (std::vector<std::string>{"S1/1:checking", "S1/3:checking", "S2/1:approved", "S1/2:draft"}));

    // A right check that refuses the approval stores nothing.
    Record refused_base = store::list_costing_forms(db_path_, "S1")[0];
    Record refused = refused_base;
    refused["status"] = "approved";
    EXPECT_THROW(save(refused_base, refused, [] { throw AppError("Permission denied."); }), AppError);
    EXPECT_EQ(identities(),
              (std::vector<std::string>{"S1/1:checking", "S1/3:checking", "S2/1:approved", "S1/2:draft"}));
}

TEST_P(CostingFormStore, AFormWithoutAStyleCodeStoresNothing) {
    init();
    Record mine = empty_stored_costing_form("", "1");
    mine["style_code"] = "-- ";
    mine["qty"] = "5";
    auto saved = store::save_costing_form_edits(
        db_path_, "--", "1", costing_form_edits(empty_stored_costing_form("", "1"), mine), costing_form_record_shape());
    EXPECT_TRUE(saved.form.empty());
    EXPECT_TRUE(store::list_costing_forms(db_path_).empty());
}

TEST_P(CostingFormStore, EditsOfDifferentFieldsAndLinesMergeAndTheSameFieldConflicts) {
    init();
    Record loaded =
        save_new("S1", "1", Record{{"material_lines", Json::array({form_line("A", "1"), form_line("B", "2")})}}).form;
    ASSERT_EQ(loaded["material_lines"].size(), 2u);

    // Window 1: the price of B and the quantity. Window 2: a new line at the top and the price of A.
    Record first = loaded;
    first["qty"] = "100";
    first["material_lines"][1]["price"] = "2.5";
    save(loaded, first);
    Record second = loaded;
    second["material_lines"][0]["price"] = "1.1";
    second["material_lines"].insert(second["material_lines"].begin(), form_line("Z", "9"));
    auto merged = save(loaded, second).form;
    EXPECT_EQ(merged["qty"], "100");
    ASSERT_EQ(merged["material_lines"].size(), 3u);
    EXPECT_EQ(merged["material_lines"][0]["item_code"], "Z");
    EXPECT_EQ(merged["material_lines"][1]["price"], "1.1");
    EXPECT_EQ(merged["material_lines"][2]["price"], "2.5");

    // Window 3 still holds the first state and changes the same price of B.
    Record third = loaded;
    third["material_lines"][1]["price"] = "3";
    third["buyer_target"] = "7";
    try {
        save(loaded, third);
        FAIL() << "the same field was saved twice";
    } catch (const RecordEditConflict& conflict) {
        ASSERT_EQ(conflict.conflicts().size(), 1u);
        const EditConflict& c = conflict.conflicts()[0];
        EXPECT_EQ(c.label, "Material line B: Price");
        EXPECT_EQ(c.base, "2");
        EXPECT_EQ(c.stored, "2.5");
        EXPECT_EQ(c.mine, "3");
        EXPECT_EQ(c.path[1]["match"]["line_id"], loaded["material_lines"][1]["line_id"]);
        EXPECT_NE(std::string(conflict.what()).find("Material line B: Price"), std::string::npos);
    }
    auto stored = store::list_costing_forms(db_path_, "S1")[0];
    EXPECT_EQ(stored["buyer_target"], "");  // nothing of the refused save
    EXPECT_EQ(stored["material_lines"][2]["price"], "2.5");
}

TEST_P(CostingFormStore, RemovedAndChangedLinesConflictWhileAGoneLineStaysGone) {
    init();
    Record loaded =
        save_new("S1", "1", Record{{"material_lines", Json::array({form_line("A", "1"), form_line("B", "2")})}}).form;
    // One window changes A; another, which saw A unchanged, removes it.
    Record changed = loaded;
    changed["material_lines"][0]["price"] = "5";
    save(loaded, changed);
    Record removed = loaded;
    removed["material_lines"].erase(0);
    try {
        save(loaded, removed);
        FAIL() << "a changed line was removed";
    } catch (const RecordEditConflict& conflict) {
        ASSERT_EQ(conflict.conflicts().size(), 1u);
        EXPECT_EQ(conflict.conflicts()[0].label, "Material line A");
        EXPECT_TRUE(conflict.conflicts()[0].mine.is_null());
    }
    // A line someone else removed: removing it again is no conflict, changing it is.
    Record now = store::list_costing_forms(db_path_, "S1")[0];
    Record without_b = now;
    without_b["material_lines"].erase(1);
    save(now, without_b);
    Record stale = now;
    stale["material_lines"][1]["price"] = "8";
    EXPECT_THROW(save(now, stale), RecordEditConflict);
    Record again = now;
    again["material_lines"].erase(1);
    again["qty"] = "3";
    EXPECT_EQ(save(now, again).form["material_lines"].size(), 1u);
}

TEST_P(CostingFormStore, EditsThatNameLinesByPositionOrChangeTheIdentityAreRefused) {
    init();
    Record loaded = save_new("S1", "1", Record{{"material_lines", Json::array({form_line("A", "1")})}}).form;
    auto send = [&](const Json& edits) {
        return store::save_costing_form_edits(db_path_, "S1", "1", edits, costing_form_record_shape());
    };
    EXPECT_THROW(
        send(Json::parse(R"({"cells": [{"path": ["material_lines", 0, "price"], "base": "1", "value": "2"}]})")),
        AppError);
    EXPECT_THROW(send(Json::parse(R"({"cells": [{"path": ["option"], "base": "1", "value": "2"}]})")), AppError);
    EXPECT_THROW(send(Json::parse(R"({"entries": [{"op": "append", "path": ["notes"], "value": {}}]})")), AppError);
    EXPECT_EQ(store::list_costing_forms(db_path_, "S1")[0]["material_lines"][0]["price"], "1");
}

TEST_P(CostingFormStore, DeletesRemoveOnlyTheNamedOptions) {
    init();
    save_new("S1", "1", Record::object());
    save_new("S1", "2", Record::object());
    save_new("S2", "1", Record::object());
    EXPECT_EQ(store::delete_costing_forms(db_path_, {{"S9", "1"}, {"S1", "01"}, {"", "1"}, {"S1", ""}}), 0);
    EXPECT_EQ(store::delete_costing_forms(db_path_, {{"s-1", " 2 "}, {"S2", "1"}, {"S2", "1"}}), 2);
    EXPECT_EQ(identities(), (std::vector<std::string>{"S1/1:draft"}));
}

TEST_P(CostingFormStore, LineFieldsChangeTheMatchingLinesOfTheGivenStyles) {
    init();
    save_new("S1", "1",
             Record{{"material_lines", Json::array({form_line("K", "1"), form_line("L", "1")})},
                    {"actual_lines", Json::array({form_line("K", "1")})}});
    save_new("S1", "2", Record{{"material_lines", Json::array({form_line("K", "2.5")})}});
    save_new("S2", "1", Record{{"material_lines", Json::array({form_line("K", "1")})}});
    auto result = store::set_costing_form_line_fields(db_path_, {"S1"}, {"material_lines"}, Record{{"item_code", "K"}},
                                                      Record{{"price", "2.5"}, {"currency", "USD"}},
                                                      "2026-05-06 07:08:09", costing_form_record_shape());
    EXPECT_EQ(result.changed_lines, 2);  // option 2 already had the price but not the currency
    ASSERT_EQ(result.forms.size(), 2u);
    auto s1 = store::list_costing_forms(db_path_, "S1");
    EXPECT_EQ(s1[0]["material_lines"][0]["price"], "2.5");
    EXPECT_EQ(s1[0]["material_lines"][1]["price"], "1");
    EXPECT_EQ(s1[0]["actual_lines"][0]["price"], "1");
    EXPECT_EQ(s1[0]["updated_at"], "2026-05-06 07:08:09");
    EXPECT_EQ(store::list_costing_forms(db_path_, "S2")[0]["material_lines"][0]["price"], "1");
    EXPECT_EQ(store::set_costing_form_line_fields(db_path_, {"S1"}, {"material_lines"}, Record{{"item_code", "K"}},
                                                  Record{{"price", "2.5"}}, "", costing_form_record_shape())
                  .changed_lines,
              0);
}

MORAVEL_STORE_TEST_SUITE(CostingFormStore);

}  // namespace
}  // namespace moravel::domain::costing
