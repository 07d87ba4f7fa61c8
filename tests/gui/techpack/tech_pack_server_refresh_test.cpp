// The Tech Pack page against the real moravel-server: another client's saves
// show after F5 while a filter is on, a style that newly matches included, and
// the window keeps answering while the load runs.
#include "core/fileutil.h"
#include "data/data_fixture.h"
#include "domain/techpack/tech_pack_record.h"
#include "data/tech_pack_source.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/tech_pack_module.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

using namespace moravel;
using namespace moravel::gui;

class TechPackServerRefresh : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Enough styles that the load takes a while on the worker.
        Json items = Json::array();
        for (int i = 0; i < 400; ++i) {
            Record record = data::default_tech_pack_record("ST" + std::to_string(1000 + i));
            record["collection"] = i % 2 ? "Knit tops" : "Woven pants";
            record["created_at"] = "2025-01-10 09:00:00";
            items.push_back(record);
        }
        for (const auto& record : items) data::save_tech_pack_record_to_source(ctx(), record);

        app_ = test::start_signed_in_app(token_, module_);
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 60000));
    }
    TechPackModule* module_ = nullptr;
};

MORAVEL_STORE_TEST_SUITE(TechPackServerRefresh);

TEST_P(TechPackServerRefresh, F5WithAFilterOnShowsAnotherClientsChangesAndNewMatches) {
    if (IsSkipped()) return;
    module_->search_entry()->setText(QStringLiteral("knit"));
    QTest::keyClick(module_->search_entry(), Qt::Key_Return);
    const auto before = module_->page()->index().shown_ids();
    ASSERT_EQ(before.size(), 200u);

    // Another client renames one shown style, and moves a filtered-out one into the matching collection.
    data::save_tech_pack_record_patch_to_source(ctx(), "ST1001", Record{{"style_name", "Knit top, ribbed"}});
    data::save_tech_pack_record_patch_to_source(ctx(), "ST1000", Record{{"collection", "Knit dresses"}});

    // The longest gap between two ticks of a 5 ms timer while the load runs.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QTest::keyClick(app_->main_window(), Qt::Key_F5);
    clock.start();
    ticker.start();
    ASSERT_TRUE(test::wait_until([&] { return app_->module_data_loading("tech_pack"); }, 5000) ||
                module_->page()->index().shown_ids().size() == 201u);
    ASSERT_TRUE(test::wait_until([&] { return !app_->module_data_loading("tech_pack"); }, 60000));
    ticker.stop();

    const auto after = module_->page()->index().shown_ids();
    EXPECT_EQ(after.size(), 201u);
    EXPECT_NE(std::find(after.begin(), after.end(), "ST1000"), after.end());
    auto renamed_at = module_->page()->index().shown_position("ST1001");
    ASSERT_TRUE(renamed_at.has_value());
    EXPECT_EQ(module_->shown_row(*renamed_at).fields["style_name"], "Knit top, ribbed");
    EXPECT_EQ(module_->search_entry()->text(), QStringLiteral("knit"));
    // The rows are built on the worker; only the table's refill runs here.
    // Alone this stays near 80 ms; the bound only catches a load that blocks
    // the window, since tests running side by side stretch every stall.
    EXPECT_LT(longest, 3000) << "longest event-loop stall " << longest << " ms";
    std::printf("tech-pack F5 load: longest event-loop stall %lld ms\n", static_cast<long long>(longest));
}
