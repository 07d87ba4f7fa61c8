// The main window with each module's page switched to Vietnamese, and the
// windows a page opens built in Vietnamese: every text a user reads changes
// with the language, except the ones the catalogue marks as the same in both
// (codes, names, units).
#include "core/text_catalog.h"
#include "gui/admin/role_page_module.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_module.h"
#include "gui/hr/hr_dialogs.h"
#include "gui/hr/hr_module.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/splash.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/tech_pack_module.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QTabBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace moravel::gui {
namespace {

// The shown texts of a window's labels, buttons, tabs and column headings, by a
// name of their place: the widget itself (`by_order` false: a relabelled widget
// keeps its place) or its order in the window (a window built again in the
// other language).
std::map<std::string, QString> shown_texts(QWidget* root, bool by_order = false) {
    std::map<std::string, QString> texts;
    // The loading window of the start-up preload closes once it ends.
    auto transient = [](QWidget* widget) { return qobject_cast<StartupSplash*>(widget->window()) != nullptr; };
    int order = 0;
    auto place = [&](QObject* object, int at) {
        const std::string which = by_order ? std::to_string(order++)
                                           : std::to_string(reinterpret_cast<std::uintptr_t>(object));
        return std::string(object->metaObject()->className()) + "#" + which + ":" + std::to_string(at);
    };
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || transient(label)) continue;
        QString text = label->text();
        // The account's name is no text of the system: its role (in brackets) is.
        if (label->objectName() == QLatin1String("signedInUser") && text.contains(QLatin1Char('(')))
            text = text.section(QLatin1Char('('), -1).chopped(1);
        texts[place(label, 0)] = text;
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->isVisible() && !transient(button)) texts[place(button, 0)] = button->text();
    for (QTabBar* bar : root->findChildren<QTabBar*>())
        if (bar->isVisible())
            for (int i = 0; i < bar->count(); ++i) texts[place(bar, i)] = bar->tabText(i);
    for (QTableView* table : root->findChildren<QTableView*>())
        if (table->isVisible())
            for (int i = 0; i < table->model()->columnCount(); ++i)
                texts[place(table, i)] = table->model()->headerData(i, Qt::Horizontal).toString();
    if (by_order) texts["window title"] = root->windowTitle();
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

// The texts of `english` still the same in `vietnamese`, but for those the catalogue keeps.
std::vector<std::string> still_english(const std::map<std::string, QString>& english,
                                       const std::map<std::string, QString>& vietnamese) {
    static const std::set<std::string> same = same_in_both_texts();
    std::vector<std::string> left;
    for (const auto& [where, text] : english) {
        auto found = vietnamese.find(where);
        if (found == vietnamese.end() || found->second != text) continue;
        QString plain = text.trimmed();
        if (plain.endsWith(QLatin1Char(':'))) plain.chop(1);
        if (language_free(plain) || same.contains(plain.toStdString())) continue;
        left.push_back(text.toStdString());
    }
    return left;
}

// A page and the windows it opens that are looked at: each built in the language shown.
struct PageCase {
    using Windows = std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>(MoravelApp&)>>>;
    PageCase(std::string page_key, std::function<ShellModuleFactory()> made, Windows opened = {},
             std::string shown_name = "", std::function<void(MoravelApp&)> shown_way = {})
        : key(std::move(page_key)), module(std::move(made)), windows(std::move(opened)),
          name(shown_name.empty() ? key : std::move(shown_name)), prepare(std::move(shown_way)) {}
    std::string key;
    std::function<ShellModuleFactory()> module;
    Windows windows;
    std::string name;                          // a page shown another way is named apart
    std::function<void(MoravelApp&)> prepare;  // shows that way, once the page has loaded
};

template <class Module>
ShellModuleFactory plain_module() {
    return [](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<Module>(app); };
}

// The attendance calendar of March 2026, picking days or showing the month's hours.
std::unique_ptr<QWidget> hr_calendar(MoravelApp& app, bool overview) {
    static std::set<std::string> picked{"2026-03-03"};
    auto calendar = std::make_unique<HrCalendarDialog>(app.widget_host(), app.main_window(), app.t("hr_overview_title"),
                                                       2026, 3, overview ? nullptr : &picked, overview);
    calendar->show();
    return calendar;
}

const std::vector<PageCase>& page_cases() {
    static const std::vector<PageCase> cases = {
        {"purchase_order", plain_module<PurchaseOrderModule>, {}},
        {"tech_pack", plain_module<TechPackModule>, {}},
        {"costing", plain_module<CostingModule>, {}},
        {"bom", plain_module<BomModule>, {}},
        {"hr",
         plain_module<HrModule>,
         PageCase::Windows{{"attendance calendar", [](MoravelApp& app) { return hr_calendar(app, false); }},
                           {"attendance overview calendar", [](MoravelApp& app) { return hr_calendar(app, true); }}}},
        {"hr", plain_module<HrModule>, PageCase::Windows{}, "hr attendance tab",
         [](MoravelApp& app) { app.module<HrModule>()->notebook()->setCurrentIndex(1); }},
        {"admin",
         [] {
             return [](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                 return std::make_unique<RolePageModule>(app, "admin");
             };
         },
         {}},
    };
    return cases;
}

class VietnameseTexts : public test::SignedInServerTest {};

TEST_P(VietnameseTexts, EveryPageAndTheShellLeaveNoEnglishText) {
    std::vector<std::string> left;
    for (const PageCase& page : page_cases()) {
        SCOPED_TRACE(page.name);
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        start.modules = {page.module()};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(1240, 760);
        app_->main_window()->show();
        app_->switch_module(page.key);
        ASSERT_TRUE(test::wait_for_module_load(*app_, page.key, 30000));
        if (page.prepare) page.prepare(*app_);
        QCoreApplication::processEvents();
        QWidget* window = app_->main_window();

        auto windows_texts = [&] {
            std::vector<std::map<std::string, QString>> all;
            for (const auto& [name, open] : page.windows) {
                std::unique_ptr<QWidget> shown = open(*app_);
                QCoreApplication::processEvents();
                all.push_back(shown_texts(shown.get(), true));
                if (const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS"); !shots.isEmpty())
                    shown->grab().save(shots + "/" + QString::fromStdString(page.name + "_" + name) + "_" +
                                       QString::fromStdString(app_->texts().current_language()) + ".png");
            }
            return all;
        };
        const std::map<std::string, QString> english = shown_texts(window);
        const auto english_windows = windows_texts();
        app_->main_window()->on_language_changed("vi");
        QCoreApplication::processEvents();
        const std::map<std::string, QString> vietnamese = shown_texts(window);
        const auto vietnamese_windows = windows_texts();

        for (const std::string& text : still_english(english, vietnamese)) left.push_back(page.name + ": " + text);
        for (std::size_t i = 0; i < page.windows.size(); ++i)
            for (const std::string& text : still_english(english_windows[i], vietnamese_windows[i]))
                left.push_back(page.name + " " + page.windows[i].first + ": " + text);
        // A picture to look at (MORAVEL_TEST_SHOTS=<folder>).
        if (const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS"); !shots.isEmpty())
            window->grab().save(shots + "/" + QString::fromStdString(page.name) + "_vi_1240x760.png");
        app_->main_window()->on_language_changed("en");
        app_.reset();
        QCoreApplication::processEvents();
    }
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    std::string listed;
    for (const auto& text : left) listed += "\n  " + text;
    EXPECT_TRUE(left.empty()) << "still English in Vietnamese:" << listed;
}

MORAVEL_STORE_TEST_SUITE(VietnameseTexts);

}  // namespace
}  // namespace moravel::gui
