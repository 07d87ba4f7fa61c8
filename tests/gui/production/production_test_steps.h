#pragma once
// Steps the production screens' tests share: a purchase order imported
// through the PO page, and the loads the import sets off waited for.
#include "data/orders/order_store.h"
#include "gui/orders/po_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "readers/po_parser_fixture.h"

#include <QMessageBox>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>

namespace moravel::test {

// Imports `fixture` as the PDF `pdf` through the PO page and waits for its summary.
inline void import_production_po(gui::PurchaseOrderModule& orders, const std::filesystem::path& pdf,
                                 const PoFixture& fixture) {
    std::filesystem::create_directories(pdf.parent_path());
    build_purchase_order(fixture).save(pdf);
    QString summary;
    answer_message_box(&summary, QMessageBox::Ok, true);
    orders.import_paths({pdf});
    ASSERT_TRUE(wait_until([&] { return !summary.isEmpty(); }, 30000));
    ASSERT_TRUE(summary.contains("1 file(s) imported successfully")) << summary.toStdString();
}

// The loads an import sets off have landed: the order list's own and the orders built after it.
inline void settle_production(MoravelApp& app, gui::PurchaseOrderModule& orders) {
    wait_until([&] { return false; }, 300);
    ASSERT_TRUE(wait_until(
        [&] {
            return !app.module_data_loading("purchase_order") && !app.module_data_loading("production") &&
                   !orders.store().loading();
        },
        20000));
    wait_until([&] { return false; }, 100);
}

}  // namespace moravel::test
