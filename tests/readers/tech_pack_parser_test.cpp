// The tech-pack reader over generated tech packs: the whole record, the image
// files, the messages and hostile files.
#include "readers/tech_pack_parser.h"

#include "docs/pdf/pdf_document.h"
#include "readers/tech_pack_fixture.h"
#include "support/failure.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using moravel::Json;
using moravel::Record;
using moravel::readers::parse_tech_pack_pdf;
using moravel::readers::TechPackParseError;
using moravel::test::build_tech_pack;
using moravel::test::failure_of;
using moravel::test::framed_pixels;
using moravel::test::standard_tech_pack;
using moravel::test::TechPackFixture;
using moravel::test::TempDir;

namespace {

// The file name matters beyond the disk: the reader falls back on it for the style code when the
// pages give none. Tests that save several fixtures in one folder pass their own names, so that
// one PDF does not replace another.
fs::path save(const TempDir& dir, const TechPackFixture& fixture, const std::string& name = "MV-24017 tech pack.pdf") {
    fs::path path = dir / name;
    build_tech_pack(fixture).save(path);
    return path;
}

// A missing folder gives an empty set, so a test can check that nothing was written without
// knowing whether the folder was made. The set also removes the unspecified order of directory
// iteration. Subfolders are not entered.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The size of a PNG and the box of its pixels that are not white.
struct PngFacts {
    // Both stay 0 when the file cannot be read as an image, so a check for a width above 0 doubles
    // as a check that the file decodes.
    int width = 0, height = 0;
    cv::Rect ink;
};
PngFacts png_facts(const fs::path& path) {
    cv::Mat image = cv::imread(path.string(), cv::IMREAD_COLOR);
    PngFacts facts;
    if (image.empty()) return facts;
    facts.width = image.cols;
    facts.height = image.rows;
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    // The comparison gives a mask that is non-zero wherever the grey value is below 255, so even a
    // faint 254 counts as ink. boundingRect then returns the smallest box around those pixels.
    cv::Mat ink = grey < 255;
    facts.ink = cv::boundingRect(ink);
    return facts;
}

// The order counts as well as the names, since the test compares these with the record's keys as a
// sequence. A new field must be added at the place where the reader puts it.
const char* const EXPECTED_KEYS[] = {
    "style_code",        "style_name",        "season",          "collection",       "image_path",
    "preview_images",    "source_files",      "factory",         "sample_stage",     "production_status",
    "quality_status",    "overview_notes",    "instructions_notes", "stitching_notes", "pom_notes",
    "events_notes",      "overview_data",     "bom_data",        "construction_data", "stitching_data",
    "pom_data",          "design_intent_data", "attachments_data"};

}  // namespace

// Reads the standard pack once and compares the key order, the record and the files on disk.
// Changing a text or a box in the fixture usually means changing the expected values here too,
// including file names, which are built from the item texts.
TEST(TechPackReader, AGeneratedTechPackReadsIntoTheExactRecord) {
    TempDir dir;
    fs::path pdf = save(dir, standard_tech_pack());
    // Neither of these two folder levels exists yet, so the read has to create the parent as well.
    fs::path previews = dir / "download_tech_pack" / "previews";
    Record record = parse_tech_pack_pdf(pdf.string(), previews);

    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(EXPECTED_KEYS), std::end(EXPECTED_KEYS)));

    const std::string p = previews.string() + "/";
    // The paths depend on the temporary folder, so image_path, preview_images, source_files and
    // bom_data are left empty here and filled in below, as is pom_data. The collection repeats the
    // brand, and both notes fields join the two design details with a blank line between them.
    Json expected = Json::parse(R"({
      "style_code": "MV24017", "style_name": "Classic Crew Tee", "season": "Spring 2025",
      "collection": "Moravel Basics", "image_path": "", "preview_images": [], "source_files": [],
      "factory": "", "sample_stage": "", "production_status": "Approved", "quality_status": "",
      "overview_notes": "Relaxed fit with dropped shoulders\n\nGarment dyed",
      "instructions_notes": "Relaxed fit with dropped shoulders\n\nGarment dyed",
      "stitching_notes": "", "pom_notes": "", "events_notes": "",
      "overview_data": {
        "style_name": "Classic Crew Tee", "brand": "Moravel Basics", "request_no": "10045", "season": "Spring 2025",
        "status": "Approved", "designer": "Anna Lee", "tech_designer": "Binh Tran", "product_manager": "Carl Ode",
        "carryover_new": "New", "division": "Mens", "department": "Knit Tops", "sub_department": "Tees",
        "class_name": "Short Sleeve", "sub_class": "Crew Neck", "treatments": ["Enzyme Wash Garment Soft hand"],
        "size_ranges": ["XS-XXL Regular"],
        "colors": [{"color_name": "NAVY TCX", "colorway": "C01"},
                   {"color_name": "HEATHER GREY MELANGE", "colorway": "C02"},
                   {"color_name": "RED TCX", "colorway": "C03"}]},
      "bom_data": [], "construction_data": [
        {"code": "CN-01", "type": "Seam", "details": "Overlock with 4 threads", "comments": "Press open"}],
      "stitching_data": [{"standard_code": "ST-9", "standard_name": "Needle gauge", "comment": "Check daily"}],
      "pom_data": [], "design_intent_data": [{"details": "Relaxed fit with dropped shoulders"}, {"details": "Garment dyed"}],
      "attachments_data": [{"page_number": 2, "title": "Attachments"}]})");
    expected["image_path"] = p + "MV24017_preview_1.png";
    // Page 2 has no picture, hence no preview 2. Pages 4 and 5 do have pictures but give no page
    // preview.
    expected["preview_images"] = Json::array({p + "MV24017_preview_1.png", p + "MV24017_preview_3.png"});
    expected["source_files"] = Json::array({pdf.string()});
    const Json colorways = Json::array({"C01", "C02", "C03"});
    // Builds one expected item from nine values, which must follow the order of the field names
    // below; a shorter list would be read past its end. An empty thumbnail leaves the key out
    // altogether, which is how the Care Label, an item without a picture, appears in the record.
    auto item = [](std::vector<std::string> values, std::string thumbnail) {
        Record row;
        const char* fields[] = {"component", "article_ref", "description", "composition", "position",
                                "qty_um",    "supplier",    "trim_size_um", "comments"};
        for (size_t k = 0; k < 9; ++k) row[fields[k]] = values[k];
        if (!thumbnail.empty()) row["thumbnail_path"] = thumbnail;
        return row;
    };
    // The section name is put in capitals and each run of other characters becomes one underscore,
    // so "Fabrics & Trims" turns into FABRICS_TRIMS. Item names follow the same rule over
    // component, article and description: "Rib", "R-200" and "1x1 rib" give RIB_R_200_1X1_RIB.
    const std::string fabrics = p + "MV24017_bom_FABRICS_TRIMS_page_3_";
    const std::string labels = p + "MV24017_bom_LABELS_page_4_";
    const std::string artwork = p + "MV24017_bom_ARTWORK_page_5_";
    // Wrapped lines are expected back in the field they continue: "WOVEN-A" joins the article
    // number, "Vietnam Branch" the supplier and "both ends" the comments. A label with nothing
    // after it, like the Rib's comments, gives an empty string.
    expected["bom_data"] = Json::array(
        {Record{{"section", "Fabrics & Trims"},
                {"colorways", colorways},
                {"items",
                 Json::array({item({"Body Fabric", "F-100", "Jersey 180gsm", "100% Cotton", "Body", "1.2 M", "Mill Co", "60in",
                        "Main fabric"},
                       fabrics + "item_1_BODY_FABRIC_F_100_JERSEY_180GSM.png"),
                  item({"Rib", "R-200", "1x1 rib", "Cotton Spandex", "Neck", "0.1 M", "Mill Co", "20in", ""},
                       fabrics + "item_2_RIB_R_200_1X1_RIB.png")})},
                {"thumbnail_path", fabrics + "section_preview.png"}},
         Record{{"section", "Labels"},
                {"colorways", colorways},
                {"items",
                 Json::array({item({"Main Label", "ML-001 WOVEN-A", "Woven label", "Polyester", "Center back neck", "1 EA",
                        "Label House Vietnam Branch", "", "Sew flat both ends"},
                       labels + "item_1_MAIN_LABEL_ML_001_WOVEN_A_WOVEN_LABEL.png"),
                  item({"Care Label", "CL-2", "Printed care", "", "Side seam", "1 EA", "Label House", "3x5 cm", "None"},
                       ""),
                  item({"Size Label", "SZ-3", "Size tab", "", "Neck", "1 EA", "Label House", "1x1 cm", "Per size"},
                       labels + "item_3_SIZE_LABEL_SZ_3_SIZE_TAB.png")})},
                {"thumbnail_path", labels + "section_preview.png"}},
         Record{{"section", "Artwork"},
                {"colorways", colorways},
                {"items",
                 Json::array({item({"Chest Print", "AW-7", "Logo print ARTWORK PRODUCTION", "100% COTTON", "Chest", "1 EA",
                        "Print Shop", "10x4 cm", "Water based ink"},
                       artwork + "item_1_CHEST_PRINT_AW_7_LOGO_PRINT_ARTWORK_PRODUCTION.png")})},
                {"thumbnail_path", artwork + "section_preview.png"}}});
    // Neighbouring literals join into one string, so this list has three entries, one for each POM
    // page. The footer lines are drawn on those pages as well, but must not appear in the raw
    // text.
    std::vector<std::string> compacts = {
        "Points of Measure\nModel Name Tee Fit Grading Model TG-1 Grading Method/Incremental\n"
        "Incremental / IN XS S M P/S QA\nA Chest width 1/2 20 21 22",
        "Points of Measure\nModel Name Tee Fit Grading Model TG-1 Grading Method/Incremental\n"
        "Incremental / IN M L XL Tol\nA Chest width 1/2 20 21 22",
        "Points of Measure\nModel Name Tee Fit\nIncremental / IN 4 6 8\nA Chest width 1/2 20 21 22"};
    // Pages 8 and 9 merge into one entry: XS S M and M L XL give five sizes with M once, while
    // P/S, QA and Tol are not taken as sizes. Page 10 has no grading model, and its model name is
    // expected empty although the page prints one.
    expected["pom_data"] = Json::array(
        {Record{{"model_name", "Tee Fit"},
                {"grading_model", "TG-1"},
                {"size_headers", Json::array({"XS", "S", "M", "L", "XL"})},
                {"pages", Json::array({8, 9})},
                {"raw_text", Json::array({compacts[0], compacts[1]})}},
         Record{{"model_name", ""},
                {"grading_model", ""},
                {"size_headers", Json::array({"4", "6", "8"})},
                {"pages", Json::array({10})},
                {"raw_text", Json::array({compacts[2]})}}});
    // The three largest parts are compared before the whole record, so a failure points to the
    // part that differs.
    EXPECT_EQ(record["overview_data"], expected["overview_data"]);
    EXPECT_EQ(record["bom_data"], expected["bom_data"]);
    EXPECT_EQ(record["pom_data"], expected["pom_data"]);
    EXPECT_EQ(record, expected);
    // Fourteen text fields plus the lists of treatments, size ranges and colours make 17. The InDC
    // date on the page has no field of its own.
    EXPECT_EQ(record["overview_data"].size(), 17u);

    // Only the record's files and the one raw image no item took; no temporary files.
    EXPECT_EQ(files_in(previews),
              (std::set<std::string>{"MV24017_preview_1.png", "MV24017_preview_3.png",
                                     "MV24017_bom_FABRICS_TRIMS_page_3_section_preview.png",
                                     "MV24017_bom_FABRICS_TRIMS_page_3_item_1_BODY_FABRIC_F_100_JERSEY_180GSM.png",
                                     "MV24017_bom_FABRICS_TRIMS_page_3_item_2_RIB_R_200_1X1_RIB.png",
                                     "MV24017_bom_LABELS_page_4_section_preview.png",
                                     "MV24017_bom_LABELS_page_4_item_1_MAIN_LABEL_ML_001_WOVEN_A_WOVEN_LABEL.png",
                                     "MV24017_bom_LABELS_page_4_item_3_SIZE_LABEL_SZ_3_SIZE_TAB.png",
                                     "MV24017_bom_ARTWORK_page_5_section_preview.png",
                                     "MV24017_bom_ARTWORK_page_5_item_1_CHEST_PRINT_AW_7_LOGO_PRINT_ARTWORK_PRODUCTION.png",
                                     "MV24017_bom_ARTWORK_page_5_raw_image_2_x36_y120_w99_h79.png"}));
}

// At 180 dpi one point is 2.5 pixels. The overview picture has 16 x 10 coloured pixels of 5 points
// each, so 80 x 50 points or 200 x 125 pixels remain after trimming, plus the margin on both
// sides.
TEST(TechPackReader, ImagesAreCutAt180DpiAndTrimmed) {
    TempDir dir;
    fs::path pdf = save(dir, standard_tech_pack());
    fs::path previews = dir / "previews";
    parse_tech_pack_pdf(pdf.string(), previews);
    struct Case {
        const char* file;
        int width, height;  // the picture's coloured part plus the margin on each side
    };
    // 80 x 60 points at 180 dpi are 200 x 150 pixels; the 20 x 15 picture's
    // coloured part (4 white pixels around) covers 120 x 70 of them.
    const std::vector<Case> cases = {
        {"MV24017_preview_1.png", 200 + 12, 125 + 12},  // 120 x 90 points, 24 x 18 picture: 200 x 125, margin 6
        {"MV24017_preview_3.png", 120 + 12, 70 + 12},
        {"MV24017_bom_FABRICS_TRIMS_page_3_section_preview.png", 120 + 8, 70 + 8},
        {"MV24017_bom_FABRICS_TRIMS_page_3_item_2_RIB_R_200_1X1_RIB.png", 120 + 8, 70 + 8},
        {"MV24017_bom_ARTWORK_page_5_raw_image_2_x36_y120_w99_h79.png", 150 + 8, 99 + 8},
    };
    // The raw image shows the sum with an uneven box: 12 of 20 pixels across 99.7 points are 59.8
    // points, or about 150 pixels, and 8 of 16 down 79.1 points are about 99. The tolerance of 3
    // leaves room for rounding and for softened edges.
    for (const auto& c : cases) {
        PngFacts facts = png_facts(previews / c.file);
        EXPECT_NEAR(facts.width, c.width, 3) << c.file;
        EXPECT_NEAR(facts.height, c.height, 3) << c.file;
        // The ink sits inside the margin.
        int margin = std::string(c.file).find("preview_") != std::string::npos &&
                             std::string(c.file).find("_bom_") == std::string::npos
                         ? 6
                         : 4;
        // The margin is 6 for page previews and 4 for BOM files. A section preview ends in
        // "preview.png", without the underscore the search looks for, so it counts as a BOM file.
        EXPECT_NEAR(facts.ink.x, margin, 1) << c.file;
        EXPECT_NEAR(facts.ink.y, margin, 1) << c.file;
        // What is left on the right after the left margin and the ink: 128 - 4 - 120 = 4 for a
        // fabrics file. Without this check, ink shifted inside a file of the right size could go
        // unnoticed.
        EXPECT_NEAR(facts.width - facts.ink.x - facts.ink.width, margin, 1) << c.file;
    }
    // Each item file shows the picture drawn for that item (R, G, B at its centre).
    const std::vector<std::pair<std::string, cv::Vec3b>> colours = {
        {"MV24017_bom_LABELS_page_4_item_1_MAIN_LABEL_ML_001_WOVEN_A_WOVEN_LABEL.png", {230, 153, 26}},
        {"MV24017_bom_LABELS_page_4_item_3_SIZE_LABEL_SZ_3_SIZE_TAB.png", {128, 26, 153}},
        {"MV24017_bom_ARTWORK_page_5_item_1_CHEST_PRINT_AW_7_LOGO_PRINT_ARTWORK_PRODUCTION.png", {51, 51, 51}},
    };
    for (const auto& [file, rgb] : colours) {
        cv::Mat image = cv::imread((previews / file).string(), cv::IMREAD_COLOR);
        // Stops the test here, because reading a pixel from an empty image is undefined.
        ASSERT_FALSE(image.empty()) << file;
        // Trimming leaves the coloured part in the middle, so the centre pixel has the picture's
        // own colour and not the white frame.
        cv::Vec3b bgr = image.at<cv::Vec3b>(image.rows / 2, image.cols / 2);
        // OpenCV stores blue first, so index 2 - k lines its channels up with the R, G, B values
        // above. Those are the fixture's fractions times 255: 0.9 gives 230 and 0.6 gives 153.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(bgr[2 - k], rgb[k], 3) << file;
    }
}

TEST(TechPackReader, WithoutAPreviewFolderNothingIsWritten) {
    TempDir dir;
    fs::path pdf = save(dir, standard_tech_pack());
    // Taken after the PDF is saved, so the PDF is in both sets and a file added by the read would
    // show as a difference.
    auto before = files_in(dir.path());
    Record record = parse_tech_pack_pdf(pdf.string(), std::nullopt);
    EXPECT_EQ(files_in(dir.path()), before);
    EXPECT_EQ(record["image_path"], "");
    EXPECT_EQ(record["preview_images"], Json::array());
    // Without this stop, an empty BOM would skip the loop and the thumbnail checks would pass
    // unseen.
    ASSERT_EQ(record["bom_data"].size(), 3u);
    for (const auto& section : record["bom_data"]) {
        // A section keeps its thumbnail key with an empty value, while an item drops the key.
        EXPECT_EQ(section["thumbnail_path"], "");
        for (const auto& item : section["items"]) EXPECT_FALSE(item.contains("thumbnail_path"));
    }
}

TEST(TechPackReader, EveryMessageHasItsCase) {
    TempDir dir;
    TechPackFixture no_label = standard_tech_pack();
    // Overwrites the "Style No" line, which leaves the file name as the source for the style code.
    // "AB-123 tech pack.pdf" yields none, but "ABC123_v2.pdf" yields ABC123.
    no_label.pages[0].texts[0].text = "Style reference";
    fs::path unnamed = save(dir, no_label, "AB-123 tech pack.pdf");
    fs::path named = save(dir, no_label, "ABC123_v2.pdf");
    fs::path empty = dir / "empty.pdf";
    moravel::test::write_file(empty, moravel::test::pdf_without_pages());
    fs::path broken = dir / "broken.pdf";
    moravel::test::write_file(broken, "%PDF-1.4\nthis is no PDF");
    const std::string missing = (dir / "missing.pdf").string();

    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {missing, "Khong tim thay file PDF: " + missing},
        {empty.string(), "PDF khong co trang nao: " + empty.string()},
        {unnamed.string(), "Khong xac dinh duoc style code tu file: AB-123 tech pack.pdf"},
    };
    // The message starts empty on each round, so a read that throws nothing fails the comparison.
    // Another exception type is not caught here and fails the test as well.
    for (const auto& c : cases) {
        std::string message;
        try {
            parse_tech_pack_pdf(c.path, dir / "previews");
        } catch (const TechPackParseError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(fs::exists(dir / "previews"));  // nothing was cut before the messages
    EXPECT_EQ(parse_tech_pack_pdf(named.string(), std::nullopt)["style_code"], "ABC123");

    // The platform's own text reaches the caller.
    std::string platform;
    try {
        parse_tech_pack_pdf(broken.string(), std::nullopt);
    } catch (const moravel::docs::pdf::PdfError& e) {
        platform = e.what();
    }
    // rfind with position 0 tests for a prefix. The reason after the colon comes from below the
    // reader and is left open. The type differs too: an unreadable PDF arrives as PdfError, not as
    // TechPackParseError.
    EXPECT_EQ(platform.rfind("Cannot open PDF file broken.pdf: ", 0), 0u) << platform;
}

TEST(TechPackReader, ImageWritingFailuresNameTheirFile) {
    TempDir dir;
    fs::path pdf = save(dir, standard_tech_pack());
    // A file where the folder should be.
    moravel::test::write_file(dir / "blocked", "x");
    // A folder cannot be created beneath a regular file, so creating the previews folder must
    // fail. The system's own reason ends the message, hence the prefix check.
    std::string blocked = failure_of([&] { parse_tech_pack_pdf(pdf.string(), dir / "blocked" / "previews"); });
    EXPECT_EQ(blocked.rfind("Cannot create the image folder " + (dir / "blocked" / "previews").string() + ": ", 0), 0u)
        << blocked;

    // A style code longer than a file name may be.
    TechPackFixture long_code = standard_tech_pack();
    // 300 characters exceed the 255 that common file systems allow for one name, whatever suffix
    // the reader adds.
    long_code.pages[0].texts[0].text = "Style No: " + std::string(300, 'Q');
    fs::path long_pdf = save(dir, long_code, "long.pdf");
    std::string too_long = failure_of([&] { parse_tech_pack_pdf(long_pdf.string(), dir / "long"); });
    // The 345 characters are the 300 of the code plus the 45 of
    // "_bom_FABRICS_TRIMS_page_3_section_preview.png". The count therefore depends on the section
    // name and on this file being the first to fail; the message shows the first 100 characters of
    // the name.
    EXPECT_EQ(too_long, "Cannot write the image file " + std::string(100, 'Q') +
                            "... (345 characters): its name is longer than the file system allows.");
    EXPECT_TRUE(files_in(dir / "long").empty());  // no temporary file left behind
    // The same code is accepted when no image has to be written, so the limit concerns file names
    // and not the style code.
    EXPECT_EQ(parse_tech_pack_pdf(long_pdf.string(), std::nullopt)["style_code"], std::string(300, 'Q'));
}

// Four threads read the same PDF into the same folder, so they compete for the same file names.
// Each must succeed with the same record, and the folder must end up with readable images.
TEST(TechPackReader, TwoReadsOfOneStyleAtOnceLeaveWholeFiles) {
    TempDir dir;
    fs::path pdf = save(dir, standard_tech_pack());
    fs::path previews = dir / "previews";
    // Sized before the threads start: each thread writes its own slot and the vectors never grow,
    // so no lock is needed.
    std::vector<Record> records(4);
    std::vector<std::string> failures(4);
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all four reads.
        // Records and failures may be looked at only after that.
        std::vector<std::jthread> threads;
        for (size_t k = 0; k < records.size(); ++k)
            threads.emplace_back([&, k] { failures[k] = failure_of([&] { records[k] = parse_tech_pack_pdf(pdf.string(), previews); }); });
    }
    for (size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(failures[k], "");
        EXPECT_EQ(records[k], records[0]);
    }
    for (const auto& name : files_in(previews)) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_GT(png_facts(previews / name).width, 0) << name;
    }
    // Checking the first record is enough, because the loop above compares the others with it.
    for (const auto& section : records[0]["bom_data"])
        for (const auto& item : section["items"])
            if (item.contains("thumbnail_path")) EXPECT_TRUE(fs::exists(item["thumbnail_path"].get<std::string>()));
}

// Reads once, disturbs three of the files, reads again, and uses contents and write times to tell
// which files were written anew. Files that already hold the right image must keep their time.
TEST(TechPackReader, AReadAgainKeepsTheFilesThatHoldItsImages) {
    TempDir dir;
    fs::path pdf = save(dir, standard_tech_pack());
    fs::path previews = dir / "previews";
    const Record first = parse_tech_pack_pdf(pdf.string(), previews);
    std::map<std::string, std::string> bytes;
    std::map<std::string, fs::file_time_type> stamps;
    for (const auto& name : files_in(previews)) {
        bytes[name] = moravel::test::read_file_text(previews / name);
        stamps[name] = fs::last_write_time(previews / name);
    }
    // The eleven files the first test lists by name.
    ASSERT_EQ(bytes.size(), 11u);

    // One file changed, one a link to an equal copy, one gone; the rest as the read left them.
    const std::string changed = "MV24017_preview_1.png";
    const std::string linked = "MV24017_bom_LABELS_page_4_section_preview.png";
    const std::string gone = "MV24017_bom_ARTWORK_page_5_item_1_CHEST_PRINT_AW_7_LOGO_PRINT_ARTWORK_PRODUCTION.png";
    // The first 40 bytes leave a file with the right name but the wrong contents.
    moravel::test::write_file(previews / changed, bytes[changed].substr(0, 40));
    moravel::test::write_file(dir / "copy.png", bytes[linked]);
    // The link can be made only once the name is free. Its target holds the same bytes as the old
    // file, so comparing contents alone would not tell it from a proper file.
    fs::remove(previews / linked);
    fs::create_symlink(dir / "copy.png", previews / linked);
    fs::remove(previews / gone);
    // The test's own writes changed these times, so they are taken again; with the old stamps the
    // later check could pass even if the read left the files alone. For the link, the time is that
    // of its target.
    for (const std::string& name : {changed, linked}) stamps[name] = fs::last_write_time(previews / name);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a file written again would show a later time

    EXPECT_EQ(parse_tech_pack_pdf(pdf.string(), previews), first);
    EXPECT_EQ(files_in(previews).size(), bytes.size());  // no temporary file left
    for (const auto& [name, held] : bytes) {
        EXPECT_EQ(moravel::test::read_file_text(previews / name), held) << name;
        EXPECT_FALSE(fs::is_symlink(previews / name)) << name;
        bool written = name == changed || name == linked || name == gone;
        if (!written) EXPECT_EQ(fs::last_write_time(previews / name), stamps[name]) << name;
        // The removed file is left out because it had no time to record before the second read;
        // its contents are compared above.
        if (written && name != gone) EXPECT_NE(fs::last_write_time(previews / name), stamps[name]) << name;
    }
    EXPECT_EQ(moravel::test::read_file_text(dir / "copy.png"), bytes[linked]);  // a link is replaced, not followed
}

TEST(TechPackReader, HostilePagesEndInBoundedTime) {
    TempDir dir;
    // A page of two megabytes of text: the platform's limit or the reader's rules, never a crash.
    TechPackFixture big = standard_tech_pack();
    // The phrase is made of words that also occur as labels and headings in the pack. It has 36
    // characters, so the loop stops after 56 copies, at 2016 characters.
    std::string line;
    while (line.size() < 2000) line += "Season Model Name BOM Incremental / ";
    // 950 lines of 2016 characters are about 1.9 million. At half a point apart they run from 40
    // to 514.5, above the footer, on the design intent page.
    for (double baseline = 0; baseline < 950; baseline += 1)
        big.pages[1].texts.push_back({36, 40 + baseline * 0.5, line, 1});
    fs::path big_pdf = save(dir, big, "big.pdf");
    auto start = std::chrono::steady_clock::now();
    std::string outcome = failure_of([&] { parse_tech_pack_pdf(big_pdf.string(), dir / "big"); });
    double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Measured after the read returns, so this reports a slow read but does not interrupt one that
    // hangs.
    EXPECT_LT(spent, 60.0);
    // Either result is accepted, a full read or a failure, as long as the failure names the file.
    EXPECT_TRUE(outcome.empty() || outcome.find("big.pdf") != std::string::npos) << outcome;

    // A BOM page placing more images than a read cuts.
    TechPackFixture many = standard_tech_pack();
    // With the two pictures already on the page this makes 203, the number the message must give.
    for (int k = 0; k < 201; ++k)
        many.pages[2].images.push_back({600, 300, 4, 4, framed_pixels(2, 2, 0, {0, 0, 0})});
    fs::path many_pdf = save(dir, many, "many.pdf");
    EXPECT_EQ(failure_of([&] { parse_tech_pack_pdf(many_pdf.string(), dir / "many"); }),
              "Cannot read the images of page 3 of PDF file many.pdf: it places 203 images, more than 200.");
    // Without a preview folder no images are cut, so the same file reads in full with its three
    // BOM sections.
    EXPECT_EQ(parse_tech_pack_pdf(many_pdf.string(), std::nullopt)["bom_data"].size(), 3u);
}

// With two pictures for two items, the order in which the pictures are drawn decides, not their
// height on the page. The labels page, with two pictures for three items, covers the other case.
TEST(TechPackReader, AsManyImagesAsItemsPairInDrawingOrder) {
    TempDir dir;
    TechPackFixture fixture = standard_tech_pack();
    fixture.pages.resize(3);
    // Only the tops change places: red moves beside the Rib and green beside the Body Fabric,
    // while red stays first in the list and is still drawn first.
    std::swap(fixture.pages[2].images[0].top, fixture.pages[2].images[1].top);  // the first image drawn lowest
    fs::path pdf = save(dir, fixture);
    Record record = parse_tech_pack_pdf(pdf.string(), dir / "previews");
    const Json& items = record["bom_data"][0]["items"];
    ASSERT_EQ(items.size(), 2u);
    const std::string prefix = (dir / "previews" / "MV24017_bom_FABRICS_TRIMS_page_3_").string();
    EXPECT_EQ(items[0]["thumbnail_path"], prefix + "item_1_BODY_FABRIC_F_100_JERSEY_180GSM.png");
    cv::Mat first = cv::imread(items[0]["thumbnail_path"].get<std::string>(), cv::IMREAD_COLOR);
    ASSERT_FALSE(first.empty());
    cv::Vec3b bgr = first.at<cv::Vec3b>(first.rows / 2, first.cols / 2);
    // 0.8 x 255 is 204 for red and 0.1 x 255 about 26 for green. Pairing by height would give the
    // green picture instead, with about 26 and 153.
    EXPECT_NEAR(bgr[2], 204, 3);  // the red picture drawn first, though it stands below the second
    EXPECT_NEAR(bgr[1], 26, 3);
}
