// The crop adjuster's rules without a window, and the stored crop of an
// import item through the real moravel-server on SQLite and PostgreSQL.
#include "core/errors.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "domain/costing/crop_adjust.h"
#include "data/costing/crop_adjust.h"
#include "domain/costing/form_assets.h"
#include "data/costing/form_assets.h"
#include "net/operations_costing_assets.h"
#include "store/app_settings.h"
#include "store/costing_imports.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

namespace fs = std::filesystem;

// A box may be a list or an object with named sides, and number text counts as a number. Fractions
// are cut, so 10.9 reads as 10. A short list, a missing side, other text, null or a value such as
// 1e300 that no int can hold gives no box at all, never a partly filled one.
TEST(CropAdjustRules, BoxesAreReadAsFourWholeNumbers) {
    struct Case {
        const char* json;
        std::optional<CropBox> box;
    };
    const Case cases[] = {
        {"[100, 40, 500, 300]", CropBox{100, 40, 500, 300}},
        {"[\"100\", \"40\", \"500\", \"300\"]", CropBox{100, 40, 500, 300}},
        {"{\"left\": 1, \"top\": 2, \"right\": 30, \"bottom\": 40}", CropBox{1, 2, 30, 40}},
        {"[10.9, 0, 20, 20]", CropBox{10, 0, 20, 20}},
        {"[1, 2, 3]", std::nullopt},
        {"[1, \"x\", 3, 4]", std::nullopt},
        {"{\"left\": 1}", std::nullopt},
        {"null", std::nullopt},
        {"[1e300, 0, 1, 1]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_crop_box(Json::parse(c.json)), c.box) << c.json;
    // Clamped to the panel and ordered.
    EXPECT_EQ(clamp_crop_box({500, 300, -20, 40}, 400, 250), (CropBox{0, 40, 400, 250}));
    // Both corners lie beyond the 400 by 250 panel, so left and right both become 400 and top and
    // bottom both 250. Clamping does not fail on such a box but returns one without area, which
    // the caller has to test with empty().
    EXPECT_TRUE(clamp_crop_box({500, 300, 900, 800}, 400, 250).empty());
}

TEST(CropAdjustRules, DisplayScaleShrinksButNeverEnlarges) {
    struct Case {
        int w, h;
        double scale;
        int dw, dh;
    };
    // The rows agree with a display limit of 900 by 620, the tighter side deciding: 1800 wide
    // gives 900/1800 = 0.5, while 900 by 1240 already fits in width and gets 620/1240 = 0.5 from
    // its height. A panel of no size keeps scale 1.0, and a side is at least 1 pixel, so 3 * 0.1 =
    // 0.3 is shown as 1.
    const Case cases[] = {{1800, 620, 0.5, 900, 310}, {400, 300, 1.0, 400, 300}, {900, 1240, 0.5, 450, 620},
                          {0, 0, 1.0, 1, 1},          {9000, 3, 0.1, 900, 1}};
    for (const auto& c : cases) {
        double scale = crop_display_scale(c.w, c.h);
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(crop_display_side(c.w, scale), c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(crop_display_side(c.h, scale), c.dh) << c.w << "x" << c.h;
    }
}

// The crop is stored in panel pixels but dragged in display pixels, so the two conversions must
// undo each other. Otherwise opening and saving without a drag would shift the stored crop.
TEST(CropAdjustRules, AHalfSizePanelSavesTheSameCropBack) {
    const double scale = crop_display_scale(1800, 620);
    CropBox shown = crop_box_on_display({100, 40, 500, 300}, scale);
    EXPECT_EQ(shown, (CropBox{50, 20, 250, 150}));
    CropRectangle rect(900, 310, shown);
    // A box that already fits the canvas must pass through the constructor unchanged, or the way
    // back below would start from other numbers.
    EXPECT_EQ(rect.rect(), shown);
    EXPECT_EQ(crop_box_from_display(rect.rect(), 900, 310, scale), (CropBox{100, 40, 500, 300}));
    // Under 10 pixels on a side nothing is saved.
    EXPECT_FALSE(crop_box_from_display({5, 5, 14, 100}, 900, 310, scale));
    // The limit applies to the box as displayed: here the width is 15 - 5 = 10 and passes, above
    // it is 14 - 5 = 9 and fails, although 9 display pixels are 18 panel pixels at this scale.
    EXPECT_TRUE(crop_box_from_display({5, 5, 15, 100}, 900, 310, scale));
}

TEST(CropAdjustRules, PressPicksTheHandleUnderThePointer) {
    struct Case {
        int x, y;
        CropMode mode;
    };
    // The rectangle spans 50 to 250 across and 20 to 150 down. Presses 5 pixels outside an edge or
    // corner still take its handle, while x = 39, 11 pixels left of the edge, starts a new
    // rectangle. Changing the reach of the handles has to keep both true.
    const Case cases[] = {
        {45, 15, CropMode::NW},   {255, 15, CropMode::NE}, {45, 155, CropMode::SW}, {255, 155, CropMode::SE},
        {45, 80, CropMode::W},    {255, 80, CropMode::E},  {150, 15, CropMode::N},  {150, 155, CropMode::S},
        {150, 80, CropMode::Move}, {400, 250, CropMode::Draw}, {39, 80, CropMode::Draw},
    };
    for (const auto& c : cases) {
        // A new rectangle for each case, because a press that starts drawing replaces the box and
        // would move the handles for the cases after it.
        CropRectangle rect(900, 310, {50, 20, 250, 150});
        rect.press(c.x, c.y);
        EXPECT_EQ(crop_mode_name(rect.mode()), crop_mode_name(c.mode)) << c.x << "," << c.y;
        // Drawing starts at once with a 24 by 24 box at the pointer, so (400, 250) gives {400,
        // 250, 424, 274}. A press on a handle or inside the box changes nothing until the drag.
        if (c.mode == CropMode::Draw) EXPECT_EQ(rect.rect(), (CropBox{c.x, c.y, c.x + 24, c.y + 24}));
        else EXPECT_EQ(rect.rect(), (CropBox{50, 20, 250, 150}));
    }
}

TEST(CropAdjustRules, DragsKeepTheRectangleOnTheCanvasAndAtLeast24Wide) {
    struct Case {
        const char* name;
        int px, py, x, y;
        CropBox expected;
    };
    // A dragged edge stops 24 pixels from the opposite one: the right edge at 50 + 24 = 74, the
    // left at 250 - 24 = 226, the bottom at 20 + 24 = 44. A move keeps the size, so a box 200 wide
    // ends at 900 - 200 = 700. A drawn point grows to 24 by 24 and is pushed back inside: 300 + 24
    // passes 310, so its top becomes 286.
    const Case cases[] = {
        {"right edge past the left", 250, 80, 10, 80, {50, 20, 74, 150}},
        {"left edge past the right", 50, 80, 600, 80, {226, 20, 250, 150}},
        {"bottom edge up past the top", 150, 150, 150, 0, {50, 20, 250, 44}},
        {"corner out of the canvas", 250, 150, 2000, 2000, {50, 20, 900, 310}},
        {"move against the right edge", 150, 80, 2000, 80, {700, 20, 900, 150}},
        {"move against the top left", 150, 80, -500, -500, {0, 0, 200, 130}},
        {"draw backwards", 600, 300, 500, 200, {500, 200, 600, 300}},
        {"draw a point", 600, 300, 600, 300, {600, 286, 624, 310}},
    };
    for (const auto& c : cases) {
        CropRectangle rect(900, 310, {50, 20, 250, 150});
        rect.press(c.px, c.py);
        // The drag takes the pointer's position, not a distance. For a move the offset from the
        // press counts: with y still at 80 the box keeps its top at 20.
        rect.drag(c.x, c.y);
        EXPECT_EQ(rect.rect(), c.expected) << c.name;
    }
}

TEST(CropAdjustRules, VariantsOfferTheAdjusterOnlyWithBothBoxesAndBothImages) {
    Json good = Json::parse(R"({"variant_id": 7, "image_path": "/a/p.png", "page_image_path": "/a/page.png",
        "crop_meta": {"source_box": [0, 0, 100, 100], "crop_box": [1, 2, 30, 40]}})");
    auto inputs = crop_variant_inputs(good);
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->crop_box, (CropBox{1, 2, 30, 40}));
    EXPECT_EQ(inputs->variant_id, 7);
    for (const char* drop : {"image_path", "page_image_path"}) {
        // Each round damages its own copy of the good variant, so a refusal can come from that one
        // field alone. A path of one space counts as missing.
        Json bad = good;
        bad[drop] = " ";
        EXPECT_FALSE(crop_variant_inputs(bad)) << drop;
    }
    for (const char* drop : {"source_box", "crop_box"}) {
        Json bad = good;
        bad["crop_meta"].erase(drop);
        EXPECT_FALSE(crop_variant_inputs(bad)) << drop;
    }
    // The first variant has a picture but no page image or boxes, so the search must pass over it
    // and answer index 1. With no usable variant there is no index, rather than 0.
    Record row{{"variants", Json::array({Json{{"image_path", "x.png"}}, good})}};
    EXPECT_EQ(costing_crop_variant_index(row), 1u);
    EXPECT_FALSE(costing_crop_variant_index(Record{{"variants", Json::array()}}));
}

TEST(CropAdjustRules, TheCurrentVariantFollowsItsIdThenItsPosition) {
    Record row{{"variants", Json::array({Json{{"variant_id", 11}}, Json{{"variant_id", 12}}, Json{{"style_code", "A"}}})}};
    struct Case {
        Json id;
        std::size_t position;
        std::size_t expected;
    };
    const Case cases[] = {
        {nullptr, 0, 0}, {nullptr, 2, 2}, {nullptr, 3, 0},  // out of range: the first
        {12, 0, 1},      {12, 2, 1},                         // the id wins over a moved position
        {99, 2, 2},      {99, 7, 0},                         // an id that is gone: the position
    };
    for (const auto& c : cases)
        EXPECT_EQ(costing_current_variant_index(row, c.id, c.position), c.expected) << c.id << " " << c.position;
    // With no variants, or no such key in the row, the answer is still 0. The result is therefore
    // not proof that a variant exists, and a caller must check the list before indexing with it.
    EXPECT_EQ(costing_current_variant_index(Record{{"variants", Json::array()}}, 12, 3), 0u);
    EXPECT_EQ(costing_current_variant_index(Record::object(), nullptr, 1), 0u);
}

TEST(CropAdjustRules, AVariantIsNamedByItsColourElseItsDescription) {
    // Colour fields come before the description and the style code comes last. Names are trimmed
    // and an empty label is passed over, so the second case falls through to its mfg_color. A
    // variant that is not an object gives an empty name instead of an error.
    const std::pair<Json, std::string> cases[] = {
        {Json{{"color_label", " Navy "}, {"description", "Tee"}}, "Navy"},
        {Json{{"color_label", ""}, {"mfg_color", "RED 01"}, {"description", "Tee"}}, "RED 01"},
        {Json{{"manf_color", "Black"}}, "Black"},
        {Json{{"description", "Tee"}, {"style_code", "DKL100"}}, "Tee"},
        {Json{{"style_code", "DKL100"}}, "DKL100"},
        {Json::object(), ""},
        {Json("text"), ""},
    };
    for (const auto& [variant, name] : cases) EXPECT_EQ(costing_variant_choice_name(variant), name) << variant;
}

TEST(CropAdjustRules, ThePictureIsWrittenOnlyInsideTheSystemsFolders) {
    test::TempDir dir;
    const fs::path kept = dir / "data" / "costing_images";
    const fs::path cache = dir / "data" / "costing_cache";
    const fs::path outside = dir / "home" / "notes.png";
    fs::create_directories(kept / "imp1");
    fs::create_directories(cache / "sheet");
    fs::create_directories(outside.parent_path());
    write_text_file(outside, "precious");
    // The link's own path lies inside the kept folder but writing through it would overwrite the
    // file outside. Comparing path text is not enough; the link has to be resolved first.
    fs::create_symlink(outside, kept / "imp1" / "link.png");
    struct Case {
        std::string path;
        bool in_place;
    };
    // The first two pictures do not exist on disk, so the decision must also work for a file still
    // to be written. The path with \"..\" begins with the kept folder yet leads out of it, and the
    // folder itself is no picture target.
    const Case cases[] = {
        {(kept / "imp1" / "p1_DKL100.png").string(), true},
        {(cache / "sheet" / "p1_DKL100.jpg").string(), true},
        {outside.string(), false},
        {(kept / "imp1" / ".." / ".." / ".." / "home" / "notes.png").string(), false},
        {(kept / "imp1" / "link.png").string(), false},
        {kept.string(), false},
        {"http://server/shared/costing-images/a.png", false},
        {"relative.png", false},
    };
    for (const auto& c : cases) {
        fs::path target = costing_crop_write_target(c.path, kept, cache, "dkl-100", "ab12");
        if (c.in_place) {
            EXPECT_EQ(target, fs::path(c.path)) << c.path;
        } else {
            // A path that may not be written is not an error: the picture goes to a new file under
            // the kept folder's adjusted directory, named from the cleaned style code and the
            // given token, so dkl-100 and ab12 give DKL100_ab12.
            EXPECT_EQ(target.parent_path(), kept / "adjusted") << c.path;
            EXPECT_EQ(target.filename().string().rfind("DKL100_ab12.", 0), 0u) << target;
        }
    }
    EXPECT_EQ(costing_crop_write_target((cache / "x.jpeg").string(), kept, cache, "", "q").extension(), ".jpeg");
    // Style code and token become part of a file name, so separators and dots are dropped from
    // them. Nothing is left of either here: the code falls back to costing, the token is empty,
    // and the .exe ending is replaced by .png.
    EXPECT_EQ(costing_crop_write_target(outside.string() + ".exe", kept, cache, "../..", "..").filename(), "costing_.png");
}

// The rules the server's crop and template transactions apply to what they read.
TEST(CropAdjustRules, AStoredCropKeepsItsOtherMetaAndTheTemplateIsClaimedOnce) {
    struct MetaCase {
        const char* stored;
        const char* expected;
    };
    // Only crop_box is replaced in a stored object. Text that is empty, unreadable or not an
    // object cannot be merged into, so it gives way to a new object holding the crop box alone.
    const MetaCase metas[] = {
        {R"({"source_box": [10, 20, 410, 320], "crop_box": [1, 2, 3, 4]})",
         R"({"source_box": [10, 20, 410, 320], "crop_box": [5, 6, 70, 80]})"},
        {"", R"({"crop_box": [5, 6, 70, 80]})"},
        {"not json", R"({"crop_box": [5, 6, 70, 80]})"},
        {"[1, 2]", R"({"crop_box": [5, 6, 70, 80]})"},
        {R"({"page": 3})", R"({"page": 3, "crop_box": [5, 6, 70, 80]})"},
    };
    for (const auto& c : metas)
        EXPECT_EQ(Json::parse(costing_crop_meta_with_box(c.stored, {5, 6, 70, 80})), Json::parse(c.expected)) << c.stored;
    EXPECT_EQ(costing_crop_variant_id(Json("12")), 12);
    // Null, zero, negative and non-numeric ids throw, so a bad id stops before it can be used to
    // look for a variant.
    for (const Json& bad : {Json(), Json(0), Json(-3), Json("x")}) EXPECT_THROW(costing_crop_variant_id(bad), AppError) << bad;

    struct ClaimCase {
        const char* name;
        Json stored;
        const char* url;
        const char* kept_url;  // null: refused
        bool changed;
    };
    // The address is trimmed, and a stored address of blanks counts as none. A real stored address
    // wins over a later one and leaves changed false, while anything but http or https throws.
    const ClaimCase claims[] = {
        {"nothing stored", Json(), " http://h/a ", "http://h/a", true},
        {"an empty address", Json{{"template_url", " "}, {"note", "kept"}}, "https://h/b", "https://h/b", true},
        {"an address stored first", Json{{"template_url", "http://h/first"}}, "http://h/later", "http://h/first", false},
        {"a local path", Json(), "/etc/passwd", nullptr, false},
        {"another scheme", Json(), "ftp://h/a", nullptr, false},
    };
    for (const auto& c : claims) {
        if (!c.kept_url) {
            EXPECT_THROW(claim_costing_form_template(c.stored, c.url), AppError) << c.name;
            continue;
        }
        CostingFormTemplateClaim claim = claim_costing_form_template(c.stored, c.url);
        EXPECT_EQ(claim.assets["template_url"], c.kept_url) << c.name;
        EXPECT_EQ(claim.changed, c.changed) << c.name;
        if (c.stored.is_object() && c.stored.contains("note")) EXPECT_EQ(claim.assets["note"], "kept") << c.name;
    }
}

// The variant carries no variant_id; the tests read the one the store assigned after saving.
Record line_sheet_import(const std::string& image_path) {
    return Record{{"collection", "BRISAS"},
                  {"season", "SPRING"},
                  {"source_pdf", "/sheets/a.pdf"},
                  {"items", Json::array({Json{{"style_code", "DKL100"},
                                              {"description", "Tee"},
                                              {"image_path", image_path},
                                              {"page_image_path", "/pages/p1.png"},
                                              {"page_number", 1},
                                              {"crop_meta", Json{{"source_box", Json::array({10, 20, 410, 320})},
                                                                 {"crop_box", Json::array({1, 2, 3, 4})}}}}})}};
}

// Reads the database directly, so the checks see what was really stored and not what the client
// was told.
Json stored_variant(const fs::path& db) {
    auto imports = store::get_all_costing_imports(db);
    return imports.at(0)["items"].at(0);
}

class CropStoreThroughServer : public test::DataServerTest {};

TEST_P(CropStoreThroughServer, TheUploadedPictureAndCropAreStoredWithTheItemAndRightsAreChecked) {
    store::save_costing_import(db_path_, line_sheet_import("/old/p.png"));
    Json variant = stored_variant(db_path_);
    ASSERT_TRUE(variant["variant_id"].is_number_integer()) << variant.dump();

    fs::path picture = runtime_paths().data_dir / "costing_images" / "adjusted" / "DKL100_a.png";
    write_text_file(picture, "not really a png, but bytes");
    // The local file is uploaded and the item gets the server's address for it, which is also the
    // return value. The bytes are no real image, so this path must not depend on decoding them.
    std::string stored = set_costing_variant_crop_in_source(ctx(), variant["variant_id"], picture.string(), {5, 6, 70, 80});
    EXPECT_EQ(stored.rfind(base_url() + "/shared/costing-images/", 0), 0u) << stored;
    Json after = stored_variant(db_path_);
    EXPECT_EQ(after["image_path"], stored);
    EXPECT_EQ(after["crop_meta"]["crop_box"], Json::array({5, 6, 70, 80}));
    EXPECT_EQ(after["crop_meta"]["source_box"], Json::array({10, 20, 410, 320}));

    // Gone items and bad boxes are refused; a user without the right gets 403.
    EXPECT_THROW(set_costing_variant_crop_in_source(ctx(), 999999, picture.string(), {5, 6, 70, 80}), std::exception);
    std::string clerk = user_with("clerk@x.com", {"action.costing.export_report"});
    // Posted directly to the route, past the client function, so that the server's own check of
    // the right is what answers.
    auto res = post(net::COSTING_VARIANT_CROP_PATH,
                    Json{{"variant_id", variant["variant_id"]}, {"image_path", "http://x/y.png"}, {"crop_box", {1, 1, 9, 9}}},
                    clerk);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // The fixture's own token is used here, so the 400 comes from the box of two numbers and not
    // from a missing right.
    res = post(net::COSTING_VARIANT_CROP_PATH,
               Json{{"variant_id", variant["variant_id"]}, {"image_path", "http://x/y.png"}, {"crop_box", {1, 1}}}, token_);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // Neither refused request may have touched the item: it still has the address from the
    // successful save.
    EXPECT_EQ(stored_variant(db_path_)["image_path"], stored);
}

TEST_P(CropStoreThroughServer, InLocalModeTheLocalServerTakesTheCropAndWithoutOneNothingIsStored) {
    store::save_costing_import(db_path_, line_sheet_import("/old/p.png"));
    Json variant = stored_variant(db_path_);
    const fs::path picture = runtime_paths().data_dir / "costing_images" / "adjusted" / "DKL100_l.png";
    write_text_file(picture, "local picture bytes");
    use_no_server();
    EXPECT_THROW(set_costing_variant_crop_in_source(ctx(), variant["variant_id"], picture.string(), {0, 0, 40, 50}),
                 std::exception);
    // The failed call must leave the old path in place; a path to a picture that was never
    // uploaded would be useless to other clients.
    EXPECT_EQ(stored_variant(db_path_)["image_path"], "/old/p.png");
    use_server(base_url(), "local");
    std::string stored = set_costing_variant_crop_in_source(ctx(), variant["variant_id"], picture.string(), {0, 0, 40, 50});
    EXPECT_EQ(stored.rfind(base_url() + "/shared/costing-images/", 0), 0u) << stored;
    Json after = stored_variant(db_path_);
    EXPECT_EQ(after["image_path"], stored);
    EXPECT_EQ(after["crop_meta"]["crop_box"], Json::array({0, 0, 40, 50}));
    EXPECT_THROW(set_costing_variant_crop_in_source(ctx(), 424242, picture.string(), {0, 0, 40, 50}), std::exception);
}

TEST_P(CropStoreThroughServer, TwoClientsClaimingTheTemplateAtOnceBothGetTheFirstAddress) {
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    for (int round = 0; round < 4; ++round) {
        // The blank address makes the template free to claim again in each round, and the note
        // shows whether a claim overwrites the rest of the setting.
        store::set_app_setting(db_path_, "costing_form_assets", Json{{"template_url", ""}, {"note", "kept"}});
        Record first, second;
        // Each thread fills its own record through its own context, and both records are read only
        // after the joins, so the race is confined to the server's claim.
        std::thread a([&] { first = claim_costing_form_template_in_source(ctx(), "http://h/a" + std::to_string(round)); });
        std::thread b([&] { second = claim_costing_form_template_in_source(other, "http://h/b" + std::to_string(round)); });
        a.join();
        b.join();
        Json stored = store::get_app_setting(db_path_, "costing_form_assets");
        EXPECT_EQ(first, stored);
        EXPECT_EQ(second, stored);
        EXPECT_EQ(stored["note"], "kept");
        std::string url = stored["template_url"];
        // Either client may win. The round number in the address keeps a value left from an
        // earlier round from passing.
        EXPECT_TRUE(url == "http://h/a" + std::to_string(round) || url == "http://h/b" + std::to_string(round)) << url;
    }
    // A stored address stays; a local path is never claimed.
    EXPECT_EQ(claim_costing_form_template_in_source(ctx(), "http://h/later")["template_url"],
              store::get_app_setting(db_path_, "costing_form_assets")["template_url"]);
    // An address is already stored at this point, yet the local path still throws instead of being
    // answered with the stored one.
    EXPECT_THROW(claim_costing_form_template_in_source(ctx(), "/etc/passwd"), std::exception);
}

// The TEST_P cases need their suite instantiated with parameters to run; googletest does not do
// that by itself.
MORAVEL_STORE_TEST_SUITE(CropStoreThroughServer);

}  // namespace
}  // namespace moravel::domain::costing
