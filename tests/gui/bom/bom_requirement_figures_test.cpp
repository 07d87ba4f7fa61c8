// The BOM page's requirement figures against the real moravel-server (SQLite
// and PostgreSQL): an approved order of 1,000 garments, a booking line of
// 1.2 M and an approved fabric row with waste 5 show Booking Req. 1260 M; the
// load makes one automatic order, which shows as ordered, and a refresh makes
// none; a receipt saved elsewhere shows once the figures are recounted; a
// failed read of the sums leaves the figures blank and says why.
#include "data/materials/source.h"
#include "domain/materials/document_rules.h"
#include "domain/materials/records.h"
#include "gui/bom/bom_module.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/data_table.h"
#include "store/bom.h"
#include "store/materials.h"
#include "store/purchase_orders.h"
#include "store/tech_packs.h"

#include <QApplication>
#include <QDir>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;

namespace {

Record figures_tech_pack(const std::string& style, const std::string& item_code) {
    Json line = {{"bom_item_code", item_code}, {"consumption", "1.2"}};
    return Record{{"style_code", style},
                  {"overview_data", {{"season", "FA"}}},
                  {"consumption_versions", Json::array({Json{{"version_type", "booking"}, {"lines", Json::array({line})}}})},
                  {"created_at", "2025-01-10 09:00:00"}};
}

}  // namespace

class BomRequirementFiguresPage : public test::SignedInServerTest {
protected:
    void seed() {
        Record order{{"po_number", "PO1001"}, {"po_date", "01/02/2026"}, {"status", "approved"}, {"source_pdf", "PO1001.pdf"},
                     {"items", Json::array({Record{{"mfg_style", "FG12"}, {"size_desc", "M"}, {"total_units", "1000"}}})}};
        store::save_purchase_order(db_path_, order);
        store::save_tech_pack_record(db_path_, figures_tech_pack("FG12", "FG12-MAT-001"));
        auto saved = store::save_bom_item(db_path_, Json{{"item_code", "FG12-MAT-001"}, {"item_name", "Shell fabric"},
                                                         {"item_type", "Fabric"}, {"bom_version", "V1"},
                                                         {"style_code", "FG12"}, {"uom", "M"}, {"purchase_uom", "M"},
                                                         {"waste_percent", "5"}, {"status", "approved"}});
        ASSERT_TRUE(saved.has_value());
    }
    Record shown_row() {
        for (std::size_t p = 0; p < bom_->page()->shown_count(); ++p)
            if (record_text(bom_->page()->shown_row(p), "item_code") == "FG12-MAT-001") return bom_->page()->shown_row(p);
        return Record::object();
    }
    QString cell(const char* column) {
        DataTableModel* model = bom_->page()->table()->table_model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QModelIndex code = model->index(row, model->column_index(QStringLiteral("item_code")));
            if (model->data(code).toString() == QStringLiteral("FG12-MAT-001"))
                return model->data(model->index(row, model->column_index(QString::fromLatin1(column)))).toString();
        }
        return {};
    }
    std::vector<Record> orders() {
        return store::list_material_documents(db_path_, domain::materials::material_document_rules(),
                                              store::MaterialTable::PurchaseOrder);
    }
    BomModule* bom_ = nullptr;
};

TEST_P(BomRequirementFiguresPage, ApprovedFabricShowsItsBookingAndOneAutomaticOrder) {
    seed();
    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    ASSERT_TRUE(test::wait_until([&] { return !record_text(shown_row(), "booking_required_qty").empty(); }, 20000));
    EXPECT_EQ(cell("booking_required_qty"), QStringLiteral("1260 M"));
    EXPECT_EQ(bom_->page()->table()->heading_text(QStringLiteral("booking_required_qty")), QStringLiteral("Booking Req."));
    EXPECT_EQ(cell("po_summary"), QStringLiteral("PO1001"));
    // The load ordered the booking shortage once, and the figures count it.
    auto made = orders();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["mpo_number"], "AUTO-MPO-" + domain::materials::material_today_token() + "-001");
    EXPECT_EQ(made[0]["ordered_qty"], "1260");
    EXPECT_EQ(cell("ordered_qty"), QStringLiteral("1260 M"));
    EXPECT_EQ(cell("shortage_qty"), QStringLiteral("0 M"));

    // F5: no second order.
    bool reloaded = false;
    bom_->refresh_bom_module([&] { reloaded = true; });
    ASSERT_TRUE(test::wait_until([&] { return reloaded; }, 20000));
    EXPECT_EQ(orders().size(), 1u);
    EXPECT_EQ(cell("ordered_qty"), QStringLiteral("1260 M"));

    // A receipt saved elsewhere: the figures follow without a reload of the items.
    data::materials::create_material_document_in_source(
        ctx(), domain::materials::MaterialKind::Receipt,
        Record{{"item_id", record_text(shown_row(), "item_id")}, {"style_code", "FG12"}, {"item_code", "FG12-MAT-001"},
               {"received_qty", "100"}, {"uom", "m"}, {"status", "approved"}});
    BomRequirementFigures* figures = app_->module<BomRequirementFigures>();
    ASSERT_NE(figures, nullptr);
    figures->refresh_requirement_figures();
    ASSERT_TRUE(test::wait_until([&] { return cell("received_qty") == QStringLiteral("100 M"); }, 20000));
    EXPECT_EQ(cell("on_hand_qty"), QStringLiteral("100 M"));
    EXPECT_EQ(orders().size(), 1u);

    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        bom_->translate();
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            app_->main_window()->resize(size);
            QApplication::processEvents();
            if (shots.isEmpty()) continue;
            // The figures stand right of the item's own columns: pictured as scrolled to.
            QScrollBar* across = bom_->page()->table()->horizontalScrollBar();
            for (int end : {across->minimum(), across->maximum()}) {
                across->setValue(end);
                QApplication::processEvents();
                app_->main_window()->grab().save(QDir(shots).filePath(
                    QStringLiteral("bom_figures_%1_%2x%3_%4.png").arg(QLatin1String(language)).arg(size.width())
                        .arg(size.height()).arg(end == across->minimum() ? "left" : "right")));
            }
        }
    }
    EXPECT_EQ(bom_->page()->table()->heading_text(QStringLiteral("shortage_qty")), QStringLiteral("Thieu"));
}

TEST_P(BomRequirementFiguresPage, AFailedReadOfTheSumsLeavesTheFiguresBlankAndSaysWhy) {
    seed();
    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    ASSERT_TRUE(test::wait_until([&] { return cell("booking_required_qty") == QStringLiteral("1260 M"); }, 20000));
    // The sums cannot be read: the next load keeps its rows and shows no figures.
    store::with_transaction(db_path_, [](store::Connection& conn) { conn.execute("DROP TABLE material_receipts"); });
    bool reloaded = false;
    bom_->refresh_bom_module([&] { reloaded = true; });
    ASSERT_TRUE(test::wait_until([&] { return reloaded; }, 20000));
    EXPECT_EQ(bom_->page()->shown_count(), 1u);
    EXPECT_EQ(record_text(shown_row(), "booking_required_qty"), "");
    EXPECT_NE(bom_->page()->status_label()->text().indexOf(QStringLiteral("Requirement figures unavailable: ")), -1)
        << bom_->page()->status_label()->text().toStdString();
    EXPECT_EQ(orders().size(), 1u);
}

MORAVEL_STORE_TEST_SUITE(BomRequirementFiguresPage);
