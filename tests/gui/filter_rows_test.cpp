/*
 * Drives the extra filter rows of a list page: a field choice, a text value and a from/to date
 * pair, laid out in a shared grid. The chosen field decides which entries take input, and commit
 * turns the entries into a filter that records are tested against. A row only reports that its
 * remove button was clicked; the owner then destroys it, drops it from its list and regrids the
 * rest, in that order.
 */
#include "gui/widgets/date_picker.h"
#include "gui/widgets/filter_rows.h"
#include "gui_app.h"

using namespace moravel;
using namespace moravel::gui;

namespace {

const ListOptions OPTIONS = {{"__all__", "all_fields"}, {"style", "style_label"}, {"created_at", "created_label"},
                             {"request_no", "request_label"}};
// The two sets together decide the entries. created_at is only a date field, so it takes dates and
// no text; request_no is in both sets and takes either; style is in neither and takes text only.
const FieldSet DATE_FIELDS = {"created_at", "request_no"};
const FieldSet RANGE_FIELDS = {"request_no"};

// An unknown key comes back as its own text, so a missing translation shows up in a comparison
// instead of as an empty label. The std::less<> comparison lets the map be searched with a
// string_view directly.
QString english(std::string_view key) {
    static const std::map<std::string, QString, std::less<>> texts = {
        {"all_fields", "All"},         {"style_label", "Style"},
        {"created_label", "Created"}, {"request_label", "Request No"},
        {"samples_filter_field_label", "Select"}, {"samples_filter_value_label", "Value"},
        {"date_from_label", "From"},  {"date_to_label", "To"},
        {"po_remove_filter", "Remove"}};
    auto it = texts.find(key);
    return it == texts.end() ? QString::fromUtf8(key.data(), static_cast<int>(key.size())) : it->second;
}

}  // namespace

class FilterRows : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        host_.translate = english;
        page_ = new QWidget();  // deleted with the other windows after the test
        grid_ = new QGridLayout(page_);
        page_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page_));
    }

    // The callbacks only record what happened: removed_ collects the rows asked to go and submits_
    // counts the Enter presses. Nothing is removed until a test does it.
    FilterRowPtr add_row(int grid_row) {
        return create_extra_filter_row(
            host_, "samples", grid_, OPTIONS, DATE_FIELDS, RANGE_FIELDS, grid_row,
            [this](const FilterRowPtr& row) { removed_.push_back(row); }, [this] { ++submits_; },
            [this](std::string_view key) {
                for (const auto& option : OPTIONS) {
                    if (option.key == key) return host_.t(option.text_key);
                }
                return QString::fromUtf8(key.data(), static_cast<int>(key.size()));
            });
    }

    void choose(ExtraFilterRow& row, const QString& label) {
        const int index = row.field_combo->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        row.field_combo->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // helper emits it to act like one.
        emit row.field_combo->activated(index);
    }

    int column_of(QWidget* widget, int* grid_row = nullptr) {
        int row = 0, column = 0, row_span = 0, column_span = 0;
        grid_->getItemPosition(grid_->indexOf(widget), &row, &column, &row_span, &column_span);
        if (grid_row) *grid_row = row;
        return column;
    }

    WidgetHost host_;
    QWidget* page_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<FilterRowPtr> removed_;
    int submits_ = 0;
};

TEST_F(FilterRows, ANewRowSearchesAllFields) {
    FilterRowPtr row = add_row(1);
    EXPECT_EQ(row->module_key, "samples");
    EXPECT_EQ(row->field_internal, "__all__");
    EXPECT_EQ(row->field_combo->currentText(), QString("All"));
    EXPECT_EQ(row->field_combo->count(), 4);
    EXPECT_TRUE(row->value_entry->isEnabled());
    EXPECT_TRUE(row->value_entry->text().isEmpty());
    EXPECT_FALSE(row->from_entry->isEnabled());
    EXPECT_FALSE(row->to_entry->isEnabled());
    EXPECT_EQ(row->field_label->text(), QString("Select"));
    EXPECT_EQ(row->remove_button->text(), QString("Remove"));
    EXPECT_EQ(column_of(row->to_entry), 7);
    EXPECT_EQ(column_of(row->remove_button), 13);
}

TEST_F(FilterRows, TheChosenFieldDecidesWhichEntriesTakeInput) {
    FilterRowPtr row = add_row(1);
    struct Case {
        const char* label;
        const char* key;
        bool query, dates;
    } cases[] = {
        {"Created", "created_at", false, true},
        {"Request No", "request_no", true, true},
        {"Style", "style", true, false},
    };
    // One row goes through all the cases, so entries must also be switched back: Created turns the
    // text entry off, Request No turns it on again, and Style turns the dates off.
    for (const auto& c : cases) {
        choose(*row, c.label);
        EXPECT_EQ(row->field_internal, c.key);
        EXPECT_EQ(row->value_entry->isEnabled(), c.query) << c.label;
        EXPECT_EQ(row->from_entry->isEnabled(), c.dates) << c.label;
        EXPECT_EQ(row->to_entry->isEnabled(), c.dates) << c.label;
        EXPECT_EQ(row->from_entry->isReadOnly(), !c.dates) << c.label;
    }
}

TEST_F(FilterRows, EnterSubmitsAndCommittedValuesFilterRecords) {
    FilterRowPtr row = add_row(1);
    choose(*row, "Created");
    QTest::mouseClick(row->from_entry, Qt::LeftButton);  // the picker opens on a date entry
    ASSERT_TRUE(host_.active_date_picker);
    host_.active_date_picker->show_month(2024, 3);
    host_.active_date_picker->pick(5);
    EXPECT_EQ(row->from_entry->text(), QString("5-Mar-2024"));
    // Key_Enter is the keypad key and Key_Return the main one; each must submit once, which makes
    // two.
    QTest::keyClick(row->from_entry, Qt::Key_Enter);
    QTest::keyClick(row->to_entry, Qt::Key_Return);
    EXPECT_EQ(submits_, 2);

    // The filter is read after commit, which takes over what the entries hold. Only the start, 5
    // March, is set, so the range has no end: 6 March matches and 6 February does not.
    row->commit();
    const ListFilter filter = row->committed_filter();
    EXPECT_EQ(filter.field, "created_at");
    EXPECT_EQ(filter.from, "5-Mar-2024");
    const Record march{{"created_at", "2024-03-06 10:00:00"}};
    const Record february{{"created_at", "2024-02-06 10:00:00"}};
    EXPECT_TRUE(filter_matches_row(march, filter, DATE_FIELDS, {"style", "created_at"}));
    EXPECT_FALSE(filter_matches_row(february, filter, DATE_FIELDS, {"style", "created_at"}));
}

TEST_F(FilterRows, RemovingTheMiddleRowAndRegriddingClosesTheGap) {
    std::vector<FilterRowPtr> rows = {add_row(1), add_row(2), add_row(3)};
    rows[2]->value_entry->setText("kept");
    rows[1]->remove_button->click();
    ASSERT_EQ(removed_.size(), 1u);
    EXPECT_EQ(removed_[0], rows[1]);
    destroy_filter_row(*rows[1]);
    rows.erase(rows.begin() + 1);
    // No event loop is running in the test, so the deferred deletes have to be sent by hand.
    // removed_ still shares the row object, and its value_entry must now read as null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(removed_[0]->value_entry);
    // Rows are numbered from grid row 1, so the former third row, now rows[1], moves up to grid
    // row 2 with its columns and text unchanged.
    regrid_filter_rows(grid_, rows, 1);
    int grid_row = 0;
    EXPECT_EQ(column_of(rows[1]->field_combo, &grid_row), 1);
    EXPECT_EQ(grid_row, 2);
    EXPECT_EQ(column_of(rows[1]->remove_button, &grid_row), 13);
    EXPECT_EQ(grid_row, 2);
    EXPECT_EQ(rows[1]->value_entry->text(), QString("kept"));
}

TEST_F(FilterRows, ALanguageChangeRelabelsButKeepsTheChoiceAndText) {
    std::vector<FilterRowPtr> rows = {add_row(1)};
    choose(*rows[0], "Style");
    rows[0]->value_entry->setText("TS-1");
    // Only two keys have a text in the new language; the others return the key itself.
    host_.translate = [](std::string_view key) {
        if (key == "style_label") return QString("Ma hang");
        if (key == "samples_filter_field_label") return QString("Chon cot");
        return QString::fromUtf8(key.data(), static_cast<int>(key.size()));
    };
    // The choice is carried over by its key, "style", and not by its label, which has just changed
    // from "Style" to "Ma hang".
    refresh_filter_row_translations(host_, rows, OPTIONS, [this](std::string_view key) {
        return key == "style" ? host_.t("style_label") : QString("?");
    });
    EXPECT_EQ(rows[0]->field_combo->currentText(), QString("Ma hang"));
    EXPECT_EQ(rows[0]->field_label->text(), QString("Chon cot"));
    EXPECT_EQ(rows[0]->value_entry->text(), QString("TS-1"));
    EXPECT_EQ(rows[0]->field_internal, "style");
}
