// The name a served file is saved under, files that land whole, targets two
// downloads never share, the folder's file index, and the run's summary lines.
#include "domain/plm/downloads.h"
#include "domain/plm/text_ops.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace moravel::plm {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, because iterators over a failed stream are already at their end.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists one level of the folder. Directory iteration has no defined order, so the names are sorted
// to let a test compare the whole list at once.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PlmDownloadNames, ResponseNamesByHeaderQueryAndPath) {
    struct Case {
        std::string disposition, url, expected;
    };
    // The rows go from the strongest source to the weakest: header, then query, then path, then a
    // fixed name. Percent escapes are decoded before folders are cut, so a%2Fb%2Fc.zip becomes
    // a/b/c.zip and then c.zip. A plus sign in a query is a space, and the space this puts in
    // front of "Spaced Name.pdf" is trimmed.
    const std::vector<Case> cases = {
        {"attachment; filename*=UTF-8''Tech%20Pack%20A1.pdf", "http://h/x", "Tech Pack A1.pdf"},
        {"attachment; filename=\"Report A.pdf\"", "http://h/x", "Report A.pdf"},
        {"inline; FILENAME=\"dir/sub/Report.pdf\"; size=3", "http://h/x", "Report.pdf"},
        {"", "http://h/get?fileName=ABC.pdf", "ABC.pdf"},
        {"", "http://h/get?filename=a%2Fb%2Fc.zip&fileName=no.pdf", "c.zip"},
        {"", "http://h/get?name=+Spaced+Name.pdf", "Spaced Name.pdf"},
        {"", "http://h/", "tech-pack-report.pdf"},
        {"", "http://h/files/folder/", "folder"},
        {"", "http://h/files/My%20File.zip?x=1", "My File.zip"},
        {"attachment", "http://h/files/plain.pdf", "plain.pdf"},
    };
    // The address is passed both as the response's own and as the requested one, so these rows do
    // not tell the two apart.
    for (const Case& c : cases)
        EXPECT_EQ(resolve_download_filename({c.url, "", c.disposition}, c.url), c.expected) << c.disposition << " " << c.url;
}

TEST(PlmDownloadNames, ExtensionsFollowTheContentType) {
    struct Case {
        std::string name, type, expected;
    };
    // A known content type wins over the extension in the name: x.pdf sent as application/zip
    // becomes x.zip. An extension that already agrees keeps its letter case, text/html adds
    // nothing, and an empty name falls back to the style code.
    const std::vector<Case> cases = {
        {"report.html", "application/pdf", "report.pdf"},
        {"pattern", "application/x-zip-compressed", "pattern.zip"},
        {"A.PDF", "Application/PDF; charset=binary", "A.PDF"},
        {"view", "text/html", "view"},
        {"", "application/pdf", "ST1.pdf"},
        {"x.pdf", "application/zip", "x.zip"},
        {"a/b/c.txt", "application/zip", "c.zip"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_filename_by_response(c.name, {"", c.type, ""}, "ST1"), c.expected) << c.name << " " << c.type;
    // This path has no content type to consult: a missing extension is added, and one already
    // there in capitals is not doubled.
    EXPECT_EQ(force_pdf_name("view", "ST1"), "view.pdf");
    EXPECT_EQ(force_pdf_name("x.PDF", "ST1"), "x.PDF");
}

TEST(PlmDownloadNames, HostileNamesLandInsideTheStyleFolder) {
    test::TempDir dir;
    const fs::path base = dir.path() / "downloads";
    struct Case {
        std::string disposition, url;
    };
    // Each row tries another way out of the folder or into a bad name: encoded dots and slashes,
    // plain and backslash parents, a zero byte, a line break, 304 characters, a bare "..", a
    // leading dot, and climbs placed in the query, path or fragment.
    const std::vector<Case> cases = {
        {"attachment; filename*=UTF-8''%2e%2e%2fx.pdf", "http://h/a"},
        {"attachment; filename=\"../../x.pdf\"", "http://h/a"},
        {"attachment; filename=\"..\\\\..\\\\win.pdf\"", "http://h/a"},
        {"attachment; filename*=UTF-8''a%00b.pdf", "http://h/a"},
        {"attachment; filename*=UTF-8''line%0Abreak.pdf", "http://h/a"},
        {"attachment; filename=\"" + std::string(300, 'n') + ".pdf\"", "http://h/a"},
        {"attachment; filename=\"..\"", "http://h/a"},
        {"attachment; filename=\".hidden\"", "http://h/a"},
        {"", "http://h/get?filename=%2e%2e%2f%2e%2e%2fetc%2fpasswd"},
        {"", "http://h/%2e%2e/%2e%2e/up.zip"},
        {"", "http://h/get#filename=../../frag.zip"},
    };
    for (const Case& c : cases) {
        // The three calls run in a chain, each taking the result of the one before, so the checks
        // below judge the final path and not one cleaning step alone.
        const std::string served = resolve_download_filename({c.url, "application/pdf", c.disposition}, c.url);
        const std::string name = normalize_filename_by_response(served, {c.url, "application/pdf", c.disposition}, "ST-1");
        // The style code is hostile too. The folder has to come from its cleaned form, which is
        // why the next check builds its expected parent with safe_name.
        const fs::path target = build_style_download_path(base.string(), "../ST 1", name, true, base);
        EXPECT_TRUE(path_lies_inside(target, base / safe_name("../ST 1"))) << c.disposition << c.url << " -> " << target;
        // Common Linux file systems limit one name to 255 bytes, so the row with 300 letters must
        // come out shortened.
        EXPECT_LE(target.filename().string().size(), 255u);
        // A leading dot would make a hidden file, and ruling it out also rules out "." and "..".
        EXPECT_NE(target.filename().string().front(), '.');
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // valid UTF-8 names would fail as control characters.
        for (char ch : target.filename().string()) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
}

TEST(PlmDownloadNames, FreeTargetsSkipFilesAndReservedNames) {
    test::TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // first reservation looks.
    std::ofstream(dir.path() / "Design-C.ai") << "old";
    TargetReservation first = reserve_free_target(dir.path(), "Design-C.ai");
    // Nothing was written for the first reservation, yet its name is skipped: Design-C.ai is taken
    // on disk and _2 is held in memory, which leaves _3.
    TargetReservation second = reserve_free_target(dir.path(), "Design-C.ai");
    EXPECT_EQ(first.path().filename(), "Design-C_2.ai");
    EXPECT_EQ(second.path().filename(), "Design-C_3.ai");
    first.release();
    // The released _2 is the lowest free name again, although _3 is still held.
    EXPECT_EQ(reserve_free_target(dir.path(), "Design-C.ai").path().filename(), "Design-C_2.ai");

    // Two threads asking at once never get one target.
    std::vector<fs::path> got(8);
    // The reservations must outlive their threads. If each ended with its thread, a later one
    // could rightly be given the same name and the check would fail.
    std::vector<TargetReservation> held(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes to its own slot of vectors sized beforehand, so the test needs no
            // lock here.
            held[i] = reserve_free_target(dir.path(), "same.psd");
            got[i] = held[i].path();
        });
    for (auto& t : threads) t.join();
    // std::unique drops equal neighbours and nothing else, so the paths are sorted first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}

TEST(PlmDownloadNames, AWholeSaveReplacesAndAFailedOneLeavesTheOldFile) {
    test::TempDir dir;
    const fs::path target = dir.path() / "report.pdf";
    write_download_whole(target, "first");
    write_download_whole(target, "second");
    EXPECT_EQ(read_all(target), "second");
    {
        // The inner scope ends the partial file's life without a commit, which is when it has to
        // remove what was written.
        PartialFile partial(dir.path(), "report.pdf");
        std::ofstream(partial.path()) << "half of a new one";
        EXPECT_TRUE(is_partial_file_name(partial.path().filename().string()));
        // Never committed: a failure between here and the rename.
    }
    EXPECT_EQ(read_all(target), "second");
    // The exact list shows that no partial file stayed behind, which reading the target alone
    // would miss.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.pdf"});

    const fs::path elsewhere = dir.path() / "browser-guid";
    std::ofstream(elsewhere) << "downloaded";
    // The target already exists, so this covers replacing a file as well as moving one: the source
    // name must be gone afterwards.
    place_download_whole(elsewhere, target);
    EXPECT_EQ(read_all(target), "downloaded");
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST(PlmDownloadNames, TheFolderIndexKnowsAnUnchangedFileByItsAddress) {
    test::TempDir dir;
    const fs::path file = dir.path() / "ST1" / "p.zip";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "zip bytes";
    const auto digest = file_size_and_digest(file);
    // Stops the test here when there is no digest, since the lines below dereference it.
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->first, 9u);
    // The size and digest recorded here are what a later lookup compares with the file on disk.
    // "zip bytes" is 9 bytes long.
    record_download(dir.path(), {file.string(), "http://h/p.zip", digest->second, "\"e1\"", "", digest->first});
    ASSERT_TRUE(fs::exists(dir.path() / "manifest.json"));
    const fs::path folder = file.parent_path();
    // The lookup needs both the address and the folder to match, and the checks below change one
    // at a time.
    const auto found = unchanged_download_for(dir.path(), "http://h/p.zip", folder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->etag, "\"e1\"");
    EXPECT_FALSE(unchanged_download_for(dir.path(), "http://h/other.zip", folder));
    // Another style's folder asking for the same address fetches its own copy.
    EXPECT_FALSE(unchanged_download_for(dir.path(), "http://h/p.zip", dir.path() / "ST2"));
    // A file changed on disk is no longer the one the entry names.
    std::ofstream(file) << "other bytes";
    // The file now holds 11 bytes where the entry says 9, so the address still matches but the
    // content does not.
    EXPECT_FALSE(unchanged_download_for(dir.path(), "http://h/p.zip", folder));
    // A second record of the same path replaces the first.
    record_download(dir.path(), {file.string(), "http://h/p.zip", "x", "", "", 1});
    EXPECT_EQ(read_download_index(dir.path()).size(), 1u);
}

TEST(PlmDownloadNames, SummaryLinesAndTheMetadataMessage) {
    EXPECT_EQ(style_summary_line("ST1", "http://h/s", {}), "ST1: http://h/s -> no files selected");
    EXPECT_EQ(style_summary_line("ST1", "http://h/s", {"a.pdf", "b.zip"}), "ST1: http://h/s -> a.pdf | b.zip");
    EXPECT_EQ(skipped_style_line("NOPE"), "NOPE: SKIPPED -> style not found");
    // Empty and blank values both print as a dash, and the styles are given as a count, so an
    // empty array prints 0.
    EXPECT_EQ(metadata_message("ST1", {{"season_year", ""}, {"lead_style_no", " "}, {"baby_styles", Json::array()}}),
              "Da doc Season Year va Lead/Baby Style cho ST1: year=-, lead=-, baby=0");
    EXPECT_EQ(metadata_message("ST1", {{"season_year", "2026"}, {"lead_style_no", "L1"}, {"baby_styles", {"A", "B"}}}),
              "Da doc Season Year va Lead/Baby Style cho ST1: year=2026, lead=L1, baby=2");
    // The style code is stored untrimmed, and the kind given as an argument wins over a "kind" key
    // among the extra fields.
    const Record entry = manifest_entry("st1 ", "pattern", {{"path", "p.zip"}, {"kind", "ignored"}});
    // Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(entry.dump(), R"({"style_code":"st1 ","kind":"pattern","path":"p.zip"})");
}

}  // namespace
}  // namespace moravel::plm
