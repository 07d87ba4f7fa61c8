#pragma once
// The AQL reference dialog: the sample-size code letters by lot size and
// level, and the numbers of normal single sampling by letter and AQL, both
// filled from the sampling tables the plans are worked out with.
#include <QDialog>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class AqlReferenceDialog : public QDialog {
    Q_OBJECT
public:
    AqlReferenceDialog(MoravelApp& app, QWidget* parent);

    QTabWidget* tabs() const { return tabs_; }
    QTableWidget* code_letter_table() const { return letters_; }
    QTableWidget* sampling_plan_table() const { return plans_; }

private:
    void fill_code_letters();
    void fill_sampling_plans();

    MoravelApp& app_;
    QLabel* header_;
    QPushButton* close_;
    QTabWidget* tabs_;
    QTableWidget* letters_;
    QTableWidget* plans_;
};

// A lot-size range as the code-letter table shows it: "3,201 to 10,000", "500,001 and over".
QString aql_lot_size_text(const MoravelApp& app, long long smallest, long long largest);

// Opens a new, non-modal AQL reference dialog over the main window and returns it.
AqlReferenceDialog* open_qa_aql_table(MoravelApp& app);

}  // namespace moravel::gui
