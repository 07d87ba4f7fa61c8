// The AQL reference dialog with its real widgets: both tables come from the
// sampling tables the plans are worked out with, and a cell that shows
// another letter's numbers says whose plan applies.
#include "domain/quality/records.h"
#include "domain/quality/sampling.h"
#include "gui/kit/layout_checks.h"
#include "gui/quality/aql_reference_dialog.h"
#include "gui/quality/defect_library_dialog.h"
#include "gui/quality/quality_dialog_app.h"

#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;

namespace {

QStringList row_texts(QTableWidget* table, int row) {
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) texts << table->item(row, column)->text();
    return texts;
}

}  // namespace

class AqlReference : public test::SignedInServerTest {};

TEST_P(AqlReference, TheTablesAreTheSamplingTables) {
    app_ = test::start_shell_app(token_);
    QPointer<AqlReferenceDialog> dialog = open_qa_aql_table(*app_);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ANSI/ASQ Z1.4-2008 AQL table"));
    EXPECT_EQ(dialog->tabs()->count(), 2);
    EXPECT_EQ(dialog->tabs()->tabText(0), QStringLiteral("Sample size code letters"));
    EXPECT_EQ(dialog->tabs()->tabText(1), QStringLiteral("Normal single sampling"));

    QTableWidget* letters = dialog->code_letter_table();
    ASSERT_EQ(letters->rowCount(), 15);
    ASSERT_EQ(letters->columnCount(), 8);
    EXPECT_EQ(letters->horizontalHeaderItem(1)->text(), QStringLiteral("General I"));
    EXPECT_EQ(letters->horizontalHeaderItem(7)->text(), QStringLiteral("S4"));
    struct LetterRow {
        int row;
        QStringList texts;
    } letter_rows[] = {
        {0, {"2 to 8", "A", "A", "B", "A", "A", "A", "A"}},
        {10, {"3,201 to 10,000", "J", "L", "M", "C", "D", "F", "G"}},
        {14, {"500,001 and over", "N", "Q", "R", "D", "E", "H", "K"}},
    };
    for (const auto& r : letter_rows) EXPECT_EQ(row_texts(letters, r.row), r.texts) << r.row;

    QTableWidget* plans = dialog->sampling_plan_table();
    ASSERT_EQ(plans->rowCount(), 16);
    ASSERT_EQ(plans->columnCount(), 24);
    EXPECT_EQ(plans->horizontalHeaderItem(2)->text(), QStringLiteral("0.065 Ac"));
    EXPECT_EQ(plans->horizontalHeaderItem(3)->text(), QStringLiteral("0.065 Re"));
    EXPECT_EQ(plans->horizontalHeaderItem(2)->data(Qt::UserRole).toString(), QStringLiteral("aql_0_065_ac"));
    EXPECT_EQ(plans->horizontalHeaderItem(23)->text(), QStringLiteral("6.5 Re"));

    // Every row: the letter, its own sample size, and each AQL's numbers as
    // the plan of that letter and AQL gives them; shaded where the plan is
    // another letter's, with a tooltip naming it and its sample size.
    int arrows = 0;
    for (int row = 0; row < 16; ++row) {
        const std::string letter(1, quality::_CODE_ORDER[static_cast<std::size_t>(row)]);
        EXPECT_EQ(plans->item(row, 0)->text().toStdString(), letter);
        EXPECT_EQ(plans->item(row, 1)->text().toInt(), quality::_SAMPLE_SIZE(letter[0]));
        for (int at = 0; at < 11; ++at) {
            const char* aql = quality::QA_AQL_VALUES[static_cast<std::size_t>(at)];
            const Record plan = quality::qa_sampling_plan_for_code(letter, aql);
            QTableWidgetItem* accept = plans->item(row, 2 + 2 * at);
            QTableWidgetItem* reject = plans->item(row, 3 + 2 * at);
            EXPECT_EQ(accept->text().toInt(), plan["accept"].get<int>()) << letter << " " << aql;
            EXPECT_EQ(reject->text().toInt(), plan["reject"].get<int>()) << letter << " " << aql;
            const bool arrow = plan["effective_code_letter"] != letter;
            arrows += arrow;
            EXPECT_EQ(accept->toolTip().isEmpty(), !arrow) << letter << " " << aql;
            EXPECT_EQ(accept->background().style() != Qt::NoBrush, arrow) << letter << " " << aql;
            EXPECT_EQ(reject->toolTip(), accept->toolTip());
        }
    }
    EXPECT_GT(arrows, 0);

    // Row A under 0.065: letter L's numbers beside A's own sample size 2.
    EXPECT_EQ(row_texts(plans, 0).mid(0, 4), (QStringList{"A", "2", "0", "1"}));
    // G under 0.65 (the sixth AQL): 32 pieces on the row, the plan of F with 20.
    const int g = 6;
    EXPECT_EQ(plans->item(g, 0)->text(), QStringLiteral("G"));
    EXPECT_EQ(plans->item(g, 1)->text(), QStringLiteral("32"));
    EXPECT_EQ(plans->item(g, 2 + 2 * 5)->text(), QStringLiteral("0"));
    EXPECT_EQ(plans->item(g, 3 + 2 * 5)->text(), QStringLiteral("1"));
    EXPECT_EQ(plans->item(g, 2 + 2 * 5)->toolTip(),
              QStringLiteral("Letter G has no plan at AQL 0.65: the plan of letter F applies, sample size 20."));

    // At its smallest size the header and the tabs keep their places.
    dialog->resize(dialog->minimumSize());
    EXPECT_EQ(dialog->size(), QSize(980, 620));
    test::settle_layouts();
    const std::vector<std::string> faults = test::layout_faults(dialog);
    EXPECT_TRUE(faults.empty()) << faults.front();

    // Each call a window of its own; closing one leaves the other.
    QPointer<AqlReferenceDialog> second = open_qa_aql_table(*app_);
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), dialog.data());
    dialog->close();
    ASSERT_TRUE(test::wait_until([&] { return !dialog; }, 5000));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
}

// Both dialogs as a user sees them, in English and Vietnamese, on a small
// and a large screen: each fits over the main window.
TEST_P(AqlReference, BothDialogsFitInBothLanguagesAndSizes) {
    for (const char* language : {"en", "vi"}) {
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            app_.reset();
            app_ = test::start_shell_app(token_, "admin", size);
            app_->main_window()->on_language_changed(language);
            QApplication::processEvents();
            const QString suffix = QStringLiteral("_%1_%2").arg(QString::fromLatin1(language)).arg(size.width());

            QPointer<DefectLibraryDialog> library = open_qa_defect_code_library(*app_);
            ASSERT_TRUE(test::wait_until([&] { return library && library->loaded(); }, 20000));
            library->select_code("WMS-015");
            QWidget* window = app_->main_window();
            const QRect area = window->frameGeometry();
            EXPECT_TRUE(area.contains(library->frameGeometry())) << suffix.toStdString();
            EXPECT_EQ(library->windowTitle(), app_->t("qa_defect_code_title"));
            test::shoot_over_main_window(window, library, QStringLiteral("defect_library") + suffix);
            library->close();

            QPointer<AqlReferenceDialog> aql = open_qa_aql_table(*app_);
            ASSERT_TRUE(aql);
            EXPECT_TRUE(area.contains(aql->frameGeometry())) << suffix.toStdString();
            EXPECT_EQ(aql->tabs()->tabText(0), app_->t("qa_aql_code_letters_tab"));
            test::shoot_over_main_window(window, aql, QStringLiteral("aql_letters") + suffix);
            aql->tabs()->setCurrentIndex(1);
            aql->sampling_plan_table()->setCurrentCell(6, 12);
            test::shoot_over_main_window(window, aql, QStringLiteral("aql_plans") + suffix);
            aql->close();
        }
    }
}

MORAVEL_STORE_TEST_SUITE(AqlReference);
