/*
 * Checks the calendar arithmetic and the pop-up picker that fills a date entry. The picker reads
 * the entry's text to choose its month and selected day, and writes the picked day back as text.
 * The host remembers the open picker in active_date_picker, which is how the tests find it and see
 * that it has closed. Day colours are checked through style sheets: one for the selected day, one
 * for today, one for plain days.
 */
#include "gui/widgets/date_picker.h"
#include "gui_app.h"

#include <QDate>
#include <QDialog>
#include <QVBoxLayout>

using namespace moravel;
using namespace moravel::gui;

TEST(MonthWeeks, WeeksBeginOnMonday) {
    const auto september = month_weeks(2024, 9);  // 1 September 2024 is a Sunday
    ASSERT_EQ(september.size(), 6u);
    // Weeks run Monday to Sunday, and 0 fills the places outside the month. With the 1st on a
    // Sunday, the first week holds one day, four full weeks cover 2 to 29, and the 30th needs a
    // sixth row.
    EXPECT_EQ(september[0], (std::array<int, 7>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(september[5], (std::array<int, 7>{30, 0, 0, 0, 0, 0, 0}));
    const auto february = month_weeks(2021, 2);  // starts on a Monday, 28 days
    ASSERT_EQ(february.size(), 4u);
    EXPECT_EQ(february[0][0], 1);
    EXPECT_EQ(february[3][6], 28);
}

class DatePickerTest : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        window_ = new QWidget();  // deleted with the other windows after the test
        auto* layout = new QVBoxLayout(window_);
        entry_ = new QLineEdit(window_);
        layout->addWidget(entry_);
        window_->show();
        // The picker's place is compared with the entry's position on the screen, so the window
        // has to be really shown first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    }
    WidgetHost host_;
    QWidget* window_ = nullptr;
    QLineEdit* entry_ = nullptr;
};

TEST_F(DatePickerTest, OpensOnTheFieldsMonthAndWritesThePickedDay) {
    bind_date_entry_picker(host_, entry_);
    EXPECT_TRUE(entry_->isReadOnly());
    entry_->setText("15-Mar-2024");
    QTest::mouseClick(entry_, Qt::LeftButton);
    DatePicker* picker = host_.active_date_picker;
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->windowTitle(), QString("Select date"));
    EXPECT_EQ(picker->title_text(), QString("March 2024"));
    EXPECT_EQ(picker->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(picker->day_button(15)->styleSheet().contains("#dce9f8"));
    EXPECT_TRUE(picker->day_button(14)->styleSheet().contains("#f4f4f4"));
    EXPECT_GE(picker->y(), entry_->mapToGlobal(QPoint(0, entry_->height())).y());

    QTest::mouseClick(picker->day_button(3), Qt::LeftButton);
    // The day is written without a leading zero, and picking it also closes the picker.
    EXPECT_EQ(entry_->text(), QString("3-Mar-2024"));
    EXPECT_FALSE(host_.active_date_picker);
}

// Close and Escape both end the picker without a choice; only Clear changes the entry, by emptying
// it.
TEST_F(DatePickerTest, ClearCloseAndEscape) {
    entry_->setText("2024-03-05");
    DatePicker* picker = open_date_picker(host_, entry_, entry_);
    picker->findChild<QPushButton*>("close")->click();
    EXPECT_EQ(entry_->text(), QString("2024-03-05"));
    EXPECT_FALSE(host_.active_date_picker);

    picker = open_date_picker(host_, entry_, entry_);
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_FALSE(host_.active_date_picker);

    picker = open_date_picker(host_, entry_, entry_);
    EXPECT_EQ(picker->findChild<QPushButton*>("close")->text(), QString("Close"));
    picker->findChild<QPushButton*>("clear")->click();
    EXPECT_EQ(entry_->text(), QString());
}

TEST_F(DatePickerTest, MonthsTurnOverTheYearAndKeepTheSelection) {
    entry_->setText("31/01/2024");  // filters read slash dates day first
    DatePicker* picker = open_date_picker(host_, entry_, entry_);
    ASSERT_TRUE(picker->selected());
    EXPECT_EQ(*picker->selected(), (CalendarDate{2024, 1, 31}));
    picker->findChild<QPushButton*>("previous_month")->click();
    EXPECT_EQ(picker->title_text(), QString("December 2023"));
    // December has a 31st too, but the selection is 31 January 2024: the highlight must compare
    // the whole date and not just the day number.
    EXPECT_FALSE(picker->day_button(31)->styleSheet().contains("#dce9f8"));
    picker->next_month();
    picker->next_month();
    EXPECT_EQ(picker->title_text(), QString("February 2024"));
    picker->show_month(2024, 12);
    picker->next_month();
    EXPECT_EQ(picker->title_text(), QString("January 2025"));
}

TEST_F(DatePickerTest, UnreadableTextOpensTheCurrentMonthAndOnePickerAtATime) {
    entry_->setText("sometime");
    // Held by QPointer because opening the second picker deletes this one, and the test then
    // checks that the pointer has become null.
    QPointer<DatePicker> first = open_date_picker(host_, entry_, entry_);
    const QDate today = QDate::currentDate();
    EXPECT_FALSE(first->selected());
    EXPECT_EQ(first->shown_year(), today.year());
    EXPECT_EQ(first->shown_month(), today.month());
    EXPECT_TRUE(first->day_button(today.day())->styleSheet().contains("#fff1b8"));

    DatePicker* second = open_date_picker(host_, entry_, entry_);
    EXPECT_FALSE(first);
    EXPECT_EQ(host_.active_date_picker, second);
}

TEST_F(DatePickerTest, AModalDialogWaitsForThePicker) {
    QDialog dialog(window_);
    auto* field = new QLineEdit(&dialog);
    dialog.setModal(true);
    dialog.show();
    DatePicker* picker = open_date_picker(host_, field, field);
    // The picker belongs to the dialog that holds the field, not to the main window, so it can
    // take input while that dialog is modal. Closing it hands the modal state back to the dialog.
    EXPECT_EQ(picker->parentWidget(), &dialog);
    EXPECT_EQ(QApplication::activeModalWidget(), picker);
    close_date_picker(host_, picker);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
}
