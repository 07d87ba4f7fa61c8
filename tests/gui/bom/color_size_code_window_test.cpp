// The Color/Size Code window with the real widgets against the real
// moravel-server (SQLite and PostgreSQL): opened from the BOM page after an
// approved order, it shows what the learning found; a code edited and saved
// is there on reopening; another user's change of the same code is named and
// the window keeps its rows; without a BOM write right it only shows.
#include "core/permissions.h"
#include "domain/bom/color_library.h"
#include "data/bom/color_library.h"
#include "gui/bom/bom_module.h"
#include "gui/bom/color_size_code_window.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/data_table.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/permissions_store.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace moravel;
using namespace moravel::gui;
namespace dbom = moravel::domain::bom;

namespace {

// Reads the colour library through the store rather than through the window or the server, so the
// tests compare what was really stored. Normalizing gives the same entry type that color_rows()
// returns.
std::vector<dbom::ColorCodeLibraryEntry> stored_colors(const std::filesystem::path& db) {
    return dbom::normalize_bom_color_code_library_payload(store::get_app_setting(db, dbom::COLOR_CODE_LIBRARY_SETTING));
}

// Returns the code of the first row whose colour matches exactly, so callers pass the upper-case
// form. "(absent)" keeps a missing colour apart from one stored with an empty code, as RED is
// before it gets 007.
std::string code_of(const std::vector<dbom::ColorCodeLibraryEntry>& rows, const std::string& color) {
    for (const auto& row : rows)
        if (row.color == color) return row.color_code;
    return "(absent)";
}

}  // namespace

// Fixture for the tests below. Each one first prepares the database, then starts the app, which
// fills bom_, and opens the window last; the stored order, the rights and the library have to be
// in place by then.
class CodeWindow : public test::SignedInServerTest {
protected:
    // One order with two items: Navy with code "5" and Red with no code at all. From it the window
    // is expected to learn two colours, NAVY 005 and RED with an empty code, and the sizes M and
    // L.
    void store_approved_order() {
        Json lines = Json::array({Json{{"mfg_color", "Navy"}, {"color_code", "5"}, {"size_desc", "M"}},
                                  Json{{"mfg_color", "Red"}, {"size_desc", "L"}}});
        // Written straight into the table, with the items inside raw_json, so no order screen or
        // server call is involved.
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            conn.execute("INSERT INTO purchase_orders (po_number, status, raw_json) VALUES (?, ?, ?)",
                         {"PO-1", "approved", Json{{"items", lines}}.dump()});
        });
    }

    // Needs bom_, so the app must be started first. A failed check in here does not end the test,
    // because gtest's ASSERT macros cannot be used in a function that returns a value; callers
    // therefore assert the returned pointer themselves.
    BomColorSizeCodeWindow* open_window() {
        bom_->button("color_size_code")->click();
        auto* window = qobject_cast<BomColorSizeCodeWindow*>(bom_->last_code_window());
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        // Messages are collected in messages_ instead of being shown, so a test can read them and
        // no message box waits for a click.
        window->show_message = [this](const QString& title, const QString& text, bool) {
            messages_.emplace_back(title, text);
        };
        // A timeout is recorded as a failure, but the window is still returned.
        EXPECT_TRUE(test::wait_until([&] { return window->load_finished(); }, 20000));
        return window;
    }

    // Without MORAVEL_TEST_SHOTS this merely handles pending events. With it, the picture goes
    // into the named directory, which must already exist because nothing here creates it.
    void shoot(QWidget* window, const QString& name) {
        const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
        QApplication::processEvents();
        if (!shots.isEmpty()) window->grab().save(QDir(shots).filePath(name + QStringLiteral(".png")));
    }

    // Null until start_signed_in_app() sets it.
    BomModule* bom_ = nullptr;
    std::vector<std::pair<QString, QString>> messages_;
};

TEST_P(CodeWindow, OpensWithWhatTheOrdersTaughtThenSavesAnEditedCode) {
    store_approved_order();
    app_ = test::start_signed_in_app(token_, bom_);
    BomColorSizeCodeWindow* window = nullptr;
    {
        // Opened by hand instead of with open_window(), which returns after the load; the checks
        // below need the state before the rows arrive.
        bom_->button("color_size_code")->click();
        window = qobject_cast<BomColorSizeCodeWindow*>(bom_->last_code_window());
        ASSERT_NE(window, nullptr);
        window->show_message = [this](const QString& title, const QString& text, bool) {
            messages_.emplace_back(title, text);
        };
        // Nothing can be stored or edited before the learning's rows land.
        EXPECT_EQ(window->status_text(), QStringLiteral("Opening Color/Size Code..."));
        EXPECT_FALSE(window->button("save")->isEnabled());
        EXPECT_FALSE(window->button("clean")->isEnabled());
        EXPECT_FALSE(window->button("save_row")->isEnabled());
        EXPECT_FALSE(window->color_entry()->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return window->load_finished(); }, 20000));
    }
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Color/Size Code"));
    EXPECT_EQ(window->status_text(), QStringLiteral("PO sync: 2 new colors, 2 new sizes"));
    // The name is upper-cased and the code padded to three digits, so Navy with "5" becomes NAVY
    // 005. RED stays in the list although its order item had no code.
    EXPECT_EQ(window->color_rows(), (std::vector<dbom::ColorCodeLibraryEntry>{{"NAVY", "005"}, {"RED", ""}}));
    EXPECT_EQ(window->size_texts(), (std::vector<std::string>{"M", "L"}));
    EXPECT_TRUE(window->button("save")->isEnabled());
    EXPECT_FALSE(window->read_only_line()->isVisible());
    window->resize(820, 560);
    shoot(window, QStringLiteral("bom_color_size_code_colors"));
    window->tabs()->setCurrentIndex(1);
    shoot(window, QStringLiteral("bom_color_size_code_sizes"));
    window->tabs()->setCurrentIndex(0);

    // Search: key form of the text, colour or code.
    window->search_entry()->setText(QStringLiteral("  re "));
    // "  re " is compared as "RE": it occurs in RED at position 1, but not in NAVY or 005.
    EXPECT_EQ(window->shown_positions(), (std::vector<int>{1}));
    window->search_entry()->setText(QStringLiteral("05"));
    // "05" occurs in the code 005 at position 0, while RED has no code yet.
    EXPECT_EQ(window->shown_positions(), (std::vector<int>{0}));
    window->button("clear_search")->click();
    EXPECT_EQ(window->shown_positions().size(), 2u);

    // Pick RED, give it 7: shown as 007 at once; a new colour by the edit row.
    window->select_position(1);
    EXPECT_EQ(window->color_entry()->text(), QStringLiteral("RED"));
    window->code_entry()->setText(QStringLiteral("7"));
    // save_row() changes the window's rows alone; nothing is stored until save() runs further
    // down.
    window->save_row();
    EXPECT_EQ(window->code_entry()->text(), QStringLiteral("007"));
    EXPECT_EQ(window->table()->table_model()->value(1, QStringLiteral("color_code")), QStringLiteral("007"));
    // Leaves RED before the next entry, so save_row() appends a row instead of overwriting the one
    // just edited.
    window->new_row();
    window->color_entry()->setText(QStringLiteral(" sky   blue "));
    window->code_entry()->setText(QStringLiteral("12"));
    window->save_row();
    // The outer spaces are dropped, the inner run is reduced to one space, the name is upper-cased
    // and 12 is padded to 012. New rows go to the end.
    EXPECT_EQ(window->color_rows().back(), (dbom::ColorCodeLibraryEntry{"SKY BLUE", "012"}));
    // Without a colour: refused with a warning.
    window->new_row();
    window->save_row();
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().second, QStringLiteral("Color is required."));
    // Typed in lower case; after reopening it is expected as XL behind M and L.
    window->add_size_entry(QStringLiteral("xl"));

    window->save();
    // save() returns while the request is still running, so the busy state and the disabled button
    // can be checked before the wait.
    EXPECT_TRUE(window->busy());
    EXPECT_FALSE(window->button("save")->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }, 20000));
    // Three colours are NAVY, RED and SKY BLUE; the refused row without a colour is not among
    // them. Three sizes are M, L and XL.
    EXPECT_EQ(window->status_text(), QStringLiteral("Saved 3 colors | 3 sizes"));
    auto colors = stored_colors(db_path_);
    EXPECT_EQ(code_of(colors, "RED"), "007");
    EXPECT_EQ(code_of(colors, "SKY BLUE"), "012");
    window->close();
    QApplication::processEvents();

    // Reopened: the saved rows, nothing new learnt.
    BomColorSizeCodeWindow* again = open_window();
    ASSERT_NE(again, nullptr);
    // The status says "Loaded" and not "PO sync", although the approved order is still there. Its
    // Red item without a code also leaves the saved 007 alone, as the rows below show.
    EXPECT_EQ(again->status_text(), QStringLiteral("Loaded 3 colors | 3 sizes"));
    EXPECT_EQ(again->color_rows(),
              (std::vector<dbom::ColorCodeLibraryEntry>{{"NAVY", "005"}, {"RED", "007"}, {"SKY BLUE", "012"}}));
    EXPECT_EQ(again->size_texts(), (std::vector<std::string>{"M", "L", "XL"}));
    // The item store's look-up sees the saved code without a new sign-in.
    EXPECT_EQ(bom_->code_libraries().resolve_bom_color_code_from_library("red"), "007");
}

TEST_P(CodeWindow, AnotherUsersChangeOfTheSameCodeIsNamedAndTheRowsStay) {
    store_approved_order();
    app_ = test::start_signed_in_app(token_, bom_);
    BomColorSizeCodeWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    // Meanwhile another user gives NAVY 006.
    Json change = {{"colors", Json::array({Json{{"op", "set"}, {"color", "NAVY"}, {"color_code", "006"}, {"base", "005"}}})}};
    // "base" is the code the change starts from. It equals the learned 005, so the server accepts
    // it, and the open window is left holding an outdated 005.
    ASSERT_EQ(post("/api/bom/code-libraries/changes", change, token_)->status, 200);
    window->select_position(0);
    window->code_entry()->setText(QStringLiteral("009"));
    window->save_row();
    // The window still starts from 005 while 006 is stored, so this save has to be refused.
    window->save();
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }, 20000));
    ASSERT_FALSE(messages_.empty());
    EXPECT_TRUE(messages_.back().second.startsWith(QStringLiteral("Could not save Color/Size Code.\n")));
    EXPECT_TRUE(messages_.back().second.contains(QStringLiteral("NAVY"))) << messages_.back().second.toStdString();
    // The refused 009 stays in the window and 006 stays in the store; with the save button enabled
    // again, the user loses no typing.
    EXPECT_EQ(window->color_rows().front(), (dbom::ColorCodeLibraryEntry{"NAVY", "009"}));
    EXPECT_EQ(code_of(stored_colors(db_path_), "NAVY"), "006");
    EXPECT_TRUE(window->button("save")->isEnabled());
    // Clean duplicate codes: nothing repeated here.
    window->clean_duplicate_codes();
    // NAVY has 009 and RED has an empty code, so no code occurs twice.
    EXPECT_EQ(window->status_text(), QStringLiteral("No duplicate color codes found."));
}

TEST_P(CodeWindow, WithoutABomWriteRightTheWindowOnlyShows) {
    store_approved_order();
    Json settings = store::load_permission_settings_from_db(db_path_);
    Json actions = Json::object();
    // Each known action is refused explicitly, then one BOM right that does not write is granted.
    // This shows that having some BOM right is not enough to edit.
    for (auto key : ACTION_KEYS) actions[std::string(key)] = false;
    actions["action.bom.export_report"] = true;
    settings["user_overrides"]["editor@x.com"] = {{"role_hint", "user"}, {"actions", actions}};
    // Saved before the app starts, so that the sign-in below already works with these rights.
    store::save_permission_settings_to_db(db_path_, settings);
    app_ = test::start_signed_in_app(token_, bom_, "user");
    // The button is tied to no permission.
    EXPECT_TRUE(bom_->button("color_size_code")->isEnabled());
    BomColorSizeCodeWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->color_rows().size(), 2u);
    EXPECT_TRUE(window->read_only_line()->isVisible());
    for (const char* name : {"save", "clean", "save_row", "new_row", "remove_row", "add_size"})
        EXPECT_FALSE(window->button(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_FALSE(window->color_entry()->isEnabled());
    // Called directly, past the disabled button: the command must refuse by itself, and busy()
    // staying false shows that no save was started.
    window->save();
    EXPECT_FALSE(window->busy());
    shoot(window, QStringLiteral("bom_color_size_code_read_only"));
}

TEST_P(CodeWindow, EachKeystrokeInTheSearchOfFiveThousandColoursIsRedrawnAtOnce) {
    std::vector<dbom::ColorCodeLibraryEntry> many;
    // Codes run from 100 to 999 and then repeat, so colour 0 and colour 900 both have 100. They
    // hold digits only, so a search text with letters can match by name alone.
    for (int i = 0; i < 5000; ++i) many.push_back({"COLOUR " + std::to_string(i), std::to_string(100 + i % 900)});
    store::set_app_setting(db_path_, dbom::COLOR_CODE_LIBRARY_SETTING, dbom::bom_color_code_library_value(many));
    app_ = test::start_signed_in_app(token_, bom_);
    BomColorSizeCodeWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->color_rows().size(), 5000u);
    window->show();
    QApplication::processEvents();
    // Typed three times; each keystroke's best time counts (the machine may be busy meanwhile).
    const QString text = QStringLiteral("colour 12");
    // Starts far above any real time, so the first round's measurement replaces it.
    std::vector<double> best(static_cast<std::size_t>(text.size()), 1e9);
    for (int round = 0; round < 3; ++round) {
        // Each round starts again from the full list; otherwise the first letters would be
        // searched in an already narrowed one.
        window->button("clear_search")->click();
        for (int i = 0; i < text.size(); ++i) {
            auto start = std::chrono::steady_clock::now();
            window->search_entry()->setText(text.left(i + 1));
            // repaint() draws before it returns, so the measured time includes the painting;
            // update() would leave it to the event loop.
            window->table()->viewport()->repaint();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            best[static_cast<std::size_t>(i)] = std::min(best[static_cast<std::size_t>(i)], ms);
        }
    }
    // The limit applies to the worst of the nine keystrokes, each taken at its best of three
    // rounds.
    double slowest = *std::max_element(best.begin(), best.end());
    // COLOUR 12, 120..129, 1200..1299: and codes containing "COLOUR 12" none.
    EXPECT_EQ(window->shown_positions().size(), 111u);
    std::printf("slowest keystroke over 5,000 colours: %.1f ms\n", slowest);
    EXPECT_LT(slowest, 50.0);
}

// TEST_P bodies run only once their suite is instantiated with parameters, so this has to stay
// after the tests.
MORAVEL_STORE_TEST_SUITE(CodeWindow);
