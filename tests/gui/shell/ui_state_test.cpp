/*
 * Checks how stored interface state is repaired on loading: the module order, the window geometry
 * and the JSON state file. The module order and the geometry texts are tested as plain functions
 * with tables of cases, while the window and file tests use the GUI fixture. Common to them is
 * that bad input yields a usable default instead of an error.
 */
#include "core/shared_tables.h"
#include "gui/shell/sidebar.h"
#include "gui/shell/ui_state.h"
#include "gui/gui_app.h"

#include <QWidget>

#include <fstream>

using namespace moravel;
using namespace moravel::gui;

namespace {

std::vector<std::string> default_order() { return {DEFAULT_MODULE_ORDER.begin(), DEFAULT_MODULE_ORDER.end()}; }

// Builds the expected result of a repair: the given keys first, then the remaining defaults in
// their usual order. The front must hold no repeats, as it is copied unchecked. For samples and
// bom, the other 16 of the 18 modules follow.
std::vector<std::string> with_front(std::vector<std::string> front) {
    std::vector<std::string> order = front;
    for (const std::string& key : default_order()) {
        if (std::find(front.begin(), front.end(), key) == front.end()) order.push_back(key);
    }
    return order;
}

}  // namespace

TEST(ModuleOrder, StoredOrderIsRepaired) {
    std::vector<std::string> reversed = default_order();
    std::reverse(reversed.begin(), reversed.end());
    Json reversed_json = Json::array();
    for (const auto& key : reversed) reversed_json.push_back(key);
    // Damaged entries are dropped one by one while the good ones keep their order: of 1, an
    // object, "qa" and null, only "qa" stays in front. A value that is not a list gives the
    // default order, and a complete order is kept even when fully reversed.
    struct Case {
        const char* name;
        Json stored;
        std::vector<std::string> expected;
    } cases[] = {
        {"unknown and repeated keys", Json::array({"samples", "bom", "no_such_module", "bom"}),
         with_front({"samples", "bom"})},
        {"text instead of a list", "samples,bom", default_order()},
        {"missing", Json(), default_order()},
        {"empty list", Json::array(), default_order()},
        {"entries that are not texts", Json::array({1, Json::object(), "qa", nullptr}), with_front({"qa"})},
        {"complete order", reversed_json, reversed},
    };
    for (const auto& c : cases) {
        const auto order = load_module_order(c.stored);
        EXPECT_EQ(order, c.expected) << c.name;
        // Repair must neither lose nor repeat a module, whatever was stored.
        EXPECT_EQ(order.size(), 18u) << c.name;
    }
}

TEST(ModuleOrder, MoveBeforeKeepsForbiddenModulesInPlace) {
    auto order = default_order();
    const std::vector<std::string> allowed = {"dashboard", "costing", "samples", "user"};
    // The moved module lands directly before its target: samples now stands just ahead of costing,
    // and modules outside the allowed list, such as purchase_order, are still in the result.
    EXPECT_TRUE(move_module_before(order, allowed, "samples", "costing"));
    EXPECT_EQ(order, (std::vector<std::string>{"dashboard", "purchase_order", "samples", "costing", "bom",
                                               "purchasing", "warehouse", "tech_pack", "production", "qa", "finance",
                                               "hr", "admin", "tool", "setting", "history", "moderate", "user"}));
    const auto before = order;
    // A module cannot be moved before itself, and both the moved module and the target must be
    // allowed: bom fails as the first, admin as the second. A refused move has to leave the order
    // untouched.
    EXPECT_FALSE(move_module_before(order, allowed, "samples", "samples"));
    EXPECT_FALSE(move_module_before(order, allowed, "bom", "costing"));  // not permitted
    EXPECT_FALSE(move_module_before(order, allowed, "costing", "admin"));
    EXPECT_EQ(order, before);
}

TEST(WindowGeometry, ParsesOnlyTheExactForm) {
    // Blanks around the text are ignored, and the sign belongs to the number, so "+10-20" means x
    // 10 and y -20.
    EXPECT_EQ(parse_window_geometry(" 1200x800+10-20 "), (WindowGeometry{1200, 800, 10, -20}));
    // Among the refused forms are a missing position, doubled signs, a capital X, trailing text, a
    // negative width and a width too large for an int.
    for (const char* bad : {"", "1200x800", "1200x800+10", "1200x800+-5+10", "1200x800++5+10", "x800+1+1",
                            "1200X800+1+1", "1200x800+1+1 junk", "99999999999x800+1+1", "-1200x800+1+1"}) {
        EXPECT_FALSE(parse_window_geometry(bad).has_value()) << bad;
    }
}

TEST(WindowGeometry, StoredGeometryIsMadeSafeForTheScreen) {
    const QRect full_hd(0, 0, 1920, 1080);
    // The fallback follows the screen: on one that starts at x 1920 its offset 60 becomes 1980,
    // and on one 1024 wide its width shrinks from 1520 to 944.
    const std::string fallback = "1520x900+60+40";
    // The limits are tested on both sides. On a screen 1920 wide, x 1760 leaves 160 pixels visible
    // and is kept, while 1761 leaves 159 and gives the fallback. Sizes are corrected instead of
    // refused: 600x400 grows to 900x650 and a width of 3000 is cut to 1920. A window slightly left
    // of its screen moves to the screen's edge, so x -5 becomes 0.
    struct Case {
        const char* name;
        const char* stored;
        QRect screen;
        std::string expected;
    } cases[] = {
        {"kept as it is", "1200x800+100+50", full_hd, "1200x800+100+50"},
        {"nothing stored", "", full_hd, fallback},
        {"minimised window position", "1200x800-32000-32000", full_hd, fallback},
        {"minimised at exactly -10000", "1200x800+100-10000", full_hd, fallback},
        {"off-screen to the right", "1200x800+1761+100", full_hd, fallback},
        {"just on screen to the right", "1200x800+1760+100", full_hd, "1200x800+1760+100"},
        {"off-screen below", "1200x800+100+961", full_hd, fallback},
        {"slightly left of the screen", "1200x800-5+10", full_hd, "1200x800+0+10"},
        {"too small", "600x400+100+100", full_hd, "900x650+100+100"},
        {"too wide", "3000x800+0+0", full_hd, "1920x800+0+0"},
        {"two signs", "1200x800+-5+10", full_hd, fallback},
        {"not a geometry", "zoomed", full_hd, fallback},
        {"small screen", "1200x900+0+0", QRect(0, 0, 1024, 700), "1024x700+0+0"},
        {"small screen fallback", "", QRect(0, 0, 1024, 700), "944x650+60+40"},
        {"tiny screen counts as 800x600", "", QRect(0, 0, 640, 480), "900x650+60+40"},
        {"unknown screen", "", QRect(), fallback},
        {"second screen", "1200x800+2000+100", QRect(1920, 0, 1920, 1080), "1200x800+2000+100"},
        {"left of the second screen", "1200x800+100+100", QRect(1920, 0, 1920, 1080), "1200x800+1920+100"},
        {"second screen fallback", "", QRect(1920, 0, 1920, 1080), "1520x900+1980+40"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_window_geometry(c.stored, c.screen), c.expected) << c.name;
}

// Real windows need a running QApplication, so these cases build on the GUI fixture.
class WindowGeometryOnScreen : public test::GuiTest {};

TEST_F(WindowGeometryOnScreen, SavedGeometryRestoresToTheSamePlace) {
    QWidget window;
    apply_window_geometry(&window, "900x650+40+30", "normal");
    window.show();
    // Geometry and state are read only after the window is exposed, since the platform may still
    // change them while showing it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The saved text, not the requested one, is the reference for the second window, because a
    // window manager may place the first one elsewhere.
    const std::string saved = window_geometry_text(&window);
    EXPECT_EQ(window_state_text(&window), "normal");

    QWidget reopened;
    apply_window_geometry(&reopened, saved, window_state_text(&window));
    reopened.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reopened));
    EXPECT_EQ(window_geometry_text(&reopened), saved);
    // Compared besides the text, so that a shift by the window frame between saving and restoring
    // would be noticed.
    EXPECT_EQ(reopened.geometry(), window.geometry());
}

TEST_F(WindowGeometryOnScreen, ZoomedMaximises) {
    QWidget window;
    apply_window_geometry(&window, "900x650+40+30", "zoomed");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // "zoomed" has to work in both directions: it maximises the window when applied and is the
    // word given back for a maximised one.
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(window_state_text(&window), "zoomed");
}

class UiStateFile : public test::GuiTest {};

TEST_F(UiStateFile, UnreadableFilesGiveAnEmptyDocument) {
    const auto path = dir_.path() / "ui_state.json";
    // The file does not exist yet; a first start must get an empty object, not a failure.
    EXPECT_EQ(load_ui_state(path), Json::object());
    // The last two are valid JSON but not objects, so parsing alone is not enough for a document
    // to be accepted.
    for (const char* content : {"{broken", "[1, 2]", "\"text\""}) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before it is read, and each round replaces the previous text.
        std::ofstream(path) << content;
        EXPECT_EQ(load_ui_state(path), Json::object()) << content;
    }
}

TEST_F(UiStateFile, WritesIndentedUtf8AndReadsItBack) {
    const auto path = dir_.path() / "settings" / "ui_state.json";
    Json document = {{"language", "vi"}, {"note", "Tiếng Việt"}, {"qa_inspection_detail_tab", 2}};
    write_ui_state_payload(path, document);
    EXPECT_EQ(load_ui_state(path), document);
    // The raw text is read as well, because loading would accept compact or escaped JSON just the
    // same. The checks want a line break with two spaces before a key, and the Vietnamese letters
    // as UTF-8 instead of escape sequences.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n  \"language\": \"vi\""), std::string::npos);
    EXPECT_NE(text.find("Tiếng Việt"), std::string::npos);
}
