// The tech-pack records as one store against a real moravel-server (SQLite
// and PostgreSQL): the list page and a second page viewing the store show a
// save from the style editor, the detail window or another module at once,
// without a load; a load that read its copies before such a save keeps it; a
// style that leaves the library leaves every view; readers before the page
// share one load, the cache's records first.
#include "data/data_fixture.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/techpack/tech_pack_style_edit.h"
#include "gui/widgets/list_page.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <map>
#include <memory>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Another module's page over the same records: the style code, the collection and the designer.
std::unique_ptr<ListPage> store_view(MoravelApp& app, data::techpack::TechPackStore& store) {
    ListPageOptions options;
    options.columns = {{"style_code", "tech_pack_style_column", 110}, {"collection", "tech_pack_collection", 110}};
    options.id_of = [](const Record& row) { return record_text(row, "style_code"); };
    auto page = std::make_unique<ListPage>(app.widget_host(), nullptr, std::move(options));
    page->view_store(store);
    return page;
}

std::string field_of(const Record* row, const std::string& key) { return row ? record_text(*row, key) : "(none)"; }

std::string designer_of(const Record* row) {
    return row && row->contains("overview_data") ? record_text((*row)["overview_data"], "designer") : "(none)";
}

}  // namespace

class TechPackStoreScreen : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* style : {"ST100", "ST200", "ST300"})
            data::save_tech_pack_record_to_source(
                ctx(), Record{{"style_code", style},
                              {"style_name", std::string("Tee ") + style},
                              {"collection", "Knits"},
                              {"overview_data", Record{{"designer", "Ann"}}},
                              {"created_at", "2025-01-10 09:00:00"},
                              {"updated_at", "2025-01-10 09:00:00"}});
        app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1400, 900));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 30000));
        // Loads of the records from here on: the module load's answer and the store's own.
        reloads_ = std::make_shared<int>(0);
        notes_ = store().subscribe([reloads = reloads_](const data::RecordChange& change, const data::Snapshot&) {
            if (change.reloaded) ++*reloads;
        });
        test::wait_until([] { return false; }, 200);  // the first load's note, posted before
        *reloads_ = 0;
    }
    void TearDown() override {
        notes_.reset();
        if (app_ && module_) EXPECT_TRUE(test::wait_until([this] { return module_->style_edit()->running() == 0; }, 30000));
        SignedInServerTest::TearDown();
    }

    data::techpack::TechPackStore& store() { return module_->store(); }
    const Record* stored(const std::string& style) {
        held_ = store().snapshot();
        return held_->find(style);
    }
    const domain::techpack::TechPackListRow* list_row(const std::string& style) {
        const auto at = module_->page()->index().shown_position(style);
        return at ? &module_->shown_row(*at) : nullptr;
    }

    TechPackModule* module_ = nullptr;
    data::Snapshot held_;
    std::shared_ptr<int> reloads_;
    data::RecordStore::Subscription notes_;
};

MORAVEL_STORE_TEST_SUITE(TechPackStoreScreen);

TEST_P(TechPackStoreScreen, EditorAndDetailSavesShowInTheListAndASecondViewWithoutALoad) {
    if (IsSkipped()) return;
    const auto view = store_view(*app_, store());
    ASSERT_EQ(view->row_count(), 3u) << "the loaded store's records at once";
    EXPECT_EQ(store().load_count(), 0u) << "the module's load handed its records over";
    ASSERT_NE(list_row("ST100"), nullptr);
    EXPECT_EQ(list_row("ST100")->record.get(), stored("ST100")) << "the list rows share the store's records";

    // The style editor: the answer lands in the list row at once, and in the other view after its note.
    ASSERT_TRUE(module_->page()->select_id("ST100"));
    module_->style_edit()->button("tech_pack_edit_button")->click();
    const auto& editor = module_->style_edit()->editor();
    ASSERT_TRUE(editor.dialog);
    editor.lines.at("collection")->setText("Wovens");
    editor.save->click();
    ASSERT_TRUE(test::wait_until([&] { return module_->style_edit()->running() == 0; }, 30000));
    EXPECT_EQ(field_of(stored("ST100"), "collection"), "Wovens");
    ASSERT_NE(list_row("ST100"), nullptr);
    EXPECT_EQ(field_of(&list_row("ST100")->fields, "collection"), "Wovens");
    EXPECT_EQ(list_row("ST100")->record.get(), stored("ST100"));
    ASSERT_TRUE(test::wait_until([&] { return field_of(view->row("ST100"), "collection") == "Wovens"; }));
    const auto offered = data::techpack::TechPackStore::style_row(store().snapshot(), "st-100");
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->collection, "Wovens");

    // The detail window's Save.
    ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ST200", true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(*app_, "ST200");
    ASSERT_NE(window, nullptr);
    window->edit_button()->click();
    auto fields = window->findChildren<QLineEdit*>("tech_pack_overview_field_designer");
    ASSERT_FALSE(fields.isEmpty());
    fields.last()->setText("Bea");
    window->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running; }, 30000));
    EXPECT_EQ(designer_of(stored("ST200")), "Bea");
    module_->clear_filters();
    ASSERT_NE(list_row("ST200"), nullptr);
    EXPECT_EQ(list_row("ST200")->record.get(), stored("ST200"));
    ASSERT_TRUE(test::wait_until([&] { return designer_of(view->row("ST200")) == "Bea"; }));
    EXPECT_EQ(view->row_count(), 3u);

    EXPECT_EQ(*reloads_, 0) << "no save read the records again";
    EXPECT_EQ(store().load_count(), 0u);
    EXPECT_FALSE(app_->module_data_loading("tech_pack"));
}

TEST_P(TechPackStoreScreen, AnotherModulesWriteRebuildsTheRowAndALoadRunningKeepsIt) {
    if (IsSkipped()) return;
    // A forced load reads the server; before its answer lands another module hands
    // the store a record the server answered it (a newer one than the load read).
    bool loaded = false;
    LoadRequest request;
    request.force = true;
    app_->load_module_data("tech_pack", request, [&loaded] { loaded = true; });
    Record linen = *stored("ST300");
    linen["collection"] = "Linen";
    linen["updated_at"] = "2099-01-01 00:00:00";
    store().upsert({linen});
    ASSERT_TRUE(test::wait_until([&] {
        const auto* row = list_row("ST300");
        return row && record_text(row->fields, "collection") == "Linen";
    })) << "the list follows the store's note";
    ASSERT_TRUE(test::wait_until([&] { return loaded && *reloads_ == 1; }, 30000)) << "the load's answer reached the store";
    EXPECT_EQ(field_of(stored("ST300"), "collection"), "Linen") << "the older answer keeps the newer record";
    ASSERT_NE(list_row("ST300"), nullptr);
    EXPECT_EQ(record_text(list_row("ST300")->fields, "collection"), "Linen");
    EXPECT_EQ(field_of(stored("ST100"), "collection"), "Knits");

    // What another module's write stored goes to the store, keyed by its normalised style code;
    // the list follows the store's note.
    Record knits = *stored("ST100");
    knits["style_code"] = "st-100";
    knits["collection"] = "Fleece";
    knits["updated_at"] = "2099-01-02 00:00:00";
    const std::size_t held = store().snapshot()->rows.size();
    store().take_stored({knits});
    EXPECT_EQ(field_of(stored("ST100"), "collection"), "Fleece");
    EXPECT_EQ(store().snapshot()->rows.size(), held);
    ASSERT_TRUE(test::wait_until([&] {
        const auto* row = list_row("ST100");
        return row && record_text(row->fields, "collection") == "Fleece";
    }));
}

TEST_P(TechPackStoreScreen, DeleteStyleHidesTheRowAndAStyleGoneFromTheLibraryLeavesEveryView) {
    if (IsSkipped()) return;
    const auto view = store_view(*app_, store());
    module_->page()->set_ticked("ST100", true);
    QString question;
    test::answer_message_box(&question, QMessageBox::Yes);
    module_->style_edit()->button("tech_pack_delete_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return module_->style_edit()->running() == 0; }, 30000));
    EXPECT_FALSE(module_->page()->index().shown_position("ST100")) << "the list drops the row at once";
    EXPECT_NE(stored("ST100"), nullptr) << "hiding keeps the record, as the server does";

    // An import's end reads the library again: a style gone from it leaves the store and every view.
    std::vector<Record> library;
    for (Record& record : data::load_tech_pack_library_from_source(ctx()).rows)
        if (record_text(record, "style_code") != "ST200") library.push_back(std::move(record));
    module_->apply_tech_pack_library_snapshot(library, module_->hidden_styles());
    EXPECT_EQ(stored("ST200"), nullptr);
    ASSERT_TRUE(test::wait_until([&] { return view->row("ST200") == nullptr; }));
    EXPECT_EQ(view->row_count(), 2u);
    EXPECT_EQ(*reloads_, 0);
}

TEST_P(TechPackStoreScreen, ReadersBeforeAnyPageShareOneLoadAndHearTheCacheFirst) {
    if (IsSkipped()) return;
    data::techpack::TechPackStore fresh(app_->record_stores().runtime());
    fresh.read_cache_with([] {
        return std::optional<data::RecordStore::Rows>(
            data::RecordStore::Rows{Record{{"style_code", "CACHED1"}, {"style_name", "From the cache"}}});
    });
    std::map<std::string, std::vector<std::string>> heard;
    for (const char* reader : {"costing", "bom"})
        fresh.read([&heard, reader](const data::Snapshot& rows) {
            for (const auto& row : rows->rows) heard[reader].push_back(record_text(*row, "style_code"));
        });
    ASSERT_TRUE(test::wait_until([&] { return !fresh.loading(); }, 30000));
    EXPECT_EQ(fresh.load_count(), 1u);
    EXPECT_EQ(heard, (std::map<std::string, std::vector<std::string>>{{"bom", {"CACHED1"}}, {"costing", {"CACHED1"}}}))
        << "the cache's answer first";
    const data::Snapshot rows = fresh.snapshot();
    ASSERT_EQ(rows->rows.size(), 3u);
    EXPECT_EQ(rows->find("CACHED1"), nullptr) << "the server's answer replaces the cache's";
    EXPECT_EQ(designer_of(rows->find("ST300")), "Ann");
    EXPECT_EQ(data::techpack::TechPackStore::find_style(rows, "st-300"), rows->find("ST300"));
    // A reader after the load hears the rows at once.
    bool at_once = false;
    fresh.read([&](const data::Snapshot& now) { at_once = now->rows.size() == 3u; });
    EXPECT_TRUE(at_once);
    EXPECT_EQ(fresh.load_count(), 1u);
}

// The page's "Loaded" line counts the rows under it: a style that reaches the
// store after the load (an import, a save elsewhere) is counted at once.
TEST_P(TechPackStoreScreen, TheLoadedLineCountsTheStylesThatCameAfterTheLoad) {
    if (IsSkipped()) return;
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Loaded Tech Pack: 3 style(s)."));
    Record saved = data::save_tech_pack_record_to_source(
        ctx(), Record{{"style_code", "ST400"}, {"collection", "Knits"}, {"created_at", "2025-01-11 09:00:00"}});
    store().upsert({saved});
    ASSERT_TRUE(test::wait_until([&] { return list_row("ST400") != nullptr; }, 10000));
    EXPECT_EQ(module_->page()->row_count(), 4u);
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Loaded Tech Pack: 4 style(s)."));

    // In Vietnamese, the same line in its words.
    app_->main_window()->on_language_changed("vi");
    bool done = false;
    app_->ensure_module_data_loaded("tech_pack", true, [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }, 30000));
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Da tai Tech Pack: 4 style."));
}
