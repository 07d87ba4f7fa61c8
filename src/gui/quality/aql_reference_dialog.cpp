/*
 * Shows two read-only tables in a window that does not block the application: code letters by lot
 * size, and accept and reject numbers by code letter and AQL. The constructor makes both empty
 * tables with their column counts fixed, then the two fill methods set headings, widths and rows
 * from the sampling tables in the quality domain. Where a letter has no plan of its own for an
 * AQL, the cells are tinted and a tooltip names the letter used. The dialog deletes itself when
 * closed, so a pointer from open_qa_aql_table is good only until then.
 */
#include "gui/quality/aql_reference_dialog.h"

#include "domain/quality/records.h"
#include "domain/quality/sampling.h"
#include "gui/quality/dialog_placement.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <string>

namespace moravel::gui {

namespace {

namespace quality = moravel::quality;

// The open last lot range ends at or beyond this.
constexpr long long OPEN_LOT_BOUND = 1'000'000'000'000'000'000LL;
// Cells whose numbers are those of another letter's plan.
const QColor ARROW_CELL_COLOUR(0xfd, 0xf0, 0xd5);

// A comma goes before a digit when the digits left, itself included, are a multiple of three. For
// 10000 that happens at index 2, with three left, giving "10,000"; the test for i > 0 keeps 500000
// from starting with a comma. The value must not be negative, since a minus sign would be counted
// as a digit.
std::string with_thousands(long long value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// The column count is fixed here and the rows come later from the fill methods. Sections stay
// interactive and the last one is not stretched, so the widths set there hold until the user drags
// them.
QTableWidget* reference_table(QWidget* parent, int columns) {
    auto* table = new QTableWidget(0, columns, parent);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    return table;
}

// The item has no owner until setItem gives it to a table.
QTableWidgetItem* centred(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// "0.065" -> "aql_0_065"
QString aql_key(const char* aql) { return QStringLiteral("aql_") + QString::fromLatin1(aql).replace(QLatin1Char('.'), QLatin1Char('_')); }

}  // namespace

QString aql_lot_size_text(const MoravelApp& app, long long smallest, long long largest) {
    // The upper bound of the open range is only a marker, so it is tested first and never printed.
    if (largest >= OPEN_LOT_BOUND) return app.t("qa_aql_lot_and_over", {{"from", with_thousands(smallest)}});
    return app.t("qa_aql_lot_range", {{"from", with_thousands(smallest)}, {"to", with_thousands(largest)}});
}

AqlReferenceDialog::AqlReferenceDialog(MoravelApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("qa_aql_table"));
    setModal(false);
    // Closing destroys the dialog, through the button as well as the title bar.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(app_.t("qa_aql_table_title"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    header_ = new QLabel(app_.t("qa_aql_table_title"), this);
    QFont title_font = header_->font();
    title_font.setPointSize(title_font.pointSize() + 3);
    title_font.setBold(true);
    header_->setFont(title_font);
    close_ = new QPushButton(app_.t("close"), this);
    header->addWidget(header_);
    header->addStretch(1);
    header->addWidget(close_);
    layout->addLayout(header);

    tabs_ = new QTabWidget(this);
    // One lot-size column and seven inspection levels; the loops in fill_code_letters count on the
    // same numbers.
    letters_ = reference_table(tabs_, 8);
    letters_->setObjectName(QStringLiteral("qa_aql_code_letters"));
    // Letter and sample size, then an Ac and Re pair for each AQL. The pair of the value at index
    // i stands in columns 2 + 2i and 3 + 2i, so index 2 has columns 6 and 7.
    plans_ = reference_table(tabs_, 2 + 2 * static_cast<int>(quality::QA_AQL_VALUES.size()));
    plans_->setObjectName(QStringLiteral("qa_aql_sampling_plans"));
    tabs_->addTab(letters_, app_.t("qa_aql_code_letters_tab"));
    tabs_->addTab(plans_, app_.t("qa_aql_sampling_plan_tab"));
    layout->addWidget(tabs_, 1);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);

    // Both need their table to exist with its columns, so they come after the tabs are built.
    fill_code_letters();
    fill_sampling_plans();
    setMinimumSize(980, 620);
}

void AqlReferenceDialog::fill_code_letters() {
    QStringList headings{app_.t("qa_aql_lot_size")};
    for (const char* level : quality::QA_INSPECTION_LEVELS) headings << QString::fromLatin1(level);
    letters_->setHorizontalHeaderLabels(headings);
    letters_->horizontalHeader()->setMinimumSectionSize(80);
    letters_->setColumnWidth(0, 170);
    for (int column = 1; column < 8; ++column) letters_->setColumnWidth(column, 130);
    const auto& rows = quality::_LOT_CODE_ROWS();
    letters_->setRowCount(static_cast<int>(rows.size()));
    for (int at = 0; at < static_cast<int>(rows.size()); ++at) {
        const auto& row = rows[static_cast<std::size_t>(at)];
        letters_->setItem(at, 0, centred(aql_lot_size_text(app_, row.smallest, row.largest)));
        // The letter at index n goes under the heading of level n, so a row's letters must follow
        // the order of QA_INSPECTION_LEVELS.
        for (int level = 0; level < 7; ++level)
            letters_->setItem(at, level + 1, centred(QString(QLatin1Char(row.letters[static_cast<std::size_t>(level)]))));
    }
}

void AqlReferenceDialog::fill_sampling_plans() {
    QStringList headings{app_.t("qa_code_letter"), app_.t("qa_sample_size")};
    for (const char* aql : quality::QA_AQL_VALUES)
        headings << QString::fromLatin1(aql) + QStringLiteral(" Ac") << QString::fromLatin1(aql) + QStringLiteral(" Re");
    plans_->setHorizontalHeaderLabels(headings);
    plans_->horizontalHeader()->setMinimumSectionSize(68);
    plans_->setColumnWidth(0, 95);
    plans_->setColumnWidth(1, 105);
    for (int at = 0; at < static_cast<int>(quality::QA_AQL_VALUES.size()); ++at) {
        const QString key = aql_key(quality::QA_AQL_VALUES[static_cast<std::size_t>(at)]);
        // The header items exist only because the labels were set above; before that
        // horizontalHeaderItem returns null. The key stored here, such as "aql_0_065_ac",
        // identifies the column without depending on its heading.
        plans_->horizontalHeaderItem(2 + 2 * at)->setData(Qt::UserRole, key + QStringLiteral("_ac"));
        plans_->horizontalHeaderItem(3 + 2 * at)->setData(Qt::UserRole, key + QStringLiteral("_re"));
        plans_->setColumnWidth(2 + 2 * at, 82);
        plans_->setColumnWidth(3 + 2 * at, 82);
    }
    const std::string_view letters = quality::_CODE_ORDER;
    plans_->setRowCount(static_cast<int>(letters.size()));
    for (int at = 0; at < static_cast<int>(letters.size()); ++at) {
        const char letter = letters[static_cast<std::size_t>(at)];
        const std::string letter_text(1, letter);
        plans_->setItem(at, 0, centred(qs(letter_text)));
        // The letter's own sample size, also in rows where some cells borrow another letter's
        // plan; the tooltip of such a cell gives the size that goes with it.
        plans_->setItem(at, 1, centred(QString::number(quality::_SAMPLE_SIZE(letter))));
        for (int column = 0; column < static_cast<int>(quality::QA_AQL_VALUES.size()); ++column) {
            const char* aql = quality::QA_AQL_VALUES[static_cast<std::size_t>(column)];
            // Looked up for each pair of cells, because one letter can have its own plan at one
            // AQL and borrow at another.
            const Record plan = quality::qa_sampling_plan_for_code(letter_text, aql);
            auto* accept = centred(QString::number(plan["accept"].get<int>()));
            auto* reject = centred(QString::number(plan["reject"].get<int>()));
            const std::string used = plan["effective_code_letter"].get<std::string>();
            if (used != letter_text) {
                // The standard's arrow: the plan is another letter's, with its own sample size.
                const QString tip = app_.t("qa_aql_arrow_tip", {{"letter", letter_text},
                                                                {"aql", std::string(aql)},
                                                                {"used", used},
                                                                {"size", plan["sample_size"]}});
                // Accept and reject belong to the same borrowed plan, so both are marked.
                for (QTableWidgetItem* item : {accept, reject}) {
                    item->setBackground(QBrush(ARROW_CELL_COLOUR));
                    item->setToolTip(tip);
                }
            }
            plans_->setItem(at, 2 + 2 * column, accept);
            plans_->setItem(at, 3 + 2 * column, reject);
        }
    }
}

AqlReferenceDialog* open_qa_aql_table(MoravelApp& app) {
    // Each call makes another dialog, owned by the main window. It is placed before it is shown so
    // that it does not appear elsewhere first.
    auto* dialog = new AqlReferenceDialog(app, app.main_window());
    place_quality_dialog(app, dialog, 1380, 780);
    dialog->show();
    return dialog;
}

}  // namespace moravel::gui
