/*
 * Checks the samples tab of a tech pack: which stored samples it lists for a style, how it words
 * them, and how it behaves while loading, when empty and on failure. The fixture fills a local
 * store with three samples, and each test builds the tab in a bare frame and waits, because rows
 * arrive from a worker after the builder has returned. Tests that need control over that load pass
 * their own loader, one that throws or one that is held at a gate.
 */
#include "core/fileutil.h"
#include "data/context.h"
#include "data/sample_source.h"
#include "gui/gui_app.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_samples_tab.h"
#include "gui/techpack/detail_tab_frame.h"
#include "gui/techpack/detail_tabs.h"
#include "store/init_db.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>

#include <atomic>
#include <future>

using namespace moravel;
using namespace moravel::gui;

namespace {

// The three samples cover the matching of styles: "ab-123" has to match AB123 despite case and
// dash, the second names two styles at once, and the third has its style under style_code instead
// of style.
class DetailSamplesTab : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The store has to be running before a client for it is made and the records are saved
        // through that client.
        test::start_local_store();
        data::DataContext ctx = test::local_store_client();
        data::save_sample_record_to_source(ctx, Record{{"record_id", "s1"},
                                                       {"style", "ab-123"},
                                                       {"request_number", "REQ-7"},
                                                       {"mr_pic", "Lan\nHùng"},
                                                       {"sample_type", "FIT 1"},
                                                       {"sample_quality", "Approved"},
                                                       {"color", "Xanh đậm"},
                                                       {"size", "M"},
                                                       {"quantity", "3"},
                                                       {"created_at", "2025-03-04 09:30:00"},
                                                       {"finishing_date", "2025-03-10"}});
        data::save_sample_record_to_source(ctx, Record{{"record_id", "s2"}, {"style", "AB123, CD456"}});
        data::save_sample_record_to_source(ctx, Record{{"record_id", "s3"}, {"style_code", "CD456"}});
    }

    // One label serves several states: it reads "Loading..." at first, then either explains that
    // nothing was found or is hidden once rows are there.
    QLabel* note(const test::DetailTabFrame& tab) const {
        return tab.frame->findChild<QLabel*>(QStringLiteral("tech_pack_samples_note"));
    }
};

TEST_F(DetailSamplesTab, ListsTheStyleSamplesFromTheStore) {
    test::DetailTabFrame tab;
    build_tech_pack_samples_tab(tab.frame.get(), Record{{"style_code", "AB123"}}, tab.state);
    tab.show();
    DataTable* table = tab.table();
    ASSERT_NE(table, nullptr);
    DataTableModel* model = table->table_model();
    // The table is empty right after the build, so the row count is checked only when the worker's
    // answer has arrived.
    ASSERT_TRUE(test::wait_until([&] { return model->size() > 0; }));
    ASSERT_EQ(model->size(), 1);  // the record naming two styles is not listed
    EXPECT_EQ(model->columns(), (QStringList{"created_at", "request_number", "pic_summary", "sample_type",
                                             "sample_quality", "color", "size", "quantity", "finishing_date",
                                             "buyer_comment_date"}));
    EXPECT_EQ(model->heading("created_at"), "Create Time");
    EXPECT_EQ(model->heading("pic_summary"), "P.I.C");
    EXPECT_EQ(model->value(0, "request_number"), "REQ-7");
    // Put together from several fields. Each line of mr_pic gets its own "MR:", so "Lan" and
    // "Hùng" give two lines, while roles without a name keep their bare label.
    EXPECT_EQ(model->value(0, "pic_summary"), QString::fromUtf8("MR: Lan\nMR: Hùng\nPattern:\nSewer:\nIE:"));
    EXPECT_EQ(model->value(0, "color"), QString::fromUtf8("Xanh đậm"));
    // A date the record does not have is shown as a dash, not as an empty cell.
    EXPECT_EQ(model->value(0, "buyer_comment_date"), "-");
    EXPECT_EQ(model->value(0, "finishing_date"), "10-Mar-2025");
    EXPECT_EQ(table->tag_delegate()->row_height(), 92);
    EXPECT_EQ(table->header()->sectionSize(model->column_index("pic_summary")), 180);
    EXPECT_TRUE(note(tab)->isHidden());
    test::save_detail_tab_shot(tab.frame.get(), "samples");
}

TEST_F(DetailSamplesTab, EmptyStateAndFailure) {
    test::DetailTabFrame none;
    build_tech_pack_samples_tab(none.frame.get(), Record{{"style_code", "ZZ9"}}, none.state);
    none.show();
    // Waits for the start of the final text, because the label already holds the loading text
    // before that.
    ASSERT_TRUE(test::wait_until([&] { return note(none)->text().startsWith("No linked"); }));
    EXPECT_EQ(note(none)->text(), "No linked sample records were found for this style yet.");
    EXPECT_TRUE(note(none)->isVisible());
    EXPECT_EQ(none.table()->table_model()->size(), 0);
    test::save_detail_tab_shot(none.frame.get(), "samples_empty");

    test::DetailTabFrame failing;
    // The exception is thrown inside the loader, away from the code that built the tab. It has to
    // come back to the tab as a visible message, with the table hidden.
    build_tech_pack_samples_tab_with(failing.frame.get(), Record{{"style_code", "AB123"}}, failing.state,
                                     []() -> std::vector<Record> { throw std::runtime_error("HTTP 500: store down"); });
    failing.show();
    ASSERT_TRUE(test::wait_until([&] {
        return failing.frame->findChild<QLabel*>(QStringLiteral("tech_pack_samples_failure")) != nullptr;
    }));
    EXPECT_FALSE(failing.table()->isVisible());
    EXPECT_NE(failing.frame->findChild<QPlainTextEdit*>()->toPlainText().indexOf("HTTP 500: store down"), -1);
}

TEST_F(DetailSamplesTab, LoadRunsOnAWorkerAndADestroyedTabDropsIt) {
    // The real store read, held at a gate until the test opens it.
    auto gate = std::make_shared<std::promise<void>>();
    // A shared_future can be copied and a plain future cannot, so the lambda that captures it
    // stays copyable.
    std::shared_future<void> opened = gate->get_future().share();
    // Held by shared pointer because the worker may still use the counter when the locals of this
    // test are gone.
    auto reads = std::make_shared<std::atomic<int>>(0);
    SampleRecordsLoader store = tech_pack_samples_loader(TechPackDetailState{});
    auto gated = [opened, reads, store] {
        opened.wait();
        auto rows = store();
        // Counted after the read, so a value of 1 means that the read has finished and not merely
        // begun.
        ++*reads;
        return rows;
    };

    test::DetailTabFrame tab;
    QElapsedTimer timer;
    timer.start();
    build_tech_pack_samples_tab_with(tab.frame.get(), Record{{"style_code", "CD456"}}, tab.state, gated);
    tab.show();
    // The gate is opened further down on this same thread. A builder that ran the load itself
    // would hang here and never reach the check.
    EXPECT_LT(timer.elapsed(), 2000);  // the builder did not wait for the gate
    EXPECT_EQ(note(tab)->text(), "Loading...");
    EXPECT_EQ(tab.table()->table_model()->size(), 0);

    // A second tab whose frame is gone before its load answers.
    auto dropped_gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> dropped_opened = dropped_gate->get_future().share();
    auto dropped_reads = std::make_shared<std::atomic<int>>(0);
    {
        // The inner scope destroys the frame while its load is still held at the gate, which is
        // opened only afterwards. The order makes sure that the answer comes too late.
        test::DetailTabFrame gone;
        build_tech_pack_samples_tab_with(gone.frame.get(), Record{{"style_code", "CD456"}}, gone.state,
                                         [dropped_opened, dropped_reads, store] {
                                             dropped_opened.wait();
                                             auto rows = store();
                                             ++*dropped_reads;
                                             return rows;
                                         });
        gone.show();
    }
    dropped_gate->set_value();
    // A read through the server: a loaded machine may take seconds.
    ASSERT_TRUE(test::wait_until([&] { return dropped_reads->load() == 1; }, 30000));
    QTest::qWait(50);  // the late answer finds no tab and is dropped

    gate->set_value();
    // The other tab is still waiting and has to fill normally. CD456 gets one row, from the third
    // sample, since the second names two styles and is left out.
    ASSERT_TRUE(test::wait_until([&] { return tab.table()->table_model()->size() == 1; }, 30000));
    EXPECT_EQ(reads->load(), 1);
    EXPECT_TRUE(note(tab)->isHidden());
}

}  // namespace
