// Every store-backed page against the real moravel-server: once the server
// goes away, F5 keeps the rows read before and the status line says the
// failure; no list is replaced by an empty one because a read failed.
#include "data/costing/costing_import.h"
#include "data/order_gateways.h"
#include "domain/hr/records.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_module.h"
#include "gui/hr/hr_module.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "net/http_client.h"
#include "store/bom.h"
#include "store/hr.h"
#include "store/purchase_orders.h"
#include "store/tech_packs.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace moravel::gui {
namespace {

// Puts five pages through one scenario: two records are stored, the page loads them, a refresh
// succeeds, the server stops, and a second refresh must leave both rows in place. FailedReadCases
// describes each page as a ReadCase, read_case finds it by key, and run_case in FailedReadPages
// carries it out. Seeding comes before the app starts, because the page's first load is what
// brings the rows in. The row counters handed back by the cases refer to the fixture, so they are
// good only while that test runs.
class FailedRead : public test::SignedInServerTest {
protected:
    // Module is deduced from the pointer member passed in. Those members begin as null and nothing
    // else here assigns them, so this call has to fill the reference before a row counter follows
    // it.
    template <class Module>
    void start(Module*& module) {
        app_ = test::start_signed_in_app(token_, module, "admin", QSize(1240, 760));
    }
    // F5 on the shown page; true once its refresh has finished.
    bool press_f5() {
        app_->refresh_current_module();
        QPushButton* button = app_->main_window()->refresh_button();
        // Both conditions are needed: the button must be usable again and the module named by key_
        // must have no load under way. A refresh still unfinished after 30 seconds gives false,
        // which stops the test at the caller's ASSERT_TRUE.
        return test::wait_until([&] { return button->isEnabled() && !app_->module_data_loading(key_); }, 30000);
    }
    // Set by run_case before anything else, since the load wait and press_f5 both ask about the
    // module by this key.
    std::string key_;
};

struct ReadCase {
    // Serves both as the lookup key in read_case and as the module key given to the app, so the
    // two must stay the same string.
    const char* key;
    // Stores two records on the server's database.
    std::function<void(FailedRead&, const std::filesystem::path& db, data::DataContext& ctx)> seed;
    // Starts the app on the module's page; gives the count of rows the page shows.
    std::function<std::function<std::size_t()>(FailedRead&)> start;
};

// A page that does not exist yet counts as 0 rows, so a polling wait simply goes on instead of
// following a null pointer.
std::size_t list_rows(ListPage* page) { return page ? page->shown_count() : 0; }

}  // namespace

class FailedReadPages : public FailedRead {
protected:
    void run_case(const ReadCase& c) {
        key_ = c.key;
        c.seed(*this, db_path_, ctx());
        std::function<std::size_t()> rows = c.start(*this);
        ASSERT_TRUE(test::wait_for_module_load(*app_, key_, 30000));
        // The end of the load and the filling of the list are awaited separately. The count must
        // be exactly 2, so duplicated rows would fail as well as lost ones.
        ASSERT_TRUE(test::wait_until([&] { return rows() == 2; }, 20000)) << key_ << ": " << rows();
        // A control run with the server still up: if a plain refresh lost rows, the check after
        // the stop would prove nothing about failed reads.
        ASSERT_TRUE(press_f5());
        ASSERT_EQ(rows(), 2u) << key_ << ": a read that works keeps the rows too";

        server_->stop();
        // Connections kept from earlier requests are dropped, so the next refresh has to open a
        // new one and meets the stopped server there.
        net::forget_kept_connections();
        ASSERT_TRUE(press_f5());
        // The condition is never true, so this always takes the full 200 ms and its result is
        // ignored. It leaves time for a late list or status update to land before both are read.
        test::wait_until([] { return false; }, 200);
        EXPECT_EQ(rows(), 2u) << key_ << ": the rows stay when the read fails";
        const QString status = app_->main_window()->status_text();
        EXPECT_TRUE(status.contains(QStringLiteral("Connection failed"))) << key_ << ": " << status.toStdString();
        // Finding the failure text is not enough, because a status could hold it together with a
        // success message; these two checks rule that out.
        EXPECT_FALSE(status.startsWith(QStringLiteral("Loaded"))) << key_ << ": " << status.toStdString();
        EXPECT_FALSE(status.contains(QStringLiteral("Import finished"))) << key_ << ": " << status.toStdString();
    }

    // A test fills just the pointer of its own page; the others stay null.
    PurchaseOrderModule* po_ = nullptr;
    TechPackModule* tech_packs_ = nullptr;
    CostingModule* costing_ = nullptr;
    BomModule* bom_ = nullptr;
    HrModule* hr_ = nullptr;

    // Lets the case functions reach the protected start() and the module pointers.
    friend struct FailedReadCases;
};

struct FailedReadCases {
    static std::vector<ReadCase> all() {
        // The source file name follows from the number, so "1001" gives "1001.pdf". The seed
        // function captures this helper by copy because it outlives the call to all().
        auto order = [](const std::string& po, const std::string& style) {
            return Record{{"po_number", po},         {"ship_date", "2025-03-04"}, {"status", "draft"},
                          {"po_date", "01/02/2025"}, {"source_pdf", po + ".pdf"},
                          {"items", Json::array({Record{{"mfg_style", style}, {"size_desc", "M"}, {"pack_qty", "1"}}})}};
        };
        return {
            {"purchase_order",
             [order](FailedRead&, const std::filesystem::path& db, data::DataContext&) {
                 for (const auto& [po, style] : {std::pair{"1001", "AB12"}, std::pair{"2002", "CD34"}}) {
                     Record record = order(po, style);
                     store::save_purchase_order(db, record);
                 }
             },
             [](FailedRead& test) -> std::function<std::size_t()> {
                 // The cast is valid because run_case passes itself. It is also needed: the module
                 // pointers live in the derived class, and friendship gives access to start() only
                 // through that type.
                 auto& self = static_cast<FailedReadPages&>(test);
                 self.start(self.po_);
                 return [&self] { return static_cast<std::size_t>(self.po_->list_model()->rowCount()); };
             }},
            {"tech_pack",
             [](FailedRead&, const std::filesystem::path& db, data::DataContext&) {
                 for (const char* style : {"AB12", "CD34"})
                     store::save_tech_pack_record(db, Record{{"style_code", style}, {"overview_data", {{"season", "FA"}}}});
             },
             [](FailedRead& test) -> std::function<std::size_t()> {
                 auto& self = static_cast<FailedReadPages&>(test);
                 self.start(self.tech_packs_);
                 return [&self] { return list_rows(self.tech_packs_->page()); };
             }},
            {"costing",
             [](FailedRead&, const std::filesystem::path&, data::DataContext& ctx) {
                 // One sheet with two items is enough, as the page is expected to show a row per
                 // style, not per sheet.
                 Record sheet{{"collection", "KNIT"}, {"season", "SS27"}, {"source_pdf", "line.pdf"},
                              {"items", Json::array({Record{{"style_code", "AB12"}, {"collection", "KNIT"}, {"season", "SS27"}},
                                                     Record{{"style_code", "CD34"}, {"collection", "KNIT"}, {"season", "SS27"}}})}};
                 data::push_costing_import_to_source(ctx, sheet);
             },
             [](FailedRead& test) -> std::function<std::size_t()> {
                 auto& self = static_cast<FailedReadPages&>(test);
                 self.start(self.costing_);
                 return [&self] { return self.costing_->shown().size(); };
             }},
            {"bom",
             [](FailedRead&, const std::filesystem::path& db, data::DataContext&) {
                 // Only the item code differs, so it alone keeps the two records apart.
                 for (const char* code : {"F1", "F2"})
                     store::save_bom_item(db, Record{{"item_code", code}, {"item_name", "Shell fabric"}, {"bom_version", "V1"}});
             },
             [](FailedRead& test) -> std::function<std::size_t()> {
                 auto& self = static_cast<FailedReadPages&>(test);
                 self.start(self.bom_);
                 return [&self] { return list_rows(self.bom_->page()); };
             }},
            {"hr",
             [](FailedRead&, const std::filesystem::path& db, data::DataContext&) {
                 store::create_hr_employee(db, hr::hr_record_rules(), {{"employee_id", "NV001"}, {"full_name", "An"}});
                 store::create_hr_employee(db, hr::hr_record_rules(), {{"employee_id", "NV002"}, {"full_name", "Binh"}});
             },
             [](FailedRead& test) -> std::function<std::size_t()> {
                 auto& self = static_cast<FailedReadPages&>(test);
                 self.start(self.hr_);
                 return [&self] { return list_rows(self.hr_->employee_page()); };
             }},
        };
    }
};

// One page per test: each stops its own server.
const ReadCase& read_case(std::string_view key) {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<ReadCase> cases = FailedReadCases::all();
    for (const ReadCase& c : cases)
        if (key == c.key) return c;
    // A mistyped key throws, so the test fails instead of running some other page's case.
    throw std::out_of_range(std::string(key));
}

TEST_P(FailedReadPages, PurchaseOrdersKeepTheirRowsWhenF5FindsTheServerGone) { run_case(read_case("purchase_order")); }
TEST_P(FailedReadPages, TechPacksKeepTheirRowsWhenF5FindsTheServerGone) { run_case(read_case("tech_pack")); }
TEST_P(FailedReadPages, CostingKeepsItsRowsWhenF5FindsTheServerGone) { run_case(read_case("costing")); }
TEST_P(FailedReadPages, BomItemsKeepTheirRowsWhenF5FindsTheServerGone) { run_case(read_case("bom")); }
TEST_P(FailedReadPages, EmployeesKeepTheirRowsWhenF5FindsTheServerGone) { run_case(read_case("hr")); }

MORAVEL_STORE_TEST_SUITE(FailedReadPages);

}  // namespace moravel::gui
