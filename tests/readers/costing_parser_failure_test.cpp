// How a line-sheet parse fails: each case ends in its message, never a crash
// or a hang, and leaves no temporary folder behind.
#include "readers/costing_parser.h"
#include "readers/costing_parser_fixture.h"
#include "support/failure.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "docs/pdf/pdf_error.h"

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::readers;
using namespace moravel::test;

namespace {

// The file must exist before chmod can mark it runnable; mode 0755 and the shebang line then let
// the returned path be run directly as an OcrProgram.
fs::path executable_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

bool is_empty_folder(const fs::path& folder) { return fs::is_empty(folder); }

}  // namespace

// Every case works on files inside one TempDir, and each parse is handed a cache path that this
// test does not create beforehand.
TEST(CostingLineSheetFailure, EachCaseGivesItsMessageAndLeavesNoTemporaryFolder) {
    TempDir dir;
    const fs::path temp = dir / "tmp";
    // The folder has to exist first, because temp_directory_path reports an error when TMPDIR
    // names something that is not a directory.
    fs::create_directories(temp);
    // On POSIX the standard temporary path comes from TMPDIR, so whatever a parse leaves there
    // lands in this folder, which starts empty and can be checked.
    ScopedEnv tmpdir("TMPDIR", temp.c_str());
    const fs::path cache = dir / "cache";
    const fs::path missing = dir / "missing.pdf";
    const fs::path damaged = dir / "damaged.pdf";
    // The header is a PDF's, but the catalog points at object 9, which the file does not hold, and
    // there is no cross-reference table. The case expects the page count, not the opening, to
    // fail.
    write_file(damaged, "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\ngarbage");
    const fs::path not_pdf = dir / "not_pdf.pdf";
    // A PNG signature followed by zero bytes: only the extension says PDF, so there is nothing to
    // repair.
    write_file(not_pdf, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
    const fs::path empty = dir / "empty.pdf";
    write_file(empty, pdf_without_pages());
    const fs::path huge = dir / "huge.pdf";
    // At 72 points to the inch, 6000 points is over 83 inches a side; the page is valid and has
    // text, so it is the rendering that must refuse it.
    PdfBuilder().add_page(6000, 6000).text(100, 100, "BRL1234").save(huge);

    struct Case {
        const char* name;
        fs::path pdf;
        const char* setting;  // the OCR program setting; nullptr keeps the real program
        std::string message;  // the whole message, or a part of the platform's own
        bool whole = true;
    };
    // The first case is wrong in two ways, with neither program nor file present, so the message
    // it gets also fixes the order of the two checks.
    const std::vector<Case> cases = {
        {"program missing (checked before the file)", missing, "/opt/none/tesseract",
         "Khong tim thay Tesseract OCR tai /opt/none/tesseract"},
        {"file missing", missing, nullptr, "Khong tim thay file: " + missing.string()},
        {"no pages", empty, nullptr, "PDF khong co trang nao."},
        {"damaged beyond repair", not_pdf, nullptr, "not_pdf.pdf", false},
        {"damaged, repaired to no page", damaged, nullptr, "PDF khong co trang nao."},
        {"page too large to render", huge, nullptr, "too large", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional keeps the override alive through the parse and destroys it at the end of
        // the iteration, before the next case. Without a setting no ScopedEnv is built at all.
        std::optional<ScopedEnv> setting;
        if (c.setting) setting.emplace(TESSERACT_SETTING, c.setting);
        const std::string message = failure_of([&] { parse_costing_linesheet_with_registry(c.pdf, cache / "out", Json(), cache); });
        if (c.whole)
            EXPECT_EQ(message, c.message);
        else
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Checked within the loop, so a leftover folder is reported under the case that made it.
        EXPECT_TRUE(is_empty_folder(temp));
    }
}

TEST(CostingLineSheetFailure, ProgramLookedUpOnPathNamesWhereItLooked) {
    ScopedEnv setting(TESSERACT_SETTING, nullptr);
    ScopedEnv path("PATH", "/opt/none/bin");
    EXPECT_EQ(failure_of([] { ensure_tesseract(); }), "Khong tim thay Tesseract OCR tai tesseract (PATH: /opt/none/bin)");
    // The search path is an argument here, apart from the PATH set above. The first entry is
    // passed over for the second, so this line expects the program to be installed in /usr/bin.
    EXPECT_EQ(locate_tesseract("", "/opt/x:/usr/bin").path, "/usr/bin/tesseract");
}

TEST(CostingLineSheetFailure, OcrRunsThatFailOrHangEndInTheirResults) {
    TempDir dir;
    const fs::path not_image = dir / "broken.png";
    write_file(not_image, "not an image");
    const OcrProgram real = ensure_tesseract();
    const std::string failed = failure_of([&] { run_tesseract_tsv(real, not_image); });
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest is the program's own wording, for which the next check asks only that it is not
    // empty.
    EXPECT_EQ(failed.rfind("OCR that bai voi file broken.png: ", 0), 0u) << failed;
    EXPECT_GT(failed.size(), std::string("OCR that bai voi file broken.png: ").size());

    // It exits with an error and prints nothing, so there is no text to quote and the message ends
    // in the fixed words for an unknown cause.
    OcrProgram silent{executable_script(dir / "silent", "exit 2"), std::chrono::seconds(5)};
    EXPECT_EQ(failure_of([&] { run_tesseract_tsv(silent, not_image); }),
              "OCR that bai voi file broken.png: Khong ro nguyen nhan");

    // The limit is 300 milliseconds, yet the expected message speaks of 1 second: a part of a
    // second is not shown as 0.
    OcrProgram hanging{executable_script(dir / "hanging", "sleep 30"), std::chrono::milliseconds(300)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of([&] { run_tesseract_tsv(hanging, not_image); }),
              "OCR that bai voi file broken.png: qua thoi gian cho phep 1 giay");
    // Five seconds leaves room for a slow machine but is far below the script's sleep of 30, so
    // passing means the run was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A description whose OCR fails or hangs is "-", and the parse goes on.
    const cv::Mat page(400, 600, CV_8UC3, cv::Scalar(255, 255, 255));
    const StyleHit hit{"BRL1234", 100, 100, 80, 20, 90};
    for (const OcrProgram& program : {silent, hanging}) {
        // A new context for each program keeps anything one run stored in it from reaching the
        // next.
        LineSheetContext ctx;
        ctx.ocr = program;
        EXPECT_EQ(extract_description_near_style(ctx, page, hit), "-");
    }
}

TEST(CostingLineSheetFailure, OutputFolderIsWipedOnlyStrictlyInsideTheCacheAndNeverThroughALink) {
    TempDir dir;
    const fs::path cache = dir / "cache";
    const fs::path inside = cache / "sheet";
    const fs::path outside = dir / "elsewhere";
    fs::create_directories(inside / "pages");
    fs::create_directories(outside);
    fs::create_symlink(outside, cache / "linked");
    fs::create_directories(cache / "real");
    // The two links point opposite ways: this one lies outside the cache and leads in, the other
    // lies inside and leads out. Both must be refused.
    fs::create_symlink(cache / "real", dir / "link_to_cache_real");

    struct Case {
        fs::path folder;
        bool wipeable;
    };
    const std::vector<Case> cases = {
        {inside, true},
        {inside / "pages", true},
        {cache / "sheet" / ".." / "sheet", true},
        {cache, false},
        {cache / ".", false},           // the folder named after "..pdf"
        {cache / "..", false},
        {cache / "sheet" / "..", false},
        {outside, false},
        {cache / "linked", false},      // a link inside the cache
        {dir / "link_to_cache_real", false},
        {cache / "not_there", false},
        {fs::path(), false},
    };
    // The dotted paths need resolving, not a prefix comparison: sheet/../sheet comes back to a
    // folder inside, while sheet/.. is the cache itself although its text begins with the cache's
    // path.
    for (const auto& c : cases) EXPECT_EQ(output_folder_is_wipeable(c.folder, cache), c.wipeable) << c.folder;

    // A parse into the cache itself (a PDF named "..pdf") keeps what the cache holds.
    write_file(cache / "keep.txt", "kept");
    write_file(outside / "keep.txt", "kept");
    write_file(inside / "stale.png", "old");
    const fs::path pdf = dir / "..pdf";
    write_file(pdf, "not a pdf");
    // The stem of "..pdf" is ".", because the last dot starts the extension, so the first output
    // folder is the cache itself.
    for (const fs::path& out : {cache / pdf.stem(), cache / "linked", inside}) {
        // The returned message is dropped on purpose. The input is no PDF, and what counts is
        // which files are left after the parse.
        failure_of([&] { parse_costing_linesheet_with_registry(pdf, out, Json(), cache); });
    }
    EXPECT_TRUE(fs::exists(cache / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    // The old file goes and the folder remains, even though the parse into it had no readable PDF.
    EXPECT_FALSE(fs::exists(inside / "stale.png"));
    EXPECT_TRUE(fs::is_directory(inside));
}
