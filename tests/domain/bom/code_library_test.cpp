// The colour and size code libraries: their forms and rules as tables, and
// two clients changing them by entry through the real moravel-server (SQLite
// and PostgreSQL), the learning from approved orders run there, the rights,
// and the same through the local store alone.
#include "data/data_fixture.h"
#include "domain/bom/color_library.h"
#include "data/bom/color_library.h"
#include "domain/bom/color_library_store.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

using namespace moravel;
using namespace moravel::domain::bom;
using namespace moravel::data::bom;

namespace {

// Takes colours and codes exactly as written and normalises nothing, so expected libraries have to
// be spelled in stored form: upper-case colour, padded code, sorted by colour.
std::vector<ColorCodeLibraryEntry> entries(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<ColorCodeLibraryEntry> out;
    for (const auto& [color, code] : list) out.push_back({color, code});
    return out;
}

// A null argument leaves its key out, while an empty string is sent as a value. An add with ""
// therefore says "no code", and a remove carries no color_code at all. `base` is the code the
// client saw before its change, and the apply step compares it with what is stored.
Json color_op(const char* op, const char* color, const char* code = nullptr, const char* base = nullptr) {
    Json change = {{"op", op}, {"color", color}};
    if (code) change["color_code"] = code;
    if (base) change["base"] = base;
    return change;
}
// Keeps the operations in the order given and adds no "sizes" key, so every use also checks that a
// change set may hold one of the two lists alone.
Json color_changes(std::initializer_list<Json> list) {
    Json colors = Json::array();
    for (const auto& change : list) colors.push_back(change);
    return Json{{"colors", colors}};
}
// A size operation has no base: a size is just present or absent, so there is no older value that
// it could clash with.
Json size_op(const char* op, const char* size) { return Json{{"op", op}, {"size", size}}; }

// The status is whatever the caller passes, also a blank or "checking", and it is separate from a
// status inside `raw`. The payload is kept as text, as in the raw_json column. The id is fixed at
// 1, so two of these stand for the same order read twice.
Record approved_order(const std::string& status, Json raw) {
    return Record{{"id", 1}, {"status", status}, {"raw_json", raw.dump()}};
}

// Codes made of digits are padded to three places, so 7 becomes 007 and 12 becomes 012. A lone 0
// means no code, like a dash or n/a, yet 00 is a real code and becomes 000. A code with letters is
// trimmed but neither padded nor changed in case.
TEST(CodeLibraryRules, CodesAreStoredInTheirCodeForm) {
    struct Case {
        const char* entered;
        const char* stored;
    } cases[] = {{"7", "007"}, {"12", "012"}, {"00", "000"}, {"0", ""},     {"-", ""},      {"n/a", ""},
                 {"none", ""}, {"null", ""},  {" 7A ", "7A"}, {"ab1", "ab1"}, {"123", "123"}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_bom_color_code_value(c.entered), c.stored) << c.entered;
        // Stored through a library value, the same form comes back.
        auto loaded = normalize_bom_color_code_library_payload(Json::array({Json{{"color", "x"}, {"color_code", c.entered}}}));
        // A colour whose code normalises to blank still has to come back as an entry. The check
        // stops the test here because the next line reads the first element.
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].color_code, c.stored) << c.entered;
    }
}

// Colours are compared after upper-casing and folding of repeated spaces, so "navy  blue" and
// "NAVY BLUE" are one colour and the first code, 5 stored as 005, beats the later 9. A colour of
// blanks is dropped, while a colour with a blank code stays.
TEST(CodeLibraryRules, StoredValuesNormaliseFirstColourWinsAndSortByColour) {
    auto loaded = bom_color_code_library_entries_of(
        {Record{{"color", "navy  blue"}, {"color_code", "5"}}, Record{{"color", "NAVY BLUE"}, {"color_code", "9"}},
         Record{{"color", "  "}, {"color_code", "1"}}, Record{{"color", "black"}, {"color_code", ""}}});
    EXPECT_EQ(loaded, entries({{"BLACK", ""}, {"NAVY BLUE", "005"}}));
    // The library may be a bare array or an object with "items". The empty primary_code must not
    // hide the color_code beside it, and an element that is no object is skipped without losing
    // the others.
    Json stored = {{"items", Json::array({Json{{"color", "Red"}, {"primary_code", ""}, {"color_code", "3"}}, "no object"})}};
    EXPECT_EQ(normalize_bom_color_code_library_payload(stored), entries({{"RED", "003"}}));
    EXPECT_TRUE(normalize_bom_color_code_library_payload(Json("text")).empty());
    // Sizes: objects or texts, valid ones, no ALL, no repeats, in size order.
    Json sizes = Json::array({Json{{"size", "l"}}, "S", "ALL", "not a size", " m ", "S", Json{{"size", 3}}});
    // Of seven elements three survive: "l" and " m " are trimmed and upper-cased, the second S is
    // a repeat, and ALL, the unknown text and the numeric 3 are dropped. The result follows size
    // order, not input order or the alphabet.
    EXPECT_EQ(normalize_bom_size_code_library_payload(sizes), (std::vector<std::string>{"S", "M", "L"}));
    EXPECT_EQ(normalize_bom_size_code_library_payload(bom_size_code_library_value({"XL", "S"})),
              (std::vector<std::string>{"S", "XL"}));
}

// The rows are changed in place and the return value counts the codes blanked, here BLUE, GREEN
// and WHITE. No row is removed. Codes are compared without regard to case, so AB1 repeats ab1, and
// blank codes do not count as repeats of one another.
TEST(CodeLibraryRules, CleaningRepeatedCodesKeepsTheFirstColourItsCode) {
    auto rows = entries({{"BLACK", "001"}, {"BLUE", "001"}, {"GREEN", "001"}, {"RED", "ab1"}, {"WHITE", "AB1"}, {"X", ""}});
    EXPECT_EQ(dedupe_bom_color_code_library_rows(rows), 3);
    EXPECT_EQ(rows, entries({{"BLACK", "001"}, {"BLUE", ""}, {"GREEN", ""}, {"RED", "ab1"}, {"WHITE", ""}, {"X", ""}}));
    auto clean = entries({{"A", "1"}, {"B", "2"}});
    EXPECT_EQ(dedupe_bom_color_code_library_rows(clean), 0);
}

// What the server's transaction writes back: a library that did not change
// keeps its stored value untouched, even where that value is not in its
// normal form; a changed one is written in its normal form.
TEST(CodeLibraryRules, OnlyAChangedLibraryIsWrittenBackAndInItsNormalForm) {
    // Both raw values are deliberately out of normal form: a trailing space, an unpadded code,
    // sizes out of order and an extra "note". A needless rewrite would show up as a difference,
    // since the normal form is built from the entries alone and cannot carry the note.
    const Json raw_colors = Json{{"items", Json::array({Json{{"color", "red "}, {"color_code", "3"}}})}, {"note", "x"}};
    const Json raw_sizes = Json{{"items", Json::array({"m", "s"})}};
    const BomCodeLibraryState before = bom_code_libraries_of_values(raw_colors, raw_sizes);
    EXPECT_EQ(before.colors, entries({{"RED", "003"}}));
    BomCodeLibraryState new_colour = before, new_size = before, both = before;
    // TEAL sorts after RED and XL after M, so appending keeps both lists in stored order. The
    // read-back checks below compare with these lists directly and would fail on order alone if an
    // entry were added out of place.
    new_colour.colors.push_back({"TEAL", "004"});
    new_size.sizes.push_back("XL");
    both.colors = new_colour.colors;
    both.sizes = new_size.sizes;
    struct Case {
        const char* name;
        BomCodeLibraryState after;
        // The two flags are independent: a new colour must not cause the size value to be
        // rewritten, nor the other way round.
        bool colors_kept;
        bool sizes_kept;
    } cases[] = {
        {"nothing changed", before, true, true},
        {"a colour added", new_colour, false, true},
        {"a size added", new_size, true, false},
        {"both", both, false, false},
    };
    for (const auto& c : cases) {
        // Whether a library changed is judged from the normalised states `before` and `after`, not
        // from the raw values. Otherwise "red " against "RED" would look like a change although no
        // one edited it.
        auto [colors, sizes] = bom_code_library_values_to_store(raw_colors, raw_sizes, before, c.after);
        EXPECT_EQ(colors, c.colors_kept ? raw_colors : bom_color_code_library_value(c.after.colors)) << c.name;
        EXPECT_EQ(sizes, c.sizes_kept ? raw_sizes : bom_size_code_library_value(c.after.sizes)) << c.name;
        // Reading back must give the wanted state on both paths, whether the raw value was kept or
        // a normal one was written.
        EXPECT_EQ(bom_code_libraries_of_values(colors, sizes).colors, c.after.colors) << c.name;
        EXPECT_EQ(bom_code_libraries_of_values(colors, sizes).sizes, c.after.sizes) << c.name;
    }
}

// An operation goes through when it starts from what is stored or when its result is already
// there. Setting NAVY to 5 from the stale base 004 passes because 5 normalises to the stored 005,
// while setting it to 6 from 004 is a conflict. In the same way, removing an absent colour passes,
// but setting one does not.
TEST(CodeLibraryRules, ChangesByEntryApplyOrNameTheColoursThatMovedOn) {
    // Each case starts from this same state, so applying changes has to return a new state and
    // leave its input as it was.
    BomCodeLibraryState stored{entries({{"NAVY", "005"}, {"RED", "001"}, {"WHITE", ""}}), {"S", "M"}};
    struct Case {
        const char* name;
        Json changes;
        std::vector<ColorCodeLibraryEntry> colors;  // empty with `conflict`
        std::vector<std::string> sizes;
        // The colour the conflict must name, or null where the change is expected to apply. It
        // decides which of the two branches below checks the case.
        const char* conflict;
    } cases[] = {
        {"add new", color_changes({color_op("add", "black", "9")}),
         entries({{"BLACK", "009"}, {"NAVY", "005"}, {"RED", "001"}, {"WHITE", ""}}), {"S", "M"}, nullptr},
        {"add fills a blank code", color_changes({color_op("add", "WHITE", "002")}),
         entries({{"NAVY", "005"}, {"RED", "001"}, {"WHITE", "002"}}), {"S", "M"}, nullptr},
        {"add without code keeps the stored one", color_changes({color_op("add", "RED", "")}),
         entries({{"NAVY", "005"}, {"RED", "001"}, {"WHITE", ""}}), {"S", "M"}, nullptr},
        {"add with another code", color_changes({color_op("add", "RED", "7")}), {}, {}, "RED"},
        {"set from the seen base", color_changes({color_op("set", "NAVY", "6", "005")}),
         entries({{"NAVY", "006"}, {"RED", "001"}, {"WHITE", ""}}), {"S", "M"}, nullptr},
        {"set from a stale base", color_changes({color_op("set", "NAVY", "6", "004")}),
         {}, {}, "NAVY"},
        {"set to what is stored", color_changes({color_op("set", "NAVY", "5", "004")}),
         entries({{"NAVY", "005"}, {"RED", "001"}, {"WHITE", ""}}), {"S", "M"}, nullptr},
        {"set of a removed colour", color_changes({color_op("set", "PINK", "1", "")}),
         {}, {}, "PINK"},
        {"remove as seen", color_changes({color_op("remove", "RED", nullptr, "001")}),
         entries({{"NAVY", "005"}, {"WHITE", ""}}), {"S", "M"}, nullptr},
        {"remove changed meanwhile", color_changes({color_op("remove", "RED", nullptr, "002")}), {}, {}, "RED"},
        {"remove gone already", color_changes({color_op("remove", "PINK", nullptr, "")}),
         entries({{"NAVY", "005"}, {"RED", "001"}, {"WHITE", ""}}), {"S", "M"}, nullptr},
        {"sizes", Json{{"sizes", {size_op("add", "xl"), size_op("remove", "S"), size_op("add", "ALL")}}},
         entries({{"NAVY", "005"}, {"RED", "001"}, {"WHITE", ""}}), {"M", "XL"}, nullptr},
    };
    for (const auto& c : cases) {
        if (c.conflict) {
            try {
                apply_bom_code_library_changes(stored, c.changes);
                // Reached only when nothing was thrown, since a silently applied stale change
                // would otherwise let the case pass.
                ADD_FAILURE() << c.name;
            } catch (const RecordEditConflict& conflict) {
                ASSERT_EQ(conflict.conflicts().size(), 1u) << c.name;
                EXPECT_EQ(conflict.conflicts()[0].label, c.conflict) << c.name;
                // The message text has to name the colour too, not just the structured list, so
                // that a caller showing nothing but what() still tells the user which colour moved
                // on.
                EXPECT_NE(std::string(conflict.what()).find(c.conflict), std::string::npos) << c.name;
            }
            continue;
        }
        // In the sizes case "xl" is stored as XL and S goes, while adding ALL is ignored without
        // an error, which leaves M and XL. The colours are untouched, as that change set names
        // none.
        auto applied = apply_bom_code_library_changes(stored, c.changes);
        EXPECT_EQ(applied.colors, c.colors) << c.name;
        EXPECT_EQ(applied.sizes, c.sizes) << c.name;
    }
    // An unknown operation or a blank colour is a malformed request, not a clash with another
    // user, so it has a different exception type. The server test below sees the two as status 400
    // and 409.
    EXPECT_THROW(apply_bom_code_library_changes(stored, color_changes({color_op("swap", "A")})),
                 std::invalid_argument);
    EXPECT_THROW(apply_bom_code_library_changes(stored, color_changes({color_op("add", " ")})),
                 std::invalid_argument);
}

// The difference takes its bases from `loaded`, so applying it to that same state cannot conflict.
// Unchanged entries such as BLACK and M must not appear in it: sending them could raise conflicts
// over colours the user did not edit.
TEST(CodeLibraryRules, TheDifferenceOfTwoStatesTurnsOneIntoTheOther) {
    BomCodeLibraryState loaded{entries({{"BLACK", "001"}, {"NAVY", "005"}, {"RED", "002"}}), {"S", "M"}};
    BomCodeLibraryState now{entries({{"BLACK", "001"}, {"GREEN", "009"}, {"NAVY", "006"}}), {"M", "L"}};
    Json changes = bom_code_library_changes_between(loaded, now);
    EXPECT_EQ(changes["colors"].size(), 3u);  // GREEN added, NAVY set, RED removed
    // L is added and S removed; M is in both states and produces nothing.
    EXPECT_EQ(changes["sizes"].size(), 2u);
    EXPECT_EQ(apply_bom_code_library_changes(loaded, changes).colors, now.colors);
    EXPECT_EQ(apply_bom_code_library_changes(loaded, changes).sizes, now.sizes);
    // Equal states must give a difference that counts as empty, as that is how a caller can tell
    // there is nothing to send.
    EXPECT_TRUE(bom_code_library_changes_empty(bom_code_library_changes_between(loaded, loaded)));
}

// The three counts are colours added, blank codes filled and sizes added. WHITE arrives with its
// code 3 and counts as added only. NAVY BLUE is added blank by the first line and filled with 021
// by the second, which makes the single fill. The code 0 of RED means no code.
TEST(CodeLibraryRules, LearningTakesApprovedOrdersOnlyAndTheFirstCodeOfAColour) {
    // The lines name colour, code and size under different keys on purpose, since order payloads
    // differ. "XS|S" gives two sizes, and ALL gives none.
    Json lines = Json::array({Json{{"size_desc", "XL"}, {"mfg_color", "Navy Blue"}},
                              Json{{"size", "ALL"}, {"mfg_color", "navy blue"}, {"color_code", "21"}},
                              Json{{"size_code", "m"}, {"color", "Red"}, {"color_code", "0"}},
                              Json{{"size_range", "XS|S"}, {"color_label", "White"}, {"mfg_color_code", "3"}}});
    // The order's own range S-M-L is learnt as well. Together with XL, M and XS|S from the lines
    // it makes the five distinct sizes XS, S, M, L and XL. L occurs in this range alone.
    Json raw = {{"status", "approved"}, {"size_range", "S-M-L"}, {"items", lines}};
    struct Case {
        const char* name;
        // The row's status column outranks the payload: "checking" learns nothing although the
        // payload says approved, and the payload is asked only when the column is blank.
        // Unreadable JSON gives zero counts instead of an exception, so one damaged order does not
        // stop the rest.
        std::vector<Record> rows;
        BomCodeLibraryLearning counts;
    } cases[] = {
        // NAVY BLUE first without a code, then with 21: added once, its code filled once.
        {"approved", {approved_order("approved", raw)}, {3, 1, 5}},
        {"status from the payload", {approved_order("", raw)}, {3, 1, 5}},
        {"checking", {approved_order("checking", raw)}, {0, 0, 0}},
        {"unreadable raw json", {Record{{"status", "approved"}, {"raw_json", "{broken"}}}, {0, 0, 0}},
        {"twice", {approved_order("approved", raw), approved_order("approved", raw)}, {3, 1, 5}},
    };
    for (const auto& c : cases) {
        BomCodeLibraryState state;
        // The state starts empty and is changed in place. Reading the same order twice must give
        // the counts of reading it once.
        EXPECT_EQ(learn_bom_code_libraries_from_orders(state, c.rows), c.counts) << c.name;
        if (c.counts.added_colors == 0) continue;
        EXPECT_EQ(state.colors, entries({{"NAVY BLUE", "021"}, {"RED", ""}, {"WHITE", "003"}})) << c.name;
        EXPECT_EQ(state.sizes, (std::vector<std::string>{"XS", "S", "M", "L", "XL"})) << c.name;
    }
    // A colour holding a code keeps it; a blank one takes the order's.
    BomCodeLibraryState held{entries({{"NAVY BLUE", "005"}, {"RED", ""}}), {"S"}};
    Json red = {{"status", "approved"}, {"items", Json::array({Json{{"mfg_color", "Red"}, {"color_code", "4"}},
                                                               Json{{"mfg_color", "Navy blue"}, {"color_code", "9"}}})}};
    EXPECT_EQ(learn_bom_code_libraries_from_orders(held, {approved_order("approved", red)}),
              (BomCodeLibraryLearning{0, 1, 0}));
    EXPECT_EQ(held.colors, entries({{"NAVY BLUE", "005"}, {"RED", "004"}}));
}

// ---- through the server and the local store ----------------------------------------

class CodeLibraryClients : public test::DataServerTest {
protected:
    // Writes straight into the store at db_path_ without a client or a route, so a test can place
    // an order in any status. The payload goes in as text, the form the learning parses.
    void store_order(const std::string& po, const std::string& status, const Json& raw) {
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            conn.execute("INSERT INTO purchase_orders (po_number, status, raw_json) VALUES (?, ?, ?)", {po, status, raw.dump()});
        });
    }
    // Reads the settings from the store itself, past the copies the clients hold, so the checks
    // see what was really written. The values are normalised on the way and compare directly with
    // entries().
    BomCodeLibraryState stored() {
        return {normalize_bom_color_code_library_payload(store::get_app_setting(db_path_, COLOR_CODE_LIBRARY_SETTING)),
                normalize_bom_size_code_library_payload(store::get_app_setting(db_path_, SIZE_CODE_LIBRARY_SETTING))};
    }
};

TEST_P(CodeLibraryClients, TwoClientsKeepEachOthersColoursAndClashOnTheSameCode) {
    store::set_app_setting(db_path_, COLOR_CODE_LIBRARY_SETTING,
                           bom_color_code_library_value(entries({{"BLACK", "001"}})));
    BomCodeLibraries a(ctx());
    // A second context on the same store and server gives B its own copy of the library, as a
    // second window would have.
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    BomCodeLibraries b(other);
    // B signed in earlier: its copy holds BLACK only.
    EXPECT_EQ(b.load_bom_color_code_library_rows(), entries({{"BLACK", "001"}}));
    // A adds NAVY 005 in the window; B then records an item's RED 001.
    BomCodeLibraryState loaded = a.read_bom_code_libraries();
    // `loaded` stays as it was read, because the difference sent to the server is taken between it
    // and the edited copy.
    BomCodeLibraryState now = loaded;
    now.colors.push_back({"NAVY", "005"});
    // Just the addition of NAVY is sent, not the whole library.
    a.save_bom_code_library_changes(bom_code_library_changes_between(loaded, now));
    // B still lacks NAVY in its copy. Had B written its whole library back, A's colour would be
    // lost; as an entry change, RED is added beside it. The return value counts the one entry
    // changed.
    EXPECT_EQ(b.save_bom_color_code_library_entries({Record{{"color", "red"}, {"color_code", "1"}}}), 1);
    EXPECT_EQ(stored().colors, entries({{"BLACK", "001"}, {"NAVY", "005"}, {"RED", "001"}}));
    // The reply replaced B's copy: A's colour is there without a new sign-in.
    EXPECT_EQ(b.resolve_bom_color_code_from_library("navy"), "005");
    // Both change NAVY from 005: the second gets the conflict naming it, nothing stored.
    BomCodeLibraryState seen_a = a.read_bom_code_libraries();
    // Both clients read before either one writes, so both changes carry the base 005. If B read
    // after A's save, its base would be 006 and no conflict could arise.
    BomCodeLibraryState seen_b = b.read_bom_code_libraries();
    // Takes the state by value, so seen_a and seen_b keep the code that was read and can still
    // serve as the older side of the difference.
    auto with_navy = [](BomCodeLibraryState state, const char* code) {
        for (auto& entry : state.colors)
            if (entry.color == "NAVY") entry.color_code = code;
        return state;
    };
    a.save_bom_code_library_changes(bom_code_library_changes_between(seen_a, with_navy(seen_a, "006")));
    try {
        // The stored code is now 006. It matches neither B's base 005 nor its new code 007, so the
        // change is refused.
        b.save_bom_code_library_changes(bom_code_library_changes_between(seen_b, with_navy(seen_b, "007")));
        ADD_FAILURE() << "no conflict";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 409);
        ASSERT_EQ(error.conflicts().size(), 1u);
        EXPECT_EQ(error.conflicts()[0].label, "NAVY");
        // The conflict carries the code stored now, which lets a client show what the other user
        // entered.
        EXPECT_EQ(error.conflicts()[0].stored, "006");
    }
    EXPECT_EQ(stored().colors, entries({{"BLACK", "001"}, {"NAVY", "006"}, {"RED", "001"}}));
    // The 409 carried the library as stored: B's next write starts from it.
    EXPECT_EQ(b.resolve_bom_color_code_from_library("NAVY"), "006");
}

// Runs the same steps twice, first online and then in local mode, and expects equal results. The
// `server` flag is printed with most checks to show which pass failed.
TEST_P(CodeLibraryClients, RecordingColoursChangesOnlyWhatDiffers) {
    store::set_app_setting(db_path_, COLOR_CODE_LIBRARY_SETTING,
                           bom_color_code_library_value(entries({{"RED", "001"}})));
    // Online, then in local mode: both through the server.
    for (bool server : {true, false}) {
        // The mode has to change before ctx() is called below, and each pass makes a new client,
        // so no copy from the online pass is carried into the local one.
        if (!server) use_server(base_url(), "local");
        // The first pass leaves A and B in the library; without this reset the second pass would
        // start from them.
        store::set_app_setting(db_path_, COLOR_CODE_LIBRARY_SETTING,
                               bom_color_code_library_value(entries({{"RED", "001"}})));
        BomCodeLibraries library(ctx());
        // A new colour without a code alone stores nothing.
        EXPECT_EQ(library.save_bom_color_code_library_entries({Record{{"color", "Pink"}, {"color_code", ""}}}), 0) << server;
        EXPECT_EQ(stored().colors, entries({{"RED", "001"}})) << server;
        // RED recorded without a code clears it; PINK comes along with that change.
        EXPECT_EQ(library.save_bom_color_code_library_entries({Record{{"color", "red"}, {"color_code", "N/A"}},
                                                               Record{{"color", "Pink"}, {"color_code", ""}}}),
                  1)
            << server;
        // Two colours differ from before, yet the call above reports 1: the cleared code of RED is
        // counted, while PINK without a code is stored along with it and not counted. "N/A" is one
        // of the spellings for no code.
        EXPECT_EQ(stored().colors, entries({{"PINK", ""}, {"RED", ""}})) << server;
        // PINK and RED are both blank, and blanks are not repeated codes.
        EXPECT_EQ(library.clean_bom_color_code_library_duplicate_codes(), 0) << server;
        // Saving rows replaces the whole library, so PINK and RED are gone afterwards. The save
        // accepts A and B with the same code, as 7 and 007 are equal once padded; the separate
        // cleaning step then blanks the later one, B.
        library.save_bom_color_code_library_rows({Record{{"color", "a"}, {"color_code", "7"}},
                                                  Record{{"color", "b"}, {"color_code", "007"}}});
        EXPECT_EQ(library.clean_bom_color_code_library_duplicate_codes(), 1) << server;
        EXPECT_EQ(stored().colors, entries({{"A", "007"}, {"B", ""}})) << server;
        // The reply is the list as stored, not as sent: upper-cased, without ALL, and in size
        // order.
        EXPECT_EQ(library.save_bom_size_code_library_rows({Record{{"size", "m"}}, Record{{"size", "ALL"}}, Record{{"size", "s"}}}),
                  (std::vector<std::string>{"S", "M"}))
            << server;
        EXPECT_EQ(stored().sizes, (std::vector<std::string>{"S", "M"})) << server;
    }
}

// Thirty orders hold ten numbered colours, each used three times, plus Navy in every one: 11
// colours in the sizes M and L. Both clients learn from the same orders, so counting per client
// would give 22.
TEST_P(CodeLibraryClients, TheServerLearnsFromItsApprovedOrdersEachColourOnce) {
    for (int i = 0; i < 30; ++i) {
        Json raw = {{"items", Json::array({Json{{"mfg_color", "Colour " + std::to_string(i % 10)}, {"size_desc", "M"}},
                                           Json{{"mfg_color", "Navy"}, {"color_code", "5"}, {"size_desc", "L"}}})}};
        // The last order is not approved, but it costs no colour: its "Colour 9" also comes from
        // orders 9 and 19.
        store_order("PO" + std::to_string(i), i == 29 ? "checking" : "approved", raw);
    }
    // Hidden and XS occur in this unapproved order alone, so either one in the library would show
    // that the status was ignored.
    store_order("PO-X", "checking", Json{{"items", Json::array({Json{{"mfg_color", "Hidden"}, {"size_desc", "XS"}}})}});
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    BomCodeLibraries a(ctx());
    BomCodeLibraries b(other);
    // Two windows open at once: each colour is added once between them.
    auto first = std::async(std::launch::async, [&] { return a.ensure_bom_color_size_code_library_from_purchase_orders(); });
    auto second = std::async(std::launch::async, [&] { return b.ensure_bom_color_size_code_library_from_purchase_orders(); });
    // Both results are collected before anything is checked, so the counts and the stored state
    // are final.
    BomCodeLibraryLearning one = first.get();
    BomCodeLibraryLearning two = second.get();
    // Only the sum is fixed. Which client adds how many depends on whose call gets through first,
    // so checking one of them alone would make the test fail at random.
    EXPECT_EQ(one.added_colors + two.added_colors, 11);
    EXPECT_EQ(one.added_sizes + two.added_sizes, 2);
    BomCodeLibraryState now = stored();
    EXPECT_EQ(now.colors.size(), 11u);
    EXPECT_EQ(now.sizes, (std::vector<std::string>{"M", "L"}));
    // This must work for client A even if B's call did the storing, so the learning has to leave A
    // with the library as it now stands and not just with its own additions.
    EXPECT_EQ(a.resolve_bom_color_code_from_library("navy"), "005");
    // Nothing new: nothing counted, nothing written.
    EXPECT_EQ(a.ensure_bom_color_size_code_library_from_purchase_orders(), BomCodeLibraryLearning{});
    // The same in local mode, through the local server.
    use_server(base_url(), "local");
    // LIME and XL are new and the colour has no code, so the next count is one colour, no fill and
    // one size. The thirty older orders are read again and add nothing.
    store_order("PO-L", "approved", Json{{"items", Json::array({Json{{"mfg_color", "Lime"}, {"size_desc", "XL"}}})}});
    BomCodeLibraries local(ctx());
    EXPECT_EQ(local.ensure_bom_color_size_code_library_from_purchase_orders(), (BomCodeLibraryLearning{1, 0, 1}));
    EXPECT_EQ(stored().sizes, (std::vector<std::string>{"M", "L", "XL"}));
}

TEST_P(CodeLibraryClients, WritingTheLibrariesNeedsABomWriteRight) {
    // user_with gives back a session token, which is passed with each post and later set for the
    // client itself.
    std::string viewer = user_with("viewer@x.com", {"action.bom.export_report"});
    std::string editor = user_with("bomeditor@x.com", {"action.bom.edit"});
    Json add = color_changes({color_op("add", "RED", "1")});
    EXPECT_EQ(post("/api/bom/code-libraries/changes", add, viewer)->status, 403);
    // The general settings route can replace either library as a whole, so it needs the same right
    // as the change route. Without that check a viewer could get round the 403 above by writing
    // the setting directly.
    EXPECT_EQ(post("/api/app-setting", {{"key", COLOR_CODE_LIBRARY_SETTING}, {"value", {{"items", Json::array()}}}}, viewer)->status,
              403);
    EXPECT_EQ(post("/api/app-setting", {{"key", SIZE_CODE_LIBRARY_SETTING}, {"value", {{"items", Json::array()}}}}, viewer)->status,
              403);
    // The refused requests must have left nothing behind, which the status codes alone do not
    // show.
    EXPECT_TRUE(stored().colors.empty());
    // Reading and the learning need a session only.
    EXPECT_EQ(post("/api/bom/code-libraries/learn", Json::object(), viewer)->status, 200);
    // An empty token means no session and gives 401, unlike the 403 for a known user who lacks the
    // right.
    EXPECT_EQ(post("/api/bom/code-libraries/learn", Json::object(), "")->status, 401);
    auto stored_reply = post("/api/bom/code-libraries/changes", add, editor);
    // Stops the test if no reply came, since the next line reads its status and body.
    ASSERT_TRUE(stored_reply);
    EXPECT_EQ(stored_reply->status, 200) << stored_reply->body;
    EXPECT_EQ(stored().colors, entries({{"RED", "001"}}));
    // A malformed change is refused with its reason.
    auto bad = post("/api/bom/code-libraries/changes", color_changes({color_op("swap", "A")}), editor);
    // Answers 400 even for a user who may write: the unknown operation is an error in the request,
    // not a missing right or a clash.
    EXPECT_EQ(bad->status, 400);
    // Through the client: a viewer's write fails with the server's answer and changes nothing.
    net::set_session_token(viewer);
    // Made after the viewer's token is set, so the save below goes out under the viewer's session.
    // The editor's token was passed by hand and does not apply here.
    BomCodeLibraries library(ctx());
    EXPECT_THROW(library.save_bom_color_code_library_entries({Record{{"color", "Blue"}, {"color_code", "2"}}}),
                 net::ApiStatusError);
    EXPECT_EQ(stored().colors, entries({{"RED", "001"}}));
}

TEST_P(CodeLibraryClients, AServerWithoutTheLearningLearnsFromItsOrderList) {
    // An older server: app settings and the order list, no library operations.
    test::TinyPeer peer;
    // The peer answers on its own threads, so the handlers take this lock around the shared
    // settings.
    std::mutex mutex;
    Json settings = Json::object();
    peer.on("GET", "/api/app-setting", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        std::string key = req.get_param_value("key");
        // No setting exists at first, so the first learning has to take this 404 as an empty
        // library and go on. That differs from the 503 of the order list below, which has to stop
        // it.
        if (!settings.contains(key)) {
            res.status = 404;
            res.set_content(R"({"detail": "Not Found"})", "application/json");
            return;
        }
        res.set_content(Json{{"key", key}, {"value", settings[key]}}.dump(), "application/json");
    });
    peer.on("POST", "/api/app-setting", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        Json body = Json::parse(req.body);
        // Keeps whatever the client sends without checking or normalising it, so the later checks
        // show what the client itself wrote.
        settings[body["key"].get<std::string>()] = body["value"];
        res.set_content(Json{{"value", body["value"]}}.dump(), "application/json");
    });
    Json approved = {{"items", Json::array({Json{{"mfg_color", "Navy"}, {"color_code", "5"}, {"size_desc", "M"}}})}};
    Json checking = {{"items", Json::array({Json{{"mfg_color", "Hidden"}, {"size_desc", "XS"}}})}};
    // Atomic because the test thread sets it while the handler reads it on a server thread.
    std::atomic<bool> orders_fail = false;
    peer.on("GET", "/api/orders", [&](const httplib::Request& req, httplib::Response& res) {
        if (orders_fail) {
            res.status = 503;
            res.set_content(R"({"detail": "busy"})", "application/json");
            return;
        }
        // Two pages by cursor, as a paging server answers.
        bool second = req.has_param("cursor");
        // The first page holds the approved order and points on with cursor "1"; the second holds
        // the unapproved one and a null cursor, which ends the list. The client therefore has to
        // pass over Hidden and XS by their status.
        Json row = second ? Json{{"id", 1}, {"po_number", "PO-1"}, {"status", "checking"}, {"raw_json", checking.dump()}}
                          : Json{{"id", 2}, {"po_number", "PO-2"}, {"status", "approved"}, {"raw_json", approved.dump()}};
        res.set_content(Json{{"items", Json::array({row})}, {"next_cursor", second ? Json() : Json("1")}}.dump(),
                        "application/json");
    });
    // This computer's own store holds an approved order the server does not have: never learnt from.
    store_order("LOCAL-1", "approved", Json{{"items", Json::array({Json{{"mfg_color", "Local"}, {"size_desc", "L"}}})}});
    data::DataContext old(db_path_, test::server_settings_for(peer.base_url()));
    BomCodeLibraries library(old);
    // One colour with its code and one size: NAVY counts as added, not as filled. Local and L from
    // this computer's store, or Hidden and XS from the second page, would raise these counts.
    EXPECT_EQ(library.ensure_bom_color_size_code_library_from_purchase_orders(), (BomCodeLibraryLearning{1, 0, 1}));
    EXPECT_EQ(normalize_bom_color_code_library_payload(settings[COLOR_CODE_LIBRARY_SETTING]), entries({{"NAVY", "005"}}));
    EXPECT_EQ(normalize_bom_size_code_library_payload(settings[SIZE_CODE_LIBRARY_SETTING]), (std::vector<std::string>{"M"}));
    // The purchase-order module's rows, when it gives them, are read instead.
    Json red = {{"status", "approved"}, {"items", Json::array({Json{{"mfg_color", "Red"}, {"size_desc", "S"}}})}};
    // The callback holds `red` by reference, so `red` has to outlive its use, and it does since
    // both end with the test.
    library.order_rows = [&] { return std::vector<Record>{Record{{"id", 3}, {"status", "approved"}, {"raw_json", red.dump()}}}; };
    EXPECT_EQ(library.ensure_bom_color_size_code_library_from_purchase_orders(), (BomCodeLibraryLearning{1, 0, 1}));
    // NAVY is still there: the client merged what it learnt into the settings it read from the
    // peer and did not replace them. RED has no code in its order and is stored with a blank one.
    EXPECT_EQ(normalize_bom_color_code_library_payload(settings[COLOR_CODE_LIBRARY_SETTING]),
              entries({{"NAVY", "005"}, {"RED", ""}}));
    // A failed read of the order list fails the learning and writes nothing.
    library.order_rows = nullptr;
    orders_fail = true;
    Json before = settings;
    EXPECT_THROW(library.ensure_bom_color_size_code_library_from_purchase_orders(), std::exception);
    // Compares the whole settings object, so a partial write of either library would be noticed.
    EXPECT_EQ(settings, before);
}

// A failed read looks like an empty library. If a save went ahead from that copy, it would replace
// the stored colours with the new one alone, so saving and learning have to throw instead.
TEST_P(CodeLibraryClients, AFailedReadNeverLeadsToAWrite) {
    store::set_app_setting(db_path_, COLOR_CODE_LIBRARY_SETTING, bom_color_code_library_value(entries({{"RED", "001"}})));
    use_refused_server();
    BomCodeLibraries library(ctx());
    // The plain load does not throw, and it does not fall back to the RED held in this computer's
    // store. It returns no rows, and read_failed() is what tells this apart from a library that
    // really is empty.
    EXPECT_TRUE(library.load_bom_color_code_library_rows().empty());
    EXPECT_TRUE(library.read_failed());
    EXPECT_THROW(library.save_bom_color_code_library_entries({Record{{"color", "Blue"}, {"color_code", "2"}}}),
                 std::exception);
    EXPECT_THROW(library.ensure_bom_color_size_code_library_from_purchase_orders(), std::exception);
    // Unlike the plain load, this read throws. Its result serves as the base of a later
    // difference, and an empty base would be wrong.
    EXPECT_THROW(library.read_bom_code_libraries(), std::exception);
    EXPECT_EQ(stored().colors, entries({{"RED", "001"}}));
}

}  // namespace

// The TEST_P bodies above run nothing until their suite is instantiated; without this line they
// would compile and be left out.
MORAVEL_STORE_TEST_SUITE(CodeLibraryClients);
