// The BOM page's requirement figures against the real moravel-server (SQLite
// and PostgreSQL): an approved order of 1,000 garments, a booking line of
// 1.2 M and an approved fabric row with waste 5 show Booking Req. 1260 M; the
// load makes one automatic order, which shows as ordered, and a refresh makes
// none; a receipt saved elsewhere shows once the figures are recounted; a
// failed read of the sums leaves the figures blank and says why.
#include "core/task_runner.h"
#include "data/bom/color_library.h"
#include "data/bom/item_store.h"
#include "data/materials/source.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/materials/document_rules.h"
#include "domain/materials/records.h"
#include "gui/bom/bom_module.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/data_table.h"
#include "store/bom.h"
#include "store/materials.h"
#include "store/purchase_orders.h"
#include "store/tech_packs.h"
#include "store/connection.h"
#include "support/workbook_builder.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Builds a tech pack whose only consumption version is of type booking, with one line of 1.2 per
// garment for the given item code. The item is tied to the order through this code and the style,
// so both have to match the seeded order line and BOM item for the figures to come out.
Record figures_tech_pack(const std::string& style, const std::string& item_code) {
    Json line = {{"bom_item_code", item_code}, {"consumption", "1.2"}};
    return Record{{"style_code", style},
                  {"overview_data", {{"season", "FA"}}},
                  {"consumption_versions", Json::array({Json{{"version_type", "booking"}, {"lines", Json::array({line})}}})},
                  {"created_at", "2025-01-10 09:00:00"}};
}

}  // namespace

// Fixture for the page's figures. A test that needs data calls seed() first, then
// start_signed_in_app, then waits for the bom module's load, because that first load already reads
// the order, tech pack and item and places the automatic order. shown_row() and cell() go through
// bom_ and are usable only after the start; seed() and orders() go straight to the database.
class BomRequirementFiguresPage : public test::SignedInServerTest {
protected:
    // Stores the three records the requirement is worked out from. Style FG12 links the order line
    // to the tech pack, and item code FG12-MAT-001 links the tech pack line to the item: 1000
    // garments x 1.2 = 1200, plus 5 percent waste = 1260.
    void seed() {
        Record order{{"po_number", "PO1001"}, {"po_date", "01/02/2026"}, {"status", "approved"}, {"source_pdf", "PO1001.pdf"},
                     {"items", Json::array({Record{{"mfg_style", "FG12"}, {"size_desc", "M"}, {"total_units", "1000"}}})}};
        store::save_purchase_order(db_path_, order);
        store::save_tech_pack_record(db_path_, figures_tech_pack("FG12", "FG12-MAT-001"));
        auto saved = store::save_bom_item(db_path_, Json{{"item_code", "FG12-MAT-001"}, {"item_name", "Shell fabric"},
                                                         {"item_type", "Fabric"}, {"bom_version", "V1"},
                                                         {"style_code", "FG12"}, {"uom", "M"}, {"purchase_uom", "M"},
                                                         {"waste_percent", "5"}, {"status", "approved"}});
        // ASSERT_TRUE returns from the enclosing function on failure, which is why this helper is
        // void.
        ASSERT_TRUE(saved.has_value());
    }
    // Looks the seeded fabric up by code among the rows shown at this moment. While it is not
    // listed the result is an empty object, so a polling wait can call this before the rows
    // arrive.
    Record shown_row() {
        for (std::size_t p = 0; p < bom_->page()->shown_count(); ++p)
            if (record_text(bom_->page()->shown_row(p), "item_code") == "FG12-MAT-001") return bom_->page()->shown_row(p);
        return Record::object();
    }
    // Reads the text the table shows for the seeded fabric, found by its item_code cell so that
    // sorting or further rows do not matter. It gives an empty string while the row is absent,
    // which lets the waits poll it.
    QString cell(const char* column) {
        DataTableModel* model = bom_->page()->table()->table_model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QModelIndex code = model->index(row, model->column_index(QStringLiteral("item_code")));
            if (model->data(code).toString() == QStringLiteral("FG12-MAT-001"))
                return model->data(model->index(row, model->column_index(QString::fromLatin1(column)))).toString();
        }
        return {};
    }
    // With MORAVEL_TEST_SHOTS: the window and the box the user would see over it.
    void shoot(const QString& name, const QString& title, const QString& text) {
        const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
        // Without the variable no picture is taken and the rest of the helper is skipped, so
        // calling it does not alter an ordinary run.
        if (shots.isEmpty()) return;
        // Pending paint and layout events are handled first, so that the grab holds the window's
        // present state.
        QApplication::processEvents();
        app_->main_window()->grab().save(QDir(shots).filePath(name + QStringLiteral("_window.png")));
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, app_->main_window());
        // show() returns at once, whereas exec() would block the test until somebody pressed OK.
        // The box goes away with the end of the function.
        box.show();
        QApplication::processEvents();
        box.grab().save(QDir(shots).filePath(name + QStringLiteral("_box.png")));
    }
    // Reads the purchase orders from the database rather than from the page, so the count covers
    // what was really stored, even when the figures are blank.
    std::vector<Record> orders() {
        return store::list_material_documents(db_path_, domain::materials::material_document_rules(),
                                              store::MaterialTable::PurchaseOrder);
    }
    // Null until start_signed_in_app fills it in.
    BomModule* bom_ = nullptr;
};

TEST_P(BomRequirementFiguresPage, ApprovedFabricShowsItsBookingAndOneAutomaticOrder) {
    seed();
    // The data is seeded before the start because it is the first load that orders the shortage.
    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    // The figures get a wait of their own: a finished module load is not taken to mean that they
    // are already in the row.
    ASSERT_TRUE(test::wait_until([&] { return !record_text(shown_row(), "booking_required_qty").empty(); }, 20000));
    // 1000 garments x 1.2 = 1200, raised by 5 percent waste to 1260, shown with the item's unit.
    EXPECT_EQ(cell("booking_required_qty"), QStringLiteral("1260 M"));
    EXPECT_EQ(bom_->page()->table()->heading_text(QStringLiteral("booking_required_qty")), QStringLiteral("Booking Req."));
    EXPECT_EQ(cell("po_summary"), QStringLiteral("PO1001"));
    // The load ordered the booking shortage once, and the figures count it.
    auto made = orders();
    // Fatal on purpose, as the next lines index made[0].
    ASSERT_EQ(made.size(), 1u);
    // The middle part comes from the domain's own token function, so the expected number is not
    // tied to one fixed day. The suffix 001 marks the first order numbered under that token.
    EXPECT_EQ(made[0]["mpo_number"], "AUTO-MPO-" + domain::materials::material_today_token() + "-001");
    EXPECT_EQ(made[0]["ordered_qty"], "1260");
    EXPECT_EQ(cell("ordered_qty"), QStringLiteral("1260 M"));
    // The booking need of 1260 less the 1260 just ordered leaves 0. A figure worked out before the
    // order was counted would still show the whole shortage.
    EXPECT_EQ(cell("shortage_qty"), QStringLiteral("0 M"));

    // F5: no second order.
    bool reloaded = false;
    // The callback sets a flag that is polled below, so the order count is taken after the reload
    // has ended and not while it is still running.
    bom_->refresh_bom_module([&] { reloaded = true; });
    ASSERT_TRUE(test::wait_until([&] { return reloaded; }, 20000));
    // The reload finds the need covered by the first order; a second one here would mean that each
    // refresh buys the same fabric again.
    EXPECT_EQ(orders().size(), 1u);
    EXPECT_EQ(cell("ordered_qty"), QStringLiteral("1260 M"));

    // A receipt saved elsewhere: the figures follow without a reload of the items.
    data::materials::create_material_document_in_source(
        ctx(), domain::materials::MaterialKind::Receipt,
        Record{{"item_id", record_text(shown_row(), "item_id")}, {"style_code", "FG12"}, {"item_code", "FG12-MAT-001"},
               {"received_qty", "100"}, {"uom", "m"}, {"status", "approved"}});
    // The figures module is fetched on its own so that only the recount runs. A refresh through
    // bom_ would reload the items too and prove nothing about the recount.
    BomRequirementFigures* figures = app_->module<BomRequirementFigures>();
    ASSERT_NE(figures, nullptr);
    figures->refresh_requirement_figures();
    // The receipt was saved with unit "m" while the item uses "M"; the quantity still counts and
    // is shown in the item's unit.
    ASSERT_TRUE(test::wait_until([&] { return cell("received_qty") == QStringLiteral("100 M"); }, 20000));
    EXPECT_EQ(cell("on_hand_qty"), QStringLiteral("100 M"));
    // Recounting after a receipt must not order anything: the stored orders are still the one made
    // by the load.
    EXPECT_EQ(orders().size(), 1u);

    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    // Both languages and both sizes are gone through even when no pictures are wanted; only the
    // grabbing is skipped. The loop ends in Vietnamese, which the heading check after it relies
    // on.
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        bom_->translate();
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            app_->main_window()->resize(size);
            QApplication::processEvents();
            if (shots.isEmpty()) continue;
            // The figures stand right of the item's own columns: pictured as scrolled to.
            QScrollBar* across = bom_->page()->table()->horizontalScrollBar();
            // One picture at each end of the scroll range, so a full run writes 2 languages x 2
            // sizes x 2 ends = 8 files, told apart by the four parts of their names.
            for (int end : {across->minimum(), across->maximum()}) {
                across->setValue(end);
                // The scroll has to be painted before the grab, or the picture could still show
                // the earlier position.
                QApplication::processEvents();
                app_->main_window()->grab().save(QDir(shots).filePath(
                    QStringLiteral("bom_figures_%1_%2x%3_%4.png").arg(QLatin1String(language)).arg(size.width())
                        .arg(size.height()).arg(end == across->minimum() ? "left" : "right")));
            }
        }
    }
    // Still in Vietnamese from the last pass of the loop, so this shows that translate() reached
    // the table's headings.
    EXPECT_EQ(bom_->page()->table()->heading_text(QStringLiteral("shortage_qty")), QStringLiteral("Thieu"));
}

TEST_P(BomRequirementFiguresPage, AFailedReadOfTheSumsLeavesTheFiguresBlankAndSaysWhy) {
    seed();
    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    // The full figure is awaited first. Otherwise the blank checked later could simply be a figure
    // that had not arrived yet, and the automatic order might not have been made before the table
    // goes.
    ASSERT_TRUE(test::wait_until([&] { return cell("booking_required_qty") == QStringLiteral("1260 M"); }, 20000));
    // The sums cannot be read: the next load keeps its rows and shows no figures.
    store::with_transaction(db_path_, [](store::Connection& conn) { conn.execute("DROP TABLE material_receipts"); });
    bool reloaded = false;
    bom_->refresh_bom_module([&] { reloaded = true; });
    ASSERT_TRUE(test::wait_until([&] { return reloaded; }, 20000));
    // The item itself is still listed: losing the sums costs the figures, not the rows.
    EXPECT_EQ(bom_->page()->shown_count(), 1u);
    EXPECT_EQ(record_text(shown_row(), "booking_required_qty"), "");
    // Only the fixed beginning of the message is looked for, since the reason behind it is the
    // database's own wording. The full status text is printed if the check fails.
    EXPECT_NE(bom_->page()->status_label()->text().indexOf(QStringLiteral("Requirement figures unavailable: ")), -1)
        << bom_->page()->status_label()->text().toStdString();
    // With the sums unreadable the load must not take the ordered quantity for zero and order the
    // 1260 again.
    EXPECT_EQ(orders().size(), 1u);
}

// Imports as a new user meets them: the figures the list shows stay through
// an import and come back worked out for the stored items; a consumption sync
// after a bulk-trims import that could not write its tech pack says so.
TEST_P(BomRequirementFiguresPage, ImportsKeepTheFiguresAndAFailedSyncAfterBulkTrimsIsTold) {
    seed();
    // The style's booking lists the seeded fabric and the one the workbook brings.
    Record booked_both = figures_tech_pack("FG12", "FG12-MAT-001");
    // F-100 is booked before any such item exists, so its requirement can only appear once the
    // import has created the item. Index 0 is the booking version, the only one figures_tech_pack
    // makes.
    booked_both["consumption_versions"][0]["lines"].push_back(Json{{"bom_item_code", "F-100"}, {"consumption", "1.2"}});
    store::save_tech_pack_record(db_path_, booked_both);
    docs::Workbook fabric;
    docs::Sheet& f = fabric.add_sheet("Fabric");
    test::put_row(f, 1, {"Style", "Fabric", "Type of fabric", "Fabric code", "Fabrication", "Color", "Color pantone", "Cons"});
    // The sheet's own consumption is 1.3 while the booking line says 1.2. The test therefore
    // compares F-100's figure with the one taken after the first import rather than with a fixed
    // number.
    test::put_row(f, 2, {"FG12", "Jersey", "Main", "F-100", "Cotton", "Navy", "19-4052", 1.3});
    docs::write_xlsx(fabric, dir_.path() / "fabric.xlsx");
    docs::Workbook trims;
    docs::Sheet& t = trims.add_sheet("FG12");
    // The trims sheet carries a title in row 1, so its column headings stand in row 2 and the data
    // begins in row 3.
    test::put_row(t, 1, {"THE BALANCE SHEET"});
    test::put_row(t, 2, {"Item", "Style", "Description", "Unit", "Trim color"});
    test::put_row(t, 3, {"Button", "FG12", "4 hole", "pcs", "Navy"});
    docs::write_xlsx(trims, dir_.path() / "trims.xlsx");

    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    ASSERT_TRUE(test::wait_until([&] { return cell("booking_required_qty") == QStringLiteral("1260 M"); }, 20000));
    std::vector<std::tuple<QString, QString, bool>> boxes;
    // Replaces the message box with a recorder, so no dialog waits for a click and title, text and
    // warning flag can be checked afterwards.
    bom_->show_message = [&](const QString& title, const QString& text, bool warning) { boxes.emplace_back(title, text, warning); };
    // Runs one import from start to end: the file chooser is replaced by a fixed path, the import
    // is started, and the wait lasts until it no longer runs. Each import has to report in exactly
    // one box, neither silently nor twice.
    auto run_import = [&](BomImportKind kind, const char* file) {
        bom_->choose_import_path = [this, file](BomImportKind, bool) {
            return QString::fromStdString((dir_.path() / file).string());
        };
        const std::size_t before = boxes.size();
        bom_->import_single_file(kind);
        EXPECT_TRUE(test::wait_until([&] { return !bom_->import_running(); }, 30000));
        EXPECT_EQ(boxes.size(), before + 1);
    };
    // Reads a figure from the item store's records, for any item code, whereas cell() reads the
    // seeded fabric from the table. A missing item gives "(none)", which cannot be confused with a
    // blank figure.
    auto figure = [&](const char* code, const char* column) {
        for (const auto& row : app_->records<data::bom::BomItemStore>().copies())
            if (record_text(row, "item_code") == code) return record_text(row, column);
        return std::string("(none)");
    };

    // The new fabric's figures are worked out by the time the import reports; the
    // fabric shown before keeps its own; the same workbook again changes neither.
    run_import(BomImportKind::BulkFabric, "fabric.xlsx");
    // Read right after the import's report with no further wait, so the figures must already be in
    // the store by then. The order number checked below also proves that the row exists, as
    // "(none)" would pass the test for a non-empty value.
    const std::string booked = figure("F-100", "booking_required_qty");
    EXPECT_FALSE(booked.empty());
    EXPECT_EQ(figure("F-100", "po_summary"), "PO1001");
    EXPECT_EQ(cell("booking_required_qty"), QStringLiteral("1260 M"));
    // The second run meets F-100 as an existing item. Its figures must survive being updated, just
    // as they came with its creation.
    run_import(BomImportKind::BulkFabric, "fabric.xlsx");
    EXPECT_EQ(figure("F-100", "booking_required_qty"), booked);
    EXPECT_EQ(figure("F-100", "po_summary"), "PO1001");
    EXPECT_EQ(cell("booking_required_qty"), QStringLiteral("1260 M"));
    // The repeated import must end as a plain report; its text is printed if it was a warning
    // after all.
    EXPECT_FALSE(std::get<2>(boxes.back())) << std::get<1>(boxes.back()).toStdString();

    // A line of the tech pack whose item is gone must go, but the tech packs take no writes now.
    Record record = *store::get_tech_pack_record(db_path_, "FG12");
    // Adds a booking line for GONE-1, a code no item has. That gives the sync after the trims
    // import something to remove, and so a reason to write the tech pack.
    for (auto& version : record["consumption_versions"])
        if (version.value("version_type", "") == "booking")
            version["lines"].push_back(Json{{"line_id", "gone1"}, {"bom_item_code", "GONE-1"}, {"consumption", "2"}});
    // Saved before the triggers exist, since they would refuse this write as well.
    store::save_tech_pack_record(db_path_, record);
    // From here on the database itself rejects every insert, update and delete on
    // tech_pack_records, while reads and the BOM items are unaffected. The trims can thus be
    // imported and only the sync fails.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        // PostgreSQL triggers call a function, and a single trigger can cover all three events.
        // The function body is a quoted string, hence the doubled quotes around the message.
        if (conn.is_postgres()) {
            conn.execute("CREATE FUNCTION tech_packs_locked() RETURNS trigger LANGUAGE plpgsql AS "
                         "'BEGIN RAISE EXCEPTION ''tech packs are locked''; END'");
            conn.execute("CREATE TRIGGER tech_packs_locked BEFORE INSERT OR UPDATE OR DELETE ON tech_pack_records "
                         "FOR EACH ROW EXECUTE FUNCTION tech_packs_locked()");
        } else {
            // An SQLite trigger takes just one event, so three are created, each with its event in
            // the name. RAISE(ABORT) undoes the statement and passes the message on as its error.
            for (const char* event : {"INSERT", "UPDATE", "DELETE"})
                conn.execute(std::string("CREATE TRIGGER tech_packs_locked_") + event + " BEFORE " + event +
                             " ON tech_pack_records BEGIN SELECT RAISE(ABORT, 'tech packs are locked'); END");
        }
    });
    run_import(BomImportKind::BulkTrims, "trims.xlsx");
    shoot(QStringLiteral("bom_after_trims_sync_failed"), std::get<0>(boxes.back()), std::get<1>(boxes.back()));
    // These names refer into the last element of boxes, so no further import may add to the vector
    // while they are in use.
    const auto& [title, text, warning] = boxes.back();
    EXPECT_EQ(title, app_->t("warning_title"));
    EXPECT_TRUE(warning);
    // The one button counts as imported although the sync failed, and the issue names the step and
    // the style. The comparison stops after "FG12: " because the rest is the error's own text.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Imported 1 checking Bulk Trims BOM item(s) from 1 file(s).\n\nIssues:\n"
                                               "Bulk Trims post-import sync: FG12: ")))
        << text.toStdString();
    // A failed sync must not cost the list its figures: both fabrics keep what they showed before
    // the trims came.
    EXPECT_EQ(cell("booking_required_qty"), QStringLiteral("1260 M"));
    EXPECT_EQ(figure("F-100", "booking_required_qty"), booked);
}

// Quick Status reads the list again when it is done: an item another user
// set back meanwhile is named among the failures, and the list shows it as stored.
TEST_P(BomRequirementFiguresPage, QuickStatusTellsOfAnItemAnotherUserChangedMeanwhile) {
    seed();
    ASSERT_TRUE(store::save_bom_item(db_path_, Json{{"item_code", "FG12-TRM-002"}, {"item_name", "Button"},
                                                    {"item_type", "Trim"}, {"bom_version", "V1"}, {"style_code", "FG12"},
                                                    {"status", "draft"}}).has_value());
    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    // A reference to the live store, so the later reads through it see the rows as they are after
    // the update.
    auto& items = app_->records<data::bom::BomItemStore>();
    std::string trim_id;
    for (const auto& row : items.copies())
        if (record_text(row, "item_code") == "FG12-TRM-002") trim_id = record_text(row, "item_id");
    // The subscriber below recognises the trim by this id; without one it could not tell when to
    // step in.
    ASSERT_FALSE(trim_id.empty());
    // Both items are ticked, the approved fabric and the draft trim, so that one succeeds and one
    // fails within the same command.
    for (const auto& row : items.copies()) bom_->page()->set_ticked(record_text(row, "item_id"), true);
    std::vector<std::tuple<QString, QString, bool>> boxes;
    bom_->show_message = [&](const QString& title, const QString& text, bool warning) { boxes.emplace_back(title, text, warning); };
    bom_->choose_status = [](int) { return std::string("checking"); };
    // Once the page took the saved rows, another user sets the trim back to draft,
    // before the list is read again.
    bool changed = false;
    // Plays the other user. It acts on the first change that touches the trim, which is when the
    // page takes over the saved status.
    auto note = items.subscribe([&](const data::RecordChange& change, const data::Snapshot&) {
        if (changed || std::find(change.changed.begin(), change.changed.end(), trim_id) == change.changed.end()) return;
        // Set before the save and the refresh, because the refresh can announce the trim again and
        // would otherwise start the whole step anew.
        changed = true;
        for (auto item : store::list_bom_items(db_path_))
            if (record_text(item, "item_id") == trim_id) {
                // The record is read from the database and only its status altered, so the other
                // fields are stored back as they were.
                item["status"] = "draft";
                store::save_bom_item(db_path_, item);
            }
        bom_->refresh_bom_module();
    });
    bom_->quick_update_bom_status();
    ASSERT_TRUE(test::wait_until([&] { return !bom_->quick_status_running(); }, 30000));
    // Makes sure that the other user's change really happened; without it the expected box would
    // have no cause.
    ASSERT_TRUE(changed);
    ASSERT_EQ(boxes.size(), 1u);
    shoot(QStringLiteral("bom_quick_status_changed_meanwhile"), std::get<0>(boxes[0]), std::get<1>(boxes[0]));
    const auto& [title, text, warning] = boxes[0];
    EXPECT_EQ(title, app_->t("quick_bom_status_title"));
    EXPECT_TRUE(warning);
    // Only the trim is counted: it was saved as checking but read back as draft. The fabric took
    // the new status and goes unmentioned.
    EXPECT_EQ(text, QStringLiteral("Could not update 1 BOM item(s).\n\n1 BOM item(s) did not show the new status after refresh."));
    std::map<std::string, std::string> statuses;
    for (const auto& row : items.copies()) statuses[record_text(row, "item_code")] = record_text(row, "status");
    EXPECT_EQ(statuses["FG12-TRM-002"], "draft");
    // A code missing from the map would yield an empty string here, so these checks also fail if
    // an item vanished from the list.
    EXPECT_EQ(statuses["FG12-MAT-001"], "checking");
}

// A command that did nothing says so under its own title, not under an import's.
TEST_P(BomRequirementFiguresPage, BoxesOfCommandsThatDidNothingAreTitledByTheirCommand) {
    // An empty list: nothing is selected.
    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    // The precondition of the whole test: with no rows, edit, copy and delete have nothing to work
    // on.
    ASSERT_EQ(bom_->page()->shown_count(), 0u);
    bom_->confirm_delete = [](const QString&) { return false; };
    std::vector<QString> titles;
    bom_->show_message = [&](const QString& title, const QString&, bool) { titles.push_back(title); };
    // An empty optional stands for a user who picks no style, so the generate command ends without
    // doing anything.
    bom_->choose_style = [](const std::vector<std::string>&) { return std::optional<std::string>(); };
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        // Emptied for each language, since the comparison below expects exactly the boxes of one
        // pass.
        titles.clear();
        bom_->edit_selected_bom_item();
        bom_->copy_selected_bom_item();
        bom_->delete_selected_bom_item();
        bom_->generate_bom_from_tech_pack();
        // Comparing whole vectors checks the order and the number as well: one box for each
        // command, in the order they were called, titled in the current language.
        EXPECT_EQ(titles, (std::vector<QString>{app_->t("bom_item_window_edit_title"), app_->t("bom_item_window_copy_title"),
                                                app_->t("bom_delete_title"), app_->t("bom_generate_title")}))
            << language;
        for (const QString& title : titles) EXPECT_NE(title, app_->t("warning_title")) << language;
    }
    // The loop leaves the texts in Vietnamese, and the literal below is the English title.
    app_->texts().set_current_language("en");
    EXPECT_EQ(app_->t("bom_delete_title"), QStringLiteral("Delete BOM Item"));
}

// A delete whose reload fails lists the load's own failure under its title.
TEST_P(BomRequirementFiguresPage, ADeleteWhoseReloadFailsSaysWhyUnderItsTitle) {
    seed();
    ASSERT_TRUE(store::save_bom_item(db_path_, Json{{"item_code", "FG12-TRM-002"}, {"item_name", "Button"},
                                                    {"bom_version", "V1"}, {"style_code", "FG12"}}).has_value());
    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    auto& items = app_->records<data::bom::BomItemStore>();
    std::string trim_id;
    for (const auto& row : items.copies())
        if (record_text(row, "item_code") == "FG12-TRM-002") trim_id = record_text(row, "item_id");
    ASSERT_FALSE(trim_id.empty());
    // Only the trim is ticked, so the delete concerns one item and the status text can name it.
    bom_->page()->set_ticked(trim_id, true);
    std::vector<std::tuple<QString, QString, bool>> boxes;
    bom_->show_message = [&](const QString& title, const QString& text, bool warning) { boxes.emplace_back(title, text, warning); };
    bom_->confirm_delete = [](const QString&) { return true; };
    // Once the item left the page, the items cannot be read any more.
    bool broken = false;
    // Waits for the change that reports a removed item, which places the failure after the delete
    // has succeeded and before its reload.
    auto note = items.subscribe([&](const data::RecordChange& change, const data::Snapshot&) {
        if (broken || change.removed.empty()) return;
        // The guard keeps a later removal from renaming a table that is no longer there under its
        // old name.
        broken = true;
        // Renaming makes reads of bom_items fail yet keeps the rows, so the table can be put back
        // at the end.
        store::with_transaction(db_path_, [](store::Connection& conn) { conn.execute("ALTER TABLE bom_items RENAME TO bom_items_away"); });
        bom_->refresh_bom_module();
    });
    bom_->delete_selected_bom_item();
    // Both conditions are needed: the command has to be over, and its box must have been recorded
    // before boxes.back() is read.
    ASSERT_TRUE(test::wait_until([&] { return !bom_->delete_running() && !boxes.empty(); }, 30000));
    ASSERT_TRUE(broken);
    const auto& [title, text, warning] = boxes.back();
    EXPECT_EQ(title, QStringLiteral("Delete BOM Item"));
    // The text is nested: the delete's summary line, the step that failed, then the load's own
    // warning. What follows is the database's wording and is left open.
    EXPECT_TRUE(text.startsWith(QStringLiteral("BOM delete finished with issues:\nRefresh BOM: BOM load warning: ")))
        << text.toStdString();
    // The status bar still reports the deletion, because the item is gone even though the list
    // could not be read again. The name shown is item_name, not the code.
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Deleted BOM item Button."));
    store::with_transaction(db_path_, [](store::Connection& conn) { conn.execute("ALTER TABLE bom_items_away RENAME TO bom_items"); });
}

// The BOM item store reads the items, tech packs, editors, demand and sums side by
// side on the runner's pool: its rows are those of the same reads one after another.
TEST_P(BomRequirementFiguresPage, TheStoresReadsSideBySideGiveTheRowsOfReadsInTurn) {
    seed();
    app_ = test::start_signed_in_app(token_, bom_, "admin", QSize(1240, 760));
    // The load has to be over first, as it makes the automatic order; an order arriving between
    // the two reads would make them differ.
    ASSERT_TRUE(test::wait_for_module_load(*app_, "bom", 20000));
    data::bom::BomCodeLibraries codes(ctx());
    // With no pool given the reads run one after another, and this result is the yardstick for the
    // second call.
    const std::vector<Record> in_turn = data::bom::read_bom_item_rows(ctx(), codes);
    TaskRunner pool(4);
    const std::vector<Record> side_by_side = data::bom::read_bom_item_rows(ctx(), codes, &pool);
    ASSERT_EQ(in_turn.size(), 1u);
    // Compares the complete records and their sequence, not just the figures, so a mix-up between
    // the parallel reads would show in any field.
    EXPECT_EQ(side_by_side, in_turn);
    EXPECT_EQ(record_text(in_turn[0], "booking_required_qty"), "1260 M");
    EXPECT_EQ(record_text(in_turn[0], "ordered_qty"), "1260 M");
    // Reading the rows directly must not order anything: two more reads leave the single order of
    // the load.
    EXPECT_EQ(orders().size(), 1u);
}

// TEST_P bodies run only for the parameters an instantiation supplies, so without this line none
// of the tests above would be carried out.
MORAVEL_STORE_TEST_SUITE(BomRequirementFiguresPage);
