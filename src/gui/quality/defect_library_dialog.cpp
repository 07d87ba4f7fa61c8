/*
 * Shows the stored defect codes in a searchable table, lets the user edit them through a form, and
 * sends the differences back. Three lists carry the state: the rows as last stored, the working
 * rows with unsaved edits, and the set of codes touched since the last save went out. An edit
 * changes the working rows, records the code as touched and redraws; the source model follows the
 * working rows and a filter model passes the matching ones to the view. Reads and saves run on the
 * app's runner with a data snapshot, and their outcome is merged into the dialog's lists
 * afterwards. Saving needs a finished first read, and a read and a save exclude each other.
 */
#include "gui/quality/defect_library_dialog.h"

#include "core/record_edits.h"
#include "core/text.h"
#include "data/quality/inspection_source.h"
#include "domain/quality/defect_changes.h"
#include "domain/quality/defects.h"
#include "gui/quality/dialog_placement.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace moravel::gui {

namespace {

namespace quality = moravel::quality;

// A read or a save of the library, as it lands on the user-interface thread.
struct LibraryOutcome {
    // Filled by a read; a save leaves it empty and answers through the next field.
    std::vector<Record> rows;
    data::quality::DefectCodesStored stored;  // of a save
    std::string error;  // empty: it worked
    // Filled only together with an error, when the failure carries edit conflicts. An error with
    // this list empty is some other failure and is shown as a plain warning.
    std::vector<EditConflict> conflicts;
};

// The order here is the column order of the table: widths, headings and prepared texts are matched
// to it by position. The count of six is also written out as a literal in both models, so a new
// column has to be added there too.
constexpr const char* DEFECT_COLUMNS[] = {"category", "defect_code", "defect_name", "defect_name_vi", "description",
                                          "description_vi"};
constexpr int DEFECT_COLUMN_WIDTHS[] = {95, 115, 190, 190, 380, 380};

// Codes are compared in this trimmed form, so a stored code with blanks around it still matches
// the same code typed without them.
std::string defect_field(const Record& row, const char* key) { return record_trimmed(row, key); }

// Builds display text only; the bare code is kept beside it as the item's data, and that is what
// the dialog reads back.
QString category_label(std::size_t index) {
    const auto& [code, label] = quality::QA_DEFECT_CATEGORIES[index];
    return QString::fromUtf8(code) + QStringLiteral(" - ") + QString::fromUtf8(label);
}

// The match is exact in case, which is why a category taken from the placeholder is put in upper
// case before it is asked about here.
bool is_category(const std::string& code) {
    return std::any_of(quality::QA_DEFECT_CATEGORIES.begin(), quality::QA_DEFECT_CATEGORIES.end(),
                       [&](const auto& entry) { return code == entry.first; });
}

// Scales with the widget's font instead of fixing pixels: 20 characters means the width of twenty
// letters M, so ordinary text of that length fits.
int text_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('M')) * characters;
}

}  // namespace

// The working list as the table shows it, with each row's six fields folded
// once (case and marks), so that a keystroke only compares texts.
class DefectCodeModel : public QAbstractTableModel {
public:
    explicit DefectCodeModel(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        // The texts were trimmed and converted when the row was taken in, so painting a cell is a
        // lookup.
        if (role == Qt::DisplayRole) return texts_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Until the headings are set the list is empty, and the base class answers with its
        // default section numbers.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headings_.size())
            return headings_[section];
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    void set_headings(const QStringList& headings) {
        headings_ = headings;
        emit headerDataChanged(Qt::Horizontal, 0, 5);
    }

    // Unchecked: the row has to be a valid source row, not a row number of the filtered view.
    const std::string& code(int row) const { return codes_[static_cast<std::size_t>(row)]; }
    // The codes of the rows held, in order (trimmed).
    const std::vector<std::string>& codes() const { return codes_; }
    const std::string& folded(int row) const { return folded_[static_cast<std::size_t>(row)]; }
    // A linear search that returns the first match, or -1. The -1 may go straight into index(),
    // which then gives an invalid index, and callers here rely on that to select nothing.
    int row_of(const std::string& code) const {
        auto found = std::find(codes_.begin(), codes_.end(), code);
        return found == codes_.end() ? -1 : static_cast<int>(found - codes_.begin());
    }

    // Follows `rows` with as little as it can: the rows that changed, rows
    // added at the end, one row taken out; anything else starts over. With
    // `changed`, the rows of other codes are known to be the ones held.
    void follow(const std::vector<Record>& rows, const std::set<std::string>* changed = nullptr) {
        // Counts how many rows from the top still carry the held code in the same place; the count
        // decides between updating in place, taking one row out and starting over. With A, B, C
        // held and A, C given, it stops at 1.
        const std::size_t old_size = rows_.size();
        std::size_t same = 0;  // leading rows whose codes match
        // A stored code equal to the held one is compared as it is, without a trimmed copy of each.
        auto same_code = [](const Record& row, const std::string& code) {
            const auto at = row.find("defect_code");
            if (at != row.end() && at->is_string() && at->get_ref<const std::string&>() == code) return true;
            return defect_field(row, "defect_code") == code;
        };
        while (same < old_size && same < rows.size() && same_code(rows[same], codes_[same])) ++same;
        // Compares whole records, not just the shown texts, and signals each differing row by
        // itself. With a set of changed codes, rows outside it are skipped without comparing, so a
        // code missing from that set would keep showing its old content.
        auto refresh_changed = [&](std::size_t from, std::size_t to, std::size_t shift) {
            for (std::size_t at = from; at < to; ++at)
                if ((!changed || changed->count(codes_[at]) > 0) && rows_[at] != rows[at - shift]) {
                    // The row is stored before the signal, because the filter reads the new folded
                    // text as soon as it hears of the change.
                    take(at, rows[at - shift]);
                    emit dataChanged(index(static_cast<int>(at), 0), index(static_cast<int>(at), 5));
                }
        };
        // Each held code is still in its place, so the new list is as long or longer. An empty
        // model also lands here, and the first library arrives as one insertion.
        if (same == old_size) {
            refresh_changed(0, old_size, 0);
            if (rows.size() > old_size) {
                // The last row is inclusive: growing from 3 rows to 5 announces rows 3 to 4.
                beginInsertRows({}, static_cast<int>(old_size), static_cast<int>(rows.size()) - 1);
                for (std::size_t at = old_size; at < rows.size(); ++at) append(rows[at]);
                endInsertRows();
            }
            return;
        }
        // True when the rest of the new list equals the held codes moved up by one. With A, B, C
        // held and A, C given, the first difference is at 1, the sizes fit (2 + 1 = 3), and C
        // matches the held code at 2, so row 1 is the one taken out.
        const bool one_out = rows.size() + 1 == old_size &&
                             std::equal(rows.begin() + static_cast<std::ptrdiff_t>(same), rows.end(),
                                        codes_.begin() + static_cast<std::ptrdiff_t>(same) + 1,
                                        [](const Record& row, const std::string& code) {
                                            return defect_field(row, "defect_code") == code;
                                        });
        if (one_out) {
            beginRemoveRows({}, static_cast<int>(same), static_cast<int>(same));
            // The four lists run in parallel by row, so each loses the same position before the
            // removal is announced as finished.
            for (auto* list : {&codes_, &folded_}) list->erase(list->begin() + static_cast<std::ptrdiff_t>(same));
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(same));
            texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(same));
            endRemoveRows();
            // After the erase, held and new rows share the same numbers. The rows before and after
            // the gap may still have changed in content, so both stretches are compared.
            refresh_changed(0, same, 0);
            refresh_changed(same, rows_.size(), 0);
            return;
        }
        // Reached when codes were reordered or renamed, or when several went away at once. All
        // four lists are emptied and refilled between the two reset calls, so nothing sees them at
        // different lengths.
        beginResetModel();
        rows_.clear();
        texts_.clear();
        codes_.clear();
        folded_.clear();
        for (const auto& row : rows) append(row);
        endResetModel();
    }

private:
    // Makes room in all four lists first, since the filling step writes by position. The caller
    // announces the insertion or the reset around it.
    void append(const Record& row) {
        rows_.push_back(row);
        texts_.emplace_back();
        codes_.emplace_back();
        folded_.emplace_back();
        take(rows_.size() - 1, row);
    }
    // Replaces the content of one existing row and derives its code, texts and search text from
    // the record together, so they cannot drift apart. It emits nothing; that is left to the
    // caller.
    void take(std::size_t at, const Record& row) {
        rows_[at] = row;
        codes_[at] = defect_field(row, "defect_code");
        std::string folded;
        for (std::size_t column = 0; column < 6; ++column) {
            const std::string text = defect_field(row, DEFECT_COLUMNS[column]);
            texts_[at][column] = qs(text);
            folded += quality::_qa_defect_search_text(text);
            folded += '\n';  // a folded search has no line feed: no match spans two fields
        }
        folded_[at] = std::move(folded);
    }

    // The records are kept as given, untrimmed, so that a later list can be compared with them.
    // The three lists below hold what is derived from them, at the same row numbers.
    std::vector<Record> rows_;
    std::vector<std::array<QString, 6>> texts_;
    std::vector<std::string> codes_;
    std::vector<std::string> folded_;
    QStringList headings_;
};

// The rows whose folded texts hold the folded search, in the library's order.
// A keystroke makes the list of shown rows and tells the view once: a proxy
// that removes and inserts each run of rows took several times the search.
class DefectCodeFilter : public QAbstractTableModel {
public:
    DefectCodeFilter(DefectCodeModel* model, QObject* parent) : QAbstractTableModel(parent), model_(model) {
        auto again = [this] { refilter(); };
        // These three changes can renumber the source rows, and the shown list holds source row
        // numbers, so it is rebuilt in full.
        connect(model, &QAbstractItemModel::modelReset, this, again);
        connect(model, &QAbstractItemModel::rowsInserted, this, again);
        connect(model, &QAbstractItemModel::rowsRemoved, this, again);
        // A row that stays shown is passed on under its view row, and one that stays hidden is
        // ignored. Once a row starts or stops matching, the list is rebuilt, and that reset covers
        // the remaining rows of the range as well.
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
            for (int row = from.row(); row <= to.row(); ++row) {
                const int at = view_row(row);
                if ((at >= 0) != accepts(row)) return refilter();
                if (at >= 0) emit dataChanged(index(at, 0), index(at, 5));
            }
        });
        // The section numbers can be passed on unchanged, as both models have the same six
        // columns.
        connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
        refilter();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(shown_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& at, int role) const override {
        return at.isValid() ? model_->data(mapToSource(at), role) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        return model_->headerData(section, orientation, role);
    }

    // Gives an invalid index for an invalid or outdated view row, so callers test the result
    // before reading a code.
    QModelIndex mapToSource(const QModelIndex& at) const {
        if (!at.isValid() || at.row() >= rowCount()) return {};
        return model_->index(shown_[static_cast<std::size_t>(at.row())], at.column());
    }
    // A source row that the search hides has no view row and gives an invalid index.
    QModelIndex mapFromSource(const QModelIndex& at) const {
        const int row = at.isValid() ? view_row(at.row()) : -1;
        return row < 0 ? QModelIndex() : index(row, at.column());
    }
    // The text has to be folded by the same function as the rows' texts, or matches on case and
    // marks are missed. An unchanged text returns early, so a keystroke that folds to the same
    // search rebuilds nothing.
    void set_wanted(std::string wanted) {
        if (wanted == wanted_) return;
        wanted_ = std::move(wanted);
        refilter();
    }

private:
    // An empty search accepts each row; otherwise the text may stand anywhere within one of the
    // six fields.
    bool accepts(int row) const { return wanted_.empty() || model_->folded(row).find(wanted_) != std::string::npos; }
    // The binary search depends on the shown list being ascending. With source rows 2, 5, 9 shown,
    // source 5 gives view row 1, while source 6 lands on 9, is not equal, and gives -1.
    int view_row(int source) const {
        auto at = std::lower_bound(shown_.begin(), shown_.end(), source);
        return at != shown_.end() && *at == source ? static_cast<int>(at - shown_.begin()) : -1;
    }
    // Walks the source rows upwards, which keeps the list ascending as the lookup needs. The new
    // list is built aside, and the held one changes only between the two reset calls.
    void refilter() {
        std::vector<int> shown;
        shown.reserve(static_cast<std::size_t>(model_->rowCount()));
        for (int row = 0; row < model_->rowCount(); ++row)
            if (accepts(row)) shown.push_back(row);
        if (shown == shown_) return;
        beginResetModel();
        shown_ = std::move(shown);
        endResetModel();
    }

    DefectCodeModel* model_;
    // Already folded; empty means no search.
    std::string wanted_;
    // Source row numbers in ascending order; the position in this list is the view row.
    std::vector<int> shown_;
};

// Builds the widgets, connects them, sets the texts and then starts the first read, so the dialog
// can be shown while the library is still on its way.
DefectLibraryDialog::DefectLibraryDialog(MoravelApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("qa_defect_code_library"));
    setModal(false);
    // Closing destroys the dialog, so a pointer kept elsewhere is valid only until then.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header_ = new QLabel(this);
    QFont title_font = header_->font();
    title_font.setPointSize(title_font.pointSize() + 3);
    title_font.setBold(true);
    header_->setFont(title_font);
    search_label_ = new QLabel(this);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("qa_defect_search"));
    search_->setFixedWidth(text_width(search_, 20));
    clear_ = new QPushButton(this);
    header->addWidget(header_);
    header->addStretch(1);
    header->addWidget(search_label_);
    header->addWidget(search_);
    header->addWidget(clear_);
    layout->addLayout(header);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    category_label_ = new QLabel(this);
    category_ = new QComboBox(this);
    category_->setEditable(false);
    for (std::size_t i = 0; i < quality::QA_DEFECT_CATEGORIES.size(); ++i)
        category_->addItem(category_label(i), QString::fromUtf8(quality::QA_DEFECT_CATEGORIES[i].first));
    // Adding the first item to an empty chooser selects it; this puts it back to no choice, so the
    // form starts without a category.
    category_->setCurrentIndex(-1);
    code_label_ = new QLabel(this);
    code_ = new QLineEdit(this);
    code_->setMaximumWidth(text_width(code_, 14));
    name_label_ = new QLabel(this);
    name_ = new QLineEdit(this);
    name_vi_label_ = new QLabel(this);
    name_vi_ = new QLineEdit(this);
    description_label_ = new QLabel(this);
    description_ = new QLineEdit(this);
    description_vi_label_ = new QLabel(this);
    description_vi_ = new QLineEdit(this);
    form->addWidget(category_label_, 0, 0);
    form->addWidget(category_, 0, 1);
    form->addWidget(code_label_, 0, 2);
    form->addWidget(code_, 0, 3, Qt::AlignLeft);
    form->addWidget(name_label_, 1, 0);
    form->addWidget(name_, 1, 1);
    form->addWidget(name_vi_label_, 1, 2);
    form->addWidget(name_vi_, 1, 3);
    form->addWidget(description_label_, 2, 0);
    form->addWidget(description_, 2, 1, 1, 3);
    form->addWidget(description_vi_label_, 3, 0);
    form->addWidget(description_vi_, 3, 1, 1, 3);
    form->setColumnStretch(1, 1);
    form->setColumnStretch(3, 1);
    layout->addLayout(form);

    model_ = new DefectCodeModel(this);
    // The view sees only the filter, so an index from the table is a filter index and must be
    // mapped before it is used on the source model.
    filter_ = new DefectCodeFilter(model_, this);
    table_ = new QTableView(this);
    // Setting the model gives the view a new selection model, so this has to come before the
    // selection signal is connected further down.
    table_->setModel(filter_);
    table_->setObjectName(QStringLiteral("qa_defect_codes"));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setMinimumSectionSize(90);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths can be set only once the model has given the header its sections.
    for (int column = 0; column < 6; ++column) table_->setColumnWidth(column, DEFECT_COLUMN_WIDTHS[column]);
    layout->addWidget(table_, 1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("qa_defect_status"));
    status_->setWordWrap(true);
    new_ = new QPushButton(this);
    add_ = new QPushButton(this);
    delete_ = new QPushButton(this);
    save_ = new QPushButton(this);
    close_ = new QPushButton(this);
    footer->addWidget(status_, 1);
    for (QPushButton* button : {new_, add_, delete_, save_, close_}) footer->addWidget(button);
    layout->addLayout(footer);

    connect(search_, &QLineEdit::textChanged, this, &DefectLibraryDialog::show_search);
    // Clearing the field changes its text, which runs the search handler through the connection
    // above.
    connect(clear_, &QPushButton::clicked, search_, &QLineEdit::clear);
    connect(category_, &QComboBox::currentIndexChanged, this, &DefectLibraryDialog::on_category_chosen);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Selections made by the dialog itself are ignored, otherwise a redraw or a search would
        // overwrite what the user is typing in the form.
        if (filling_) return;
        const auto rows = table_->selectionModel()->selectedRows();
        // Losing the selection leaves the form as it is.
        if (rows.isEmpty()) return;
        if (const std::string code = code_at(rows.first()); !code.empty()) fill_form(code);
    });
    // Double-clicking a row that is already selected changes no selection. This connection still
    // refills the form then, putting the working list's values back over typed text.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& shown) {
        if (const std::string code = code_at(shown); !code.empty()) fill_form(code);
    });
    connect(new_, &QPushButton::clicked, this, &DefectLibraryDialog::new_code);
    connect(add_, &QPushButton::clicked, this, &DefectLibraryDialog::add_or_update);
    connect(delete_, &QPushButton::clicked, this, &DefectLibraryDialog::delete_selected);
    connect(save_, &QPushButton::clicked, this, &DefectLibraryDialog::save);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);

    // Held as an assignable member and called for each warning, so the blocking message box can be
    // replaced from outside.
    show_warning = [this](const QString& title, const QString& text) { QMessageBox::warning(this, title, text); };

    // Needs the widgets and the source model to exist, as it sets the column headings too.
    translate();
    setMinimumSize(900, 560);

    // Nothing can be saved before the library is read: a failed read keeps
    // Save disabled, so that it never stores over a library it did not see.
    loading_ = true;
    update_save_button();
    set_dialog_status(app_.t("qa_library_loading"));
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()] {
            // Works from the snapshot captured when the run was started and touches no member of
            // the dialog. An exception is turned into text, so that it reaches the user through
            // the outcome.
            LibraryOutcome outcome;
            try {
                outcome.rows = data::quality::load_qa_defect_codes_from_source(*ctx);
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](LibraryOutcome outcome) {
            loading_ = false;
            if (!outcome.error.empty()) {
                set_dialog_status(qs(outcome.error));
                update_save_button();
                return;
            }
            // Set only after a read that worked; Save stays refused as long as it is false.
            loaded_ = true;
            show_stored(outcome.rows, {});
            // Comes after the list is shown, because the redraw writes its own counts into the
            // status line.
            set_dialog_status(app_.t("qa_defect_count", {{"n", static_cast<int>(working_.size())}}));
            update_save_button();
        });
}

void DefectLibraryDialog::translate() {
    setWindowTitle(app_.t("qa_defect_code_title"));
    header_->setText(app_.t("qa_defect_code_title"));
    search_label_->setText(app_.t("search"));
    clear_->setText(app_.t("clear_button"));
    category_label_->setText(app_.t("qa_defect_category_label"));
    code_label_->setText(app_.t("qa_defect_code_label"));
    name_label_->setText(app_.t("qa_defect_name_label"));
    name_vi_label_->setText(app_.t("qa_defect_name_vi_label"));
    description_label_->setText(app_.t("qa_defect_description_label"));
    description_vi_label_->setText(app_.t("qa_defect_description_vi_label"));
    QStringList headings;
    // The column keys double as ends of the text keys: "category" is looked up as
    // "qa_defect_column_category".
    for (const char* key : DEFECT_COLUMNS) headings << app_.t(std::string("qa_defect_column_") + key);
    model_->set_headings(headings);
    new_->setText(app_.t("new_button"));
    add_->setText(app_.t("qa_defect_add_update"));
    delete_->setText(app_.t("delete_button"));
    save_->setText(app_.t("save"));
    close_->setText(app_.t("close"));
}

QString DefectLibraryDialog::status_text() const { return status_->text(); }

void DefectLibraryDialog::set_dialog_status(const QString& text) { status_->setText(text); }

// Either of the two rights is enough. The button and the save itself both ask here, so they follow
// the same rule.
bool DefectLibraryDialog::may_save() const {
    return app_.permissions().is_action_allowed("action.qa.edit") ||
           app_.permissions().is_action_allowed("action.qa.inspection");
}

void DefectLibraryDialog::update_save_button() {
    // Has to be called after each change of the loading, saving or loaded state, since nothing
    // else brings the button up to date.
    save_->setEnabled(loaded_ && !saving_ && !loading_ && may_save());
    QString tip;
    // A missing right is named first, as no read would cure it. The hint about the unread library
    // waits until the read has ended; while it runs there is no tip.
    if (!may_save()) tip = app_.t("qa_defect_save_no_right");
    else if (!loaded_ && !loading_) tip = app_.t("qa_defect_save_not_loaded");
    // Setting the same tooltip again still restyles the button.
    if (save_->toolTip() != tip) save_->setToolTip(tip);
}

// Returns an empty text for an index that maps to no source row; callers take that as nothing to
// show.
std::string DefectLibraryDialog::code_at(const QModelIndex& shown) const {
    const QModelIndex source = filter_->mapToSource(shown);
    return source.isValid() ? model_->code(source.row()) : std::string();
}

std::vector<std::string> DefectLibraryDialog::shown_codes() const {
    std::vector<std::string> codes;
    for (int row = 0; row < filter_->rowCount(); ++row) codes.push_back(code_at(filter_->index(row, 0)));
    return codes;
}

// Makes the stored rows both the base and the working list, so the two start without a difference
// and no code counts as touched.
void DefectLibraryDialog::show_stored(const std::vector<Record>& stored, const std::string& select) {
    loaded_rows_ = stored;
    loaded_codes_ = quality::qa_defect_library_codes(loaded_rows_);
    working_ = stored;
    touched_.clear();
    redraw(select);
}

// Rebuilds the touched set from a full comparison, for when the base has been replaced. A change
// without a new row takes its code from the base row it refers to.
void DefectLibraryDialog::touch_changed_codes() {
    touched_.clear();
    for (const auto& change : quality::qa_defect_library_changes(loaded_rows_, working_)) {
        const Json& row = change.contains("row") ? change["row"] : change["base"];
        touched_.insert(record_trimmed(row, "defect_code"));
    }
}

// Brings the table in step with the working list and restores the selection without refilling the
// form. The optional set goes on to the model, which then trusts that rows of other codes are
// unchanged; without it each row is compared. It ends by writing the counts, so a caller's own
// status text must be set afterwards.
void DefectLibraryDialog::redraw(const std::string& select, const std::set<std::string>* changed) {
    filling_ = true;
    model_->follow(working_, changed);
    if (select.empty()) table_->clearSelection();
    else {
        // An unknown code or one hidden by the search gives an invalid index, and then no row is
        // selected.
        const QModelIndex shown = filter_->mapFromSource(model_->index(model_->row_of(select), 1));
        if (shown.isValid()) {
            table_->selectRow(shown.row());
            table_->scrollTo(shown);
        }
    }
    filling_ = false;
    show_counts();
}

void DefectLibraryDialog::show_search() {
    // A new filter result resets the view and drops its selection. The guard keeps the reselection
    // below from refilling the form over unsaved typing.
    filling_ = true;
    filter_->set_wanted(quality::_qa_defect_search_text(search_->text().toStdString()));
    // The row being edited stays selected while the search shows it.
    if (!selected_.empty() && !table_->selectionModel()->hasSelection()) {
        const QModelIndex shown = filter_->mapFromSource(model_->index(model_->row_of(selected_), 1));
        if (shown.isValid()) table_->selectRow(shown.row());
    }
    filling_ = false;
    show_counts();
}

void DefectLibraryDialog::show_counts() {
    // The total counts the working list, so additions and deletions not yet saved are included.
    set_dialog_status(app_.t("qa_defect_showing", {{"shown", filter_->rowCount()},
                                                   {"total", static_cast<int>(working_.size())}}));
}

// Selects through the table with the guard off, so the selection signal fills the form as a click
// would. An unknown code or one hidden by the search does nothing.
void DefectLibraryDialog::select_code(const std::string& code) {
    const int row = model_->row_of(code);
    if (row < 0) return;
    const QModelIndex shown = filter_->mapFromSource(model_->index(row, 1));
    if (shown.isValid()) table_->selectRow(shown.row());
}

// Reads the working list, so unsaved edits are shown. The code becomes the selected one, which
// makes the next add or update replace this row instead of appending.
void DefectLibraryDialog::fill_form(const std::string& code) {
    auto row = std::find_if(working_.begin(), working_.end(),
                            [&](const Record& r) { return defect_field(r, "defect_code") == code; });
    // An unknown code leaves both the form and the selected code untouched.
    if (row == working_.end()) return;
    filling_ = true;
    selected_ = code;
    const std::string category = defect_field(*row, "category");
    // Gives -1 for a category that is not among the choices. The chooser then has no current item
    // and displays its placeholder instead.
    const int index = category_->findData(qs(category));
    category_->setCurrentIndex(index);
    // A category outside the five shows as stored.
    category_->setPlaceholderText(index < 0 ? qs(category) : QString());
    code_->setText(qs(code));
    name_->setText(qs(defect_field(*row, "defect_name")));
    name_vi_->setText(qs(defect_field(*row, "defect_name_vi")));
    description_->setText(qs(defect_field(*row, "description")));
    description_vi_->setText(qs(defect_field(*row, "description_vi")));
    filling_ = false;
}

void DefectLibraryDialog::on_category_chosen() {
    // A code is proposed only for a new entry. While an existing row is being edited, a change of
    // category leaves its code alone.
    if (filling_ || !selected_.empty() || category_->currentIndex() < 0) return;
    // Counts from the working list, so codes added but not yet saved are taken into account.
    code_->setText(qs(quality::next_qa_defect_code(working_, category_->currentData().toString().toStdString())));
}

void DefectLibraryDialog::new_code() {
    filling_ = true;
    selected_.clear();
    for (QLineEdit* edit : {code_, name_, name_vi_, description_, description_vi_}) edit->clear();
    table_->clearSelection();
    category_->setPlaceholderText(QString());
    // Going to no choice first makes the later switch to the first category a real change. From
    // index 0 to index 0 the chooser would send no signal and no code would be proposed.
    category_->setCurrentIndex(-1);
    filling_ = false;
    // Stands after the guard is lifted on purpose: the signal now reaches the category handler,
    // which finds no selected code and fills in the next free one.
    category_->setCurrentIndex(0);
}

// Checks the form and then changes the working list only; storing is left to the save. Each failed
// check warns and returns before anything is altered, so the input stays in the form.
void DefectLibraryDialog::add_or_update() {
    std::string category = category_->currentIndex() >= 0
                               ? category_->currentData().toString().toStdString()
                               : to_upper_ascii(trim(category_->placeholderText().section(QStringLiteral(" - "), 0, 0).toStdString()));
    const std::string code = to_upper_ascii(trim(code_->text().toStdString()));
    const std::string name = trim(name_->text().toStdString());
    const std::string name_vi = trim(name_vi_->text().toStdString());
    const QString title = app_.t("qa_warning_title");
    // The two descriptions may be empty; category, code and both names may not.
    if (!is_category(category) || code.empty() || name.empty() || name_vi.empty()) {
        show_warning(title, app_.t("qa_defect_required"));
        return;
    }
    // For a category K, "K-01" passes and "K01" is refused, because the hyphen belongs to the
    // prefix.
    if (!code.starts_with(category + "-")) {
        show_warning(title, app_.t("qa_defect_must_start", {{"prefix", category}}));
        return;
    }
    for (const auto& row : working_) {
        const std::string other = defect_field(row, "defect_code");
        // The edited row may keep its own code. With K-01 selected and K-02 in the list, typing
        // K-01 passes and K-02 is refused.
        if (other == code && other != selected_) {
            show_warning(title, app_.t("qa_defect_exists"));
            return;
        }
    }
    Record entry{{"defect_code", code},
                 {"category", category},
                 {"defect_name", name},
                 {"defect_name_vi", name_vi},
                 {"description", trim(description_->text().toStdString())},
                 {"description_vi", trim(description_vi_->text().toStdString())}};
    // Without a selected code nothing matches and the entry is appended. The match goes by the old
    // code, so a renamed row is replaced where it stands.
    auto at = std::find_if(working_.begin(), working_.end(),
                           [&](const Record& r) { return !selected_.empty() && defect_field(r, "defect_code") == selected_; });
    // A rename touches two codes: from K-01 to K-05, both are recorded. The save compares the
    // touched codes only, so leaving out the old one would lose its removal.
    if (!selected_.empty()) touched_.insert(selected_);
    touched_.insert(code);
    if (at != working_.end()) *at = entry;
    else working_.push_back(entry);
    // Set before the redraw, so that the form goes on editing the entry under its new code.
    selected_ = code;
    redraw(code);
    set_dialog_status(app_.t("qa_unsaved"));
}

void DefectLibraryDialog::delete_selected() {
    // Asks for a selected row as well as a code in the form, so an entry that the search has
    // hidden is not deleted unseen.
    if (selected_.empty() || table_->selectionModel()->selectedRows().isEmpty()) return;
    // A copy is needed because starting a new entry below clears the selected code.
    const std::string code = selected_;
    touched_.insert(code);
    std::erase_if(working_, [&](const Record& r) { return defect_field(r, "defect_code") == code; });
    // Runs after the row is gone, so the proposed code is worked out from the list without it. The
    // redraw then removes the row from the table.
    new_code();
    redraw();
    set_dialog_status(app_.t("qa_unsaved"));
}

void DefectLibraryDialog::save() {
    // Repeats the button's conditions, so that a direct call is held to them too.
    if (!loaded_ || saving_ || loading_ || !may_save()) return;
    saving_ = true;
    update_save_button();
    set_dialog_status(app_.t("qa_saving"));
    // Only the codes edited since the load are compared; the library's codes
    // after the save go as a digest, so that the answer holds the changed rows only.
    // The table holds the working list's codes (each change of it is redrawn).
    const Json changes = quality::qa_defect_library_changes(loaded_rows_, loaded_codes_, working_, model_->codes(), touched_);
    // Taken from the codes as they should stand after this save. If the answer does not confirm
    // that they are held, the codes it returns are checked further down.
    const std::string digest = quality::qa_defect_codes_digest(model_->codes());
    // Moving the set out leaves an empty one to collect edits made while the save runs, which
    // keeps them apart from those already sent.
    std::set<std::string> sent_codes = std::move(touched_);
    touched_.clear();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), changes, digest] {
            LibraryOutcome outcome;
            try {
                outcome.stored = data::quality::change_qa_defect_codes_in_source(*ctx, changes, digest);
            } catch (const std::exception& error) {
                outcome.error = error.what();
                // Conflicts are picked out of the exception here, because only its text and this
                // list travel on to the dialog.
                if (auto conflicts = net::edit_conflicts_of(error)) outcome.conflicts = *conflicts;
            }
            return outcome;
        },
        [this, sent_codes = std::move(sent_codes)](LibraryOutcome outcome) {
            saving_ = false;
            update_save_button();
            if (!outcome.error.empty()) {
                // Nothing was stored: the codes sent are still changed.
                touched_.insert(sent_codes.begin(), sent_codes.end());
                // Comes before the conflict dialog, so the status line already names the codes in
                // question.
                save_refused(outcome.error, outcome.conflicts);
                if (outcome.conflicts.empty()) return;
                auto* dialog = new EditConflictDialog(outcome.conflicts, this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                std::set<std::string> codes;
                // The label of a conflict is used as its defect code, here and in the status text.
                for (const auto& conflict : outcome.conflicts) codes.insert(conflict.label);
                // Accepting fetches the stored library and gives up this dialog's version of the
                // conflicting codes. Closing it any other way changes nothing, and the codes stay
                // touched for the next save.
                connect(dialog, &QDialog::accepted, this, [this, codes] { reload_after_conflict(codes); });
                // Opens without blocking, so the runner's callback returns at once.
                dialog->open();
                return;
            }
            // The codes stored take their places; edits made while the save ran stay on top.
            const std::size_t loaded_before = loaded_rows_.size();
            // Moves the base forward to what the save stored. The old length was noted first,
            // since it tells below whether the rows kept their places.
            loaded_rows_ = quality::qa_defect_library_with_stored(std::move(loaded_rows_), outcome.stored.rows,
                                                                  outcome.stored.deleted);
            // Each stored row in its code's place: the codes stay where they were.
            const bool same_places = outcome.stored.deleted.empty() && loaded_rows_.size() == loaded_before;
            if (!same_places || loaded_codes_.size() != loaded_rows_.size())
                loaded_codes_ = quality::qa_defect_library_codes(loaded_rows_);
            // Compares with the new base and looks only at codes touched since the save started.
            // If K-01 was sent and K-02 edited meanwhile, only K-02 comes out.
            const Json later = quality::qa_defect_library_changes(loaded_rows_, working_, touched_);
            bool few_changed = false;
            std::set<std::string> changed;
            if (!later.empty()) {
                // Puts the later edits over the fresh base. The touched set is kept here, as those
                // edits still have to be saved.
                working_ = quality::qa_defect_library_with_changes(loaded_rows_, later, {});
            } else if (same_places && working_.size() == loaded_rows_.size() && model_->codes().size() == working_.size()) {
                // Only the codes sent or answered can differ: a code no one touched
                // holds its loaded row (a save sends the touched codes only), so
                // the other rows are not compared; comparing every row cost more
                // than the request.
                changed = sent_codes;
                // The answer is included because a stored row need not equal the one sent.
                for (const auto& row : outcome.stored.rows) changed.insert(record_trimmed(row, "defect_code"));
                const std::vector<std::string>& codes = model_->codes();  // the working list's, as it was redrawn
                for (std::size_t at = 0; at < working_.size(); ++at)
                    if (changed.count(codes[at]) > 0 && working_[at] != loaded_rows_[at]) working_[at] = loaded_rows_[at];
                touched_.clear();
                // Lets the redraw skip comparing rows outside the set.
                few_changed = true;
            } else if (working_.size() == loaded_rows_.size()) {
                // A code added and one deleted: the stored rows over the working ones, in the stored order.
                for (std::size_t at = 0; at < working_.size(); ++at)
                    if (working_[at] != loaded_rows_[at]) working_[at] = loaded_rows_[at];
                touched_.clear();
            } else {
                // The lengths differ, so rows cannot be paired by position and the base is copied
                // whole.
                working_ = loaded_rows_;
                touched_.clear();
            }
            // The form is not refilled, so text typed while the save ran is still there.
            redraw(selected_, few_changed ? &changed : nullptr);
            const QString saved = app_.t("qa_defect_saved", {{"n", static_cast<int>(working_.size())}});
            // Set after the redraw, which has just written the counts. Remaining edits are
            // reported as unsaved even though this save worked.
            set_dialog_status(later.empty() ? saved : app_.t("qa_unsaved"));
            // Codes other users added or deleted meanwhile are read with the library.
            if (!outcome.stored.codes_held && !quality::qa_defect_library_holds_codes(loaded_rows_, outcome.stored.codes))
                reload_after_conflict({}, true);
        },
        BackgroundRunner::AtClose::Finish);
}

// Reads the library again and lays this dialog's changes over it. The given codes are taken as
// stored; an empty set keeps all changes made here. The flag only picks the closing status text.
void DefectLibraryDialog::reload_after_conflict(const std::set<std::string>& codes, bool after_save) {
    if (loading_ || saving_) return;
    loading_ = true;
    update_save_button();
    set_dialog_status(app_.t("qa_library_loading"));
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()] {
            LibraryOutcome outcome;
            try {
                outcome.rows = data::quality::load_qa_defect_codes_from_source(*ctx);
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            return outcome;
        },
        [this, codes, after_save](LibraryOutcome outcome) {
            loading_ = false;
            update_save_button();
            if (!outcome.error.empty()) {
                // The working list stays as it was.
                set_dialog_status(qs(outcome.error));
                return;
            }
            // The stored library, with this dialog's changes to the other codes kept.
            const Json mine = quality::qa_defect_library_changes(loaded_rows_, working_);
            // The own changes were worked out against the old base just above. Replacing the base
            // first would make other users' changes look like edits undone by this user.
            loaded_rows_ = outcome.rows;
            loaded_codes_ = quality::qa_defect_library_codes(loaded_rows_);
            // With own changes to K-01 and K-02 and a conflict on K-01, K-01 comes back as stored
            // and K-02 keeps the edit.
            working_ = quality::qa_defect_library_with_changes(loaded_rows_, mine, codes);
            // The base has moved, so the touched set is worked out anew; the next save compares
            // only what is in it.
            touch_changed_codes();
            // The form still shows the refused values of a conflicting code, so it is refilled.
            // For other codes the typed text is left alone. If the code is no longer in the list,
            // the form stays as it is.
            if (codes.count(selected_)) fill_form(selected_);
            redraw(selected_);
            // Checked after the redraw, so that this text and not the counts remains in the status
            // line.
            if (!quality::qa_defect_library_changes(loaded_rows_, working_).empty())
                set_dialog_status(app_.t("qa_unsaved"));
            else if (after_save)
                set_dialog_status(app_.t("qa_defect_saved", {{"n", static_cast<int>(working_.size())}}));
            else
                set_dialog_status(app_.t("qa_defect_count", {{"n", static_cast<int>(working_.size())}}));
        });
}

// Without conflicts the error is shown as a warning; with them only the status line is set, and
// the caller opens the conflict dialog.
void DefectLibraryDialog::save_refused(const std::string& error, const std::vector<EditConflict>& conflicts) {
    if (conflicts.empty()) {
        // Nothing was stored; the working list keeps the user's changes.
        set_dialog_status(QString());
        show_warning(app_.t("qa_warning_title"), qs(error));
        return;
    }
    std::vector<std::string> codes;
    for (const auto& conflict : conflicts) codes.push_back(conflict.label);
    // Codes are joined into one text, such as "K-01, K-02".
    set_dialog_status(app_.t("qa_defect_conflict", {{"codes", join(codes, ", ")}}));
}

// The main window becomes the parent, and the dialog is shown without waiting for it to close. It
// deletes itself on closing, so the caller must not use the returned pointer after that.
DefectLibraryDialog* open_qa_defect_code_library(MoravelApp& app) {
    auto* dialog = new DefectLibraryDialog(app, app.main_window());
    place_quality_dialog(app, dialog, 1180, 700);
    dialog->show();
    return dialog;
}

}  // namespace moravel::gui
