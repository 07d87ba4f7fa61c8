// The main window and the purchase-order page switched to Vietnamese: every
// text a user reads changes with the language, except the ones the catalogue
// marks as the same in both (codes, names, units).
#include "core/text_catalog.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/splash.h"
#include "gui/signed_in_app.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QTabBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace moravel::gui {
namespace {

// The shown texts of a window's labels, buttons, tabs and column headings, by a name of their place.
std::map<std::string, QString> shown_texts(QWidget* root) {
    std::map<std::string, QString> texts;
    // The loading window of the start-up preload closes once it ends.
    auto transient = [](QWidget* widget) { return qobject_cast<StartupSplash*>(widget->window()) != nullptr; };
    auto place = [](QObject* object, int at) {
        return std::string(object->metaObject()->className()) + "#" +
               std::to_string(reinterpret_cast<std::uintptr_t>(object)) + ":" + std::to_string(at);
    };
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisible() && !transient(label)) texts[place(label, 0)] = label->text();
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->isVisible() && !transient(button)) texts[place(button, 0)] = button->text();
    for (QTabBar* bar : root->findChildren<QTabBar*>())
        if (bar->isVisible())
            for (int i = 0; i < bar->count(); ++i) texts[place(bar, i)] = bar->tabText(i);
    for (QTableView* table : root->findChildren<QTableView*>())
        if (table->isVisible())
            for (int i = 0; i < table->model()->columnCount(); ++i)
                texts[place(table, i)] = table->model()->headerData(i, Qt::Horizontal).toString();
    return texts;
}

// A text no language changes: a number, a code of capitals and digits, a sign.
bool language_free(const QString& text) {
    const QString plain = text.trimmed();
    if (plain.isEmpty()) return true;
    bool letters = false;
    for (QChar c : plain)
        if (c.isLower()) return false;
        else if (c.isLetter()) letters = true;
    return !letters || plain.size() <= 6;
}

class VietnameseTexts : public test::SignedInServerTest {};

TEST_P(VietnameseTexts, ThePurchaseOrderPageAndTheShellLeaveNoEnglishText) {
    PurchaseOrderModule* po = nullptr;
    app_ = test::start_signed_in_app(token_, po, "admin", QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "purchase_order", 30000));
    QWidget* window = app_->main_window();
    const std::map<std::string, QString> english = shown_texts(window);
    app_->main_window()->on_language_changed("vi");
    QCoreApplication::processEvents();
    const std::map<std::string, QString> vietnamese = shown_texts(window);
    std::set<std::string> same = same_in_both_texts();
    std::vector<std::string> left;
    for (const auto& [where, text] : english) {
        auto found = vietnamese.find(where);
        if (found == vietnamese.end() || found->second != text) continue;
        QString plain = text.trimmed();
        if (plain.endsWith(QLatin1Char(':'))) plain.chop(1);
        if (language_free(plain) || same.contains(plain.toStdString())) continue;
        left.push_back(text.toStdString());
    }
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    std::string listed;
    for (const auto& text : left) listed += "\n  " + text;
    EXPECT_TRUE(left.empty()) << "still English in Vietnamese:" << listed;
    // A picture to look at (MORAVEL_TEST_SHOTS=<folder>).
    if (const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS"); !shots.isEmpty())
        window->grab().save(shots + "/purchase_order_vi_1240x760.png");
    app_->main_window()->on_language_changed("en");
}

MORAVEL_STORE_TEST_SUITE(VietnameseTexts);

}  // namespace
}  // namespace moravel::gui
