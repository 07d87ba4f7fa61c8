/*
 * Checks the desktop theme from the single colour up to the painted table. Colours and theme maps
 * are first normalized on their own, then saved and read back through DesktopThemeService objects
 * sharing one store, and last applied to a live window, where the result is read from pixels,
 * palettes and tag styles. Saving and applying are kept apart: an applied theme shows at once but
 * does not outlast the service object unless it is saved.
 */
#include "gui/theme.h"
#include "gui/widgets/data_table.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/schema.h"
#include "support/store_fixture.h"
#include "gui_app.h"

#include <QDialog>
#include <QMainWindow>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace moravel;
using namespace moravel::gui;

TEST(DesktopTheme, NormalizesColours) {
    // Three digits are doubled, so "ABC" gives "#aabbcc", and the number 123 is read by its digits
    // as "#112233". Four digits, a non-hex letter, a colour name or an empty value give the
    // fallback.
    struct Case {
        Json value;
        const char* expected;
    } cases[] = {
        {"ABC", "#aabbcc"},       {"  #FFFFFF  ", "#ffffff"}, {"1d2430", "#1d2430"}, {"#ffff", "#010203"},
        {"#12345g", "#010203"},   {"red", "#010203"},         {"", "#010203"},       {nullptr, "#010203"},
        {false, "#010203"},       {0, "#010203"},             {123, "#112233"},      {Json::array(), "#010203"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_hex_color(c.value, "#010203"), c.expected) << c.value.dump();
}

TEST(DesktopTheme, KeepsOnlyItsKeysWithDefaults) {
    const Json theme = normalize_desktop_theme(Json{{"accent", "#123456"}, {"extra", "#ffffff"}});
    ASSERT_EQ(theme.size(), 12u);
    EXPECT_FALSE(theme.contains("extra"));
    EXPECT_EQ(theme["accent"], "#123456");
    EXPECT_EQ(theme["shell_bg"], "#f3f5f8");
    // "accent" would come first in a sorted map, so this holds only while the theme keeps its own
    // key order.
    EXPECT_EQ(theme.begin().key(), "shell_bg");
    EXPECT_EQ(normalize_desktop_theme("not a map"), default_desktop_theme());
}

class DesktopThemeStore : public test::StoreTest {};

TEST_P(DesktopThemeStore, SavedThemeComesBackAndUnsavedDoesNot) {
    store::with_transaction(db_path_, [](store::Connection& conn) { store::create_schema(conn); });
    test::gui_app();
    DesktopThemeService service(db_path_);
    EXPECT_EQ(service.load_desktop_theme(), default_desktop_theme());

    service.save_desktop_theme(Json{{"accent", "ABC"}, {"junk", 1}});
    // A new service on the same store stands for a restart: it shares no memory with the first.
    DesktopThemeService restarted(db_path_);
    EXPECT_EQ(restarted.load_desktop_theme()["accent"], "#aabbcc");
    EXPECT_FALSE(store::get_app_setting(db_path_, DESKTOP_THEME_SETTING_KEY).contains("junk"));

    restarted.apply_desktop_theme(Json{{"accent", "#00ff00"}});  // not persisted
    EXPECT_EQ(restarted.desktop_theme["accent"], "#00ff00");
    DesktopThemeService again(db_path_);
    EXPECT_EQ(again.load_desktop_theme()["accent"], "#aabbcc");

    // A stored value that is not a map. The same service loaded "#aabbcc" just before, so it must
    // read the store again to arrive at the defaults.
    store::set_app_setting(db_path_, DESKTOP_THEME_SETTING_KEY, Json("broken"));
    EXPECT_EQ(again.load_desktop_theme(), default_desktop_theme());
}
MORAVEL_STORE_TEST_SUITE(DesktopThemeStore);

namespace {
// Reads the colour really painted, three pixels inside the left edge of the cell and at half its
// height, to hit the background and not the text.
QColor row_colour(DataTable* table, int row) {
    const QRect rect = table->visualRect(table->table_model()->index(row, 1));
    return table->viewport()->grab().toImage().pixelColor(rect.left() + 3, rect.center().y());
}
}  // namespace

class ThemeWidgets : public test::GuiTest {};

TEST_F(ThemeWidgets, ThemeChangeReachesOpenTables) {
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    DataTableOptions options;
    options.columns = {{"po", "PO"}, {"qty", "Qty"}};
    auto* table = new DataTable(central, options);
    layout->addWidget(table);
    auto* page = new QScrollArea(central);
    page->setWidget(new QWidget());
    layout->addWidget(page);
    window.setCentralWidget(central);
    window.resize(500, 400);

    DesktopThemeService service("unused.sqlite3");
    service.main_window = &window;
    service.apply_desktop_theme();
    configure_striped_treeview(table);
    std::vector<DataTableRow> rows;
    for (int i = 0; i < 4; ++i) rows.push_back({QString::number(i), {}, {"PO-" + QString::number(i), "1"}, {stripe_tag(i)}, {}});
    table->table_model()->set_rows(rows);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(row_colour(table, 1), QColor("#f7f9fc"));

    // A table in a secondary window starts with the default stripes.
    QDialog secondary(&window);
    // This dialog is not shown, so its stripe is read from the delegate's tag style instead of
    // from pixels.
    auto* other = new DataTable(&secondary, options);
    configure_striped_treeview(other);
    EXPECT_EQ(other->tag_delegate()->tag_style("odd_row")->background, QColor("#f7f9fc"));

    // Keys left out take their defaults: even row 2 stays white, and the window background below
    // is still "#f3f5f8".
    service.apply_desktop_theme(Json{{"tree_odd", "#ff0000"}, {"accent", "#00aa00"}, {"card_bg", "#eeeeee"}});
    EXPECT_EQ(row_colour(table, 1), QColor("#ff0000"));
    EXPECT_EQ(row_colour(table, 2), QColor("#ffffff"));
    EXPECT_EQ(row_colour(table, 3), QColor("#ff0000"));
    EXPECT_EQ(other->tag_delegate()->tag_style("odd_row")->background, QColor("#ff0000"));
    EXPECT_EQ(page->viewport()->palette().color(QPalette::Window), QColor("#eeeeee"));

    table->selectionModel()->select(table->table_model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The accent colour of a selected row wins over its stripe.
    EXPECT_EQ(row_colour(table, 2), QColor("#00aa00"));
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#f3f5f8"));
    EXPECT_EQ(window_desktop_theme(table)["tree_odd"], "#ff0000");
}
