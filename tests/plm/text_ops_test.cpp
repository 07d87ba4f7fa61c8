// The download service's text rules, paths and run log: tables of the cases
// that decide where files land and what a query or a log line says.
#include "core/errors.h"
#include "domain/plm/run_log.h"
#include "domain/plm/site.h"
#include "domain/plm/text_ops.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace moravel::plm {
namespace {

namespace fs = std::filesystem;

TEST(PlmText, StyleListSplitsOnCommasAndLinesKeepsCaseAndFirstAppearance) {
    // Letter case counts, so A1 and a1 are two codes; the last A1 equals the first once its spaces
    // are trimmed and is dropped. Spaces inside a code such as AB 12 stay, and parts that are
    // empty after trimming give no code.
    const struct {
        const char* text;
        std::vector<std::string> codes;
    } cases[] = {
        {"A1,a1\n A1 ", {"A1", "a1"}},
        {"", {}},
        {" , ,\n\n", {}},
        {"AB 12, CD-3\r\nAB 12", {"AB 12", "CD-3"}},
        {"x,y,x,z", {"x", "y", "z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_style_list(c.text), c.codes) << c.text;
}

TEST(PlmText, XpathLiteralQuotesEveryTextSoItDenotesItself) {
    // An XPath 1.0 string literal has no escape for its own quote. Text without an apostrophe gets
    // single quotes, text with apostrophes alone gets double quotes, and text with both is split
    // at the apostrophe and joined by concat. For 'x" the part before the apostrophe is empty,
    // which gives the leading ''.
    const struct {
        const char* value;
        const char* literal;
    } cases[] = {
        {"Style No", "'Style No'"},
        {"", "''"},
        {"O'Neil", "\"O'Neil\""},
        {"A'B\"C</script>", "concat('A', \"'\", 'B\"C</script>')"},
        {"'x'", "\"'x'\""},
        {"'x\"", "concat('', \"'\", 'x\"')"},
    };
    for (const auto& c : cases) EXPECT_EQ(xpath_literal(c.value), c.literal) << c.value;
}

TEST(PlmText, SafeNameNeverNamesAFolderOrItsParent) {
    // The two bytes of an accented letter give one dash, as in x-y, and dashes at the ends are
    // stripped. What is then empty or made of dots alone becomes checkpoint: -.- shrinks to a
    // single dot. Dots with other text beside them stay, so ..-etc is an ordinary name and not a
    // step up.
    const struct {
        const char* value;
        const char* name;
    } cases[] = {
        {"", "checkpoint"},       {"///", "checkpoint"},   {"AB 12/3", "AB-12-3"},
        {"..", "checkpoint"},     {".", "checkpoint"},     {" ... ", "checkpoint"},
        {"-.-", "checkpoint"},    {"../etc", "..-etc"},    {"a..b", "a..b"},
        {"Ao so mi", "Ao-so-mi"}, {"x\xC3\xA9y", "x-y"},   {"--a--", "a"},
        {"v1.2_final", "v1.2_final"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_name(c.value), c.name) << c.value;
}

TEST(PlmText, SiteAddressesComeFromTheBaseAndANavigationId) {
    const std::string id = "0f1e2d3c-4b5a-6978-8a9b-abcdefABCDEF";
    // The spaces and the final slash of the base are dropped, so the path does not begin with two
    // slashes.
    const PlmSiteAddresses a = plm_site_addresses(" https://plm.example.com/ ", id);
    EXPECT_EQ(a.login_url, "https://plm.example.com/prod/login.do");
    EXPECT_EQ(a.search_url,
              "https://plm.example.com/prod/plm.do?method=plmnavigate#uid=" + id +
                  "&method=Main.loadWorkArea&params=advsearch.do%2CMAIN_LINK_NAVIGATION%26action%3D130%2C%2C__"
                  "function__loadNavigationGrid%2C%2C&hasHash=true");
    EXPECT_EQ(plm_site_addresses("http://127.0.0.1:8123", id).login_url, "http://127.0.0.1:8123/prod/login.do");
    // Each row spoils one part. The first six have a bad base: another scheme, no host, a space, a
    // query, a user name, a script. The other four have a bad id: empty, without dashes, ending in
    // g, which is no hex digit, or with a further parameter attached.
    const struct {
        const char* base;
        const char* id;
    } refused[] = {
        {"ftp://plm.example.com", "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef"},
        {"https://", "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef"},
        {"https://a b", "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef"},
        {"https://plm.example.com?x=1", "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef"},
        {"https://user@plm.example.com", "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef"},
        {"javascript:alert(1)", "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef"},
        {"https://plm.example.com", ""},
        {"https://plm.example.com", "0f1e2d3c4b5a69788a9babcdefabcdef"},
        {"https://plm.example.com", "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdeg"},
        {"https://plm.example.com", "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef&method=x"},
    };
    for (const auto& c : refused) EXPECT_THROW(plm_site_addresses(c.base, c.id), AppError) << c.base << " " << c.id;
    Record settings = Record::object();
    settings[PLM_BASE_URL_KEY] = "http://plm.local";
    settings[PLM_NAVIGATION_ID_KEY] = id;
    EXPECT_EQ(plm_site_addresses(settings).login_url, "http://plm.local/prod/login.do");
}

TEST(PlmText, TheSiteSettingsFileBesideTheDownloadSettings) {
    test::TempDir dir;
    const fs::path file = dir / "settings" / PLM_SITE_SETTINGS_FILE;
    const std::string id = "0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef";
    EXPECT_THROW(load_plm_site_addresses(file), AppError);
    // The values are checked before anything is written, so a refused base leaves no file behind.
    EXPECT_THROW(save_plm_site_settings(file, "file:///etc", id), AppError);
    EXPECT_FALSE(fs::exists(file));
    save_plm_site_settings(file, " https://plm.example.com/ ", id);
    EXPECT_EQ(load_plm_site_addresses(file).login_url, "https://plm.example.com/prod/login.do");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0600 lets the owner alone read
    // and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // In order: no JSON, JSON that is not an object, a missing navigation id, and an id of the
    // wrong form. Loading checks the values again and does not rely on the save having done so.
    const struct {
        const char* content;
    } broken[] = {{"not json"}, {"[]"}, {R"({"plm_base_url": "https://plm.example.com"})"},
                  {R"({"plm_base_url": "https://plm.example.com", "plm_navigation_id": "x"})"}};
    for (const auto& c : broken) {
        test::write_file(file, c.content);
        EXPECT_THROW(load_plm_site_addresses(file), AppError) << c.content;
    }
}

TEST(PlmText, ReportAndLoginAddresses) {
    // The ending .pdf counts in either case but must be the end of the address, so a.pdf?x=1 is no
    // report; a PDF content type in the query is enough on its own.
    const struct {
        const char* url;
        bool report;
    } cases[] = {{"https://x/prod/Report.do?id=1", true}, {"https://x/files/a.PDF", true},
                 {"https://x/get?content-type=application/pdf&x", true}, {"https://x/a.pdf?x=1", false},
                 {"about:blank", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_report_url(c.url), c.report) << c.url;
    EXPECT_TRUE(is_login_address("https://x/prod/LOGIN.do;jsessionid=1"));
    EXPECT_FALSE(is_login_address("https://x/prod/plm.do"));
    EXPECT_TRUE(is_tss_frame_address("https://x/prod/tss.jsp"));
    EXPECT_FALSE(is_tss_frame_address("https://x/prod/tss.jsp?x"));
}

TEST(PlmText, PatternLinksFromMarkup) {
    // Links 1, 2 and 8 remain. 3 repeats the address and file name of 1, 4 has no path before the
    // #, 5 does not begin with its id, 6 has another id prefix and 7 names no file.
    const std::string html =
        "<tr><td><a id=\"anchor_img_icon_1\" class=\"x\" href=\"/f?x#filename=Body.zip\" onclick=\"go(1)\">P</a>"
        "<A ID=\"anchor_img_icon_2\" href=\"/g?a=1&amp;b=2#filename= Sleeve &amp; Cuff.zip \">P</A>"
        "<a id=\"anchor_img_icon_3\" href=\"/f?x#filename=Body.zip\">dup</a>"
        "<a id=\"anchor_img_icon_4\" href=\"#filename=NoPath.zip\">bad</a>"
        "<a class=\"x\" id=\"anchor_img_icon_5\" href=\"/h#filename=Late.zip\">not first</a>"
        "<a id=\"other_6\" href=\"/h#filename=Other.zip\">x</a>"
        "<a id=\"anchor_img_icon_7\" href=\"/k#filename=\">empty</a>"
        "<a id=\"anchor_img_icon_8\" href=\"/a#filename=x#filename=Last.zip\">last</a></td></tr>";
    const auto links = extract_pattern_links_from_html(html);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].id, "anchor_img_icon_1");
    EXPECT_EQ(links[0].onclick, "go(1)");
    EXPECT_EQ(links[0].filename, "Body.zip");
    EXPECT_EQ(links[0].title, "Body.zip");
    // Both values have the ampersand entity decoded, but only the file name is trimmed; the
    // address keeps its spaces.
    EXPECT_EQ(links[1].href, "/g?a=1&b=2#filename= Sleeve & Cuff.zip ");
    EXPECT_EQ(links[1].filename, "Sleeve & Cuff.zip");
    EXPECT_EQ(links[1].onclick, "");
    // With two #filename= parts the last one counts.
    EXPECT_EQ(links[2].filename, "Last.zip");
    EXPECT_TRUE(extract_pattern_links_from_html("").empty());
}

TEST(PlmText, ArtworkPreviewLinks) {
    // In the first row the JPEG is the preview and the .ai file the original. In the second the
    // later of two JPEGs is taken, and the name after #filename= becomes Logo Front.jpg while
    // source_name keeps .ai. A PNG does not serve as a preview, so the third row gives an empty
    // record, as do null and a number.
    const struct {
        Json value;
        const char* url;
        const char* file_name;
        const char* source_name;
        const char* original;
    } cases[] = {
        {"https://p/plm.do?preview=https://f/a.jpg,https://f/master.ai", "https://f/a.jpg", "a.jpg", "a.jpg",
         "https://f/master.ai"},
        {"x/plm.do?preview=https://f/one.jpg, https://f/two.JPEG?v=1 ,#filename=Logo%20Front.ai",
         "https://f/two.JPEG?v=1", "Logo Front.jpg", "Logo Front.ai", ""},
        {"plm.do?preview=https://f/m.psd,https://f/p.png", "", "", "", ""},
        {"plm.do?preview=https://f/m.pdf?x=1&amp;y=2,https://f/p.jpg", "https://f/p.jpg", "p.jpg", "p.jpg",
         "https://f/m.pdf?x=1&y=2"},
        {"https://p/other.do?x=1", "", "", "", ""},
        {nullptr, "", "", "", ""},
        {42, "", "", "", ""},
    };
    for (const auto& c : cases) {
        const Record r = parse_plm_artwork_preview_href(c.value);
        if (std::string(c.url).empty()) {
            EXPECT_TRUE(r.empty()) << c.value.dump();
            continue;
        }
        EXPECT_EQ(r.value("url", ""), c.url) << c.value.dump();
        EXPECT_EQ(r.value("file_name", ""), c.file_name) << c.value.dump();
        EXPECT_EQ(r.value("source_name", ""), c.source_name) << c.value.dump();
        EXPECT_EQ(r.value("original_url", ""), c.original) << c.value.dump();
    }
}

TEST(PlmPaths, DownloadPathsStayInTheStyleFolder) {
    test::TempDir dir;
    const fs::path defaults = dir / "default";
    // File names are limited to 255 bytes and the extension is kept: 251 letters and the 4 bytes
    // of .pdf. In long_utf8 the two accented letters take 3 bytes each, 248 + 6 + 4 = 258, so one
    // goes whole and 248 + 3 + 4 gives exactly 255.
    const std::string long_name = std::string(300, 'a') + "\xC3\xA9" + ".pdf";
    const std::string cut_name = std::string(251, 'a') + ".pdf";
    const std::string long_utf8 = std::string(248, 'a') + "\xE1\xBB\x87\xE1\xBB\x87.pdf";
    // Only the part after the last slash is used, so a/b/c adds no folders. Names that are empty,
    // dots alone or .partial, or that hold a backslash, a newline or a zero byte, become
    // download.bin. The length 7 is passed because a plain literal would end at the zero byte.
    // Style names come out as safe_name gives them.
    const struct {
        const char* style;
        std::string name;
        std::string expect;
    } cases[] = {
        {"ST1", "report.pdf", "ST1/report.pdf"},
        {"ST1", "a/b/c/report.pdf", "ST1/report.pdf"},
        {"ST1", "", "ST1/download.bin"},
        {"ST1", "..", "ST1/download.bin"},
        {"ST1", ".", "ST1/download.bin"},
        {"ST1", "x/..", "ST1/download.bin"},
        {"ST1", ".partial", "ST1/download.bin"},
        {"ST1", std::string("a\0b.pdf", 7), "ST1/download.bin"},
        {"ST1", "a\nb.pdf", "ST1/download.bin"},
        {"ST1", "..\\..\\evil.pdf", "ST1/download.bin"},
        {"ST1", long_name, "ST1/" + cut_name},
        {"ST1", long_utf8, "ST1/" + std::string(248, 'a') + "\xE1\xBB\x87.pdf"},
        {"..", "r.pdf", "checkpoint/r.pdf"},
        {".", "r.pdf", "checkpoint/r.pdf"},
        {"AB 12/3", "r.pdf", "AB-12-3/r.pdf"},
    };
    for (const auto& c : cases) {
        const fs::path p = build_style_download_path((dir / "out").string(), c.style, c.name, false, defaults);
        EXPECT_EQ(p, dir / "out" / c.expect) << c.style << " " << c.name;
        EXPECT_TRUE(path_lies_inside(p, dir / "out"));
        EXPECT_LE(p.filename().string().size(), 255u);
    }
    // Blank folder text: the default downloads folder.
    EXPECT_EQ(build_style_download_path("  ", "S", "x.zip", false, defaults), defaults / "S" / "x.zip");
    // Unique names count from 2 before the extension; without, the name is reused.
    const fs::path first = build_style_download_path((dir / "out").string(), "S", "p.zip", true, defaults);
    // Takes the name so that the next call has to count on. The folder must already exist at this
    // point, since ofstream does not create one; build_style_download_path makes it.
    std::ofstream(first) << "1";
    const fs::path second = build_style_download_path((dir / "out").string(), "S", "p.zip", true, defaults);
    EXPECT_EQ(second.filename(), "p_2.zip");
    std::ofstream(second) << "2";
    EXPECT_EQ(build_style_download_path((dir / "out").string(), "S", "p.zip", true, defaults).filename(), "p_3.zip");
    EXPECT_EQ(build_style_download_path((dir / "out").string(), "S", "p.zip", false, defaults), first);
    std::ofstream(dir / "out" / "S" / "noext") << "x";
    EXPECT_EQ(build_style_download_path((dir / "out").string(), "S", "noext", true, defaults).filename(), "noext_2");
}

TEST(PlmPaths, PathInsideItsParent) {
    // Dots are resolved before the comparison, so /a/b/.. is /a and lies outside. Whole path parts
    // are compared, not text, so /a/bc is not inside /a/b, and the parent does not count as inside
    // itself.
    const struct {
        const char* path;
        const char* parent;
        bool inside;
    } cases[] = {{"/a/b/c", "/a/b", true}, {"/a/b", "/a/b", false}, {"/a/b/..", "/a/b", false},
                 {"/a/bc", "/a/b", false}, {"/a/b/./c/../d", "/a/b", true}, {"/a/b/../b/c", "/a/b/", true}};
    for (const auto& c : cases) EXPECT_EQ(path_lies_inside(c.path, c.parent), c.inside) << c.path;
}

// The log lies in a data folder that the fixture does not create, so writing it has to make the
// folder too.
class PlmRunLog : public ::testing::Test {
protected:
    void SetUp() override { set_latest_log_path(dir / "data" / "latest_log.txt"); }
    void TearDown() override { set_latest_log_path({}); }
    test::TempDir dir;
};

TEST_F(PlmRunLog, EntriesCarryOneTimeAndTheFileIsTheOwnersAlone) {
    std::vector<std::string> seen;
    // The reset writes the first of the 7 lines; the two-line message gives 2, the message without
    // a callback 1 and the exception 3.
    download_tech_pack_reset_latest_log();
    download_tech_pack_emit_status([&](const std::string& m) { seen.push_back(m); }, "line one\nline two");
    download_tech_pack_emit_status(nullptr, "Dang nhap");
    try {
        throw AppError("Khong tim thay");
    } catch (const std::exception& e) {
        download_tech_pack_log_exception(e, "Tai that bai");
    }
    const std::string text = test::read_file_text(latest_log_path());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_NE(lines[0].find("] Bat dau phien chay moi"), std::string::npos);
    EXPECT_EQ(lines[0].front(), '[');
    // Compares lengths, so the test checks the width of the time without depending on the clock.
    EXPECT_EQ(lines[0].size(), std::string("[2026-01-01 00:00:00] Bat dau phien chay moi").size());
    EXPECT_NE(lines[1].find("] line one"), std::string::npos);
    EXPECT_EQ(lines[2], "line two");
    EXPECT_NE(lines[4].find("] Tai that bai"), std::string::npos);
    EXPECT_NE(lines[5].find("] Exception: Khong tim thay"), std::string::npos);
    EXPECT_EQ(lines[6], "moravel::AppError: Khong tim thay");
    EXPECT_EQ(seen, std::vector<std::string>{"line one\nline two"});
    struct stat st {};
    ASSERT_EQ(::stat(latest_log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(latest_log_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second reset clears the file: the one newline left is that of its start line.
    download_tech_pack_reset_latest_log();
    const std::string fresh = test::read_file_text(latest_log_path());
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

TEST_F(PlmRunLog, WritersOfThreadsAndProcessesNeverMixInsideALine) {
    download_tech_pack_reset_latest_log();
    const std::string long_text(3000, 'x');
    // The fork comes before the thread starts, because a child copies only the calling thread and
    // would inherit any lock another one held. The child leaves by _exit, so it neither runs the
    // rest of the tests nor removes the shared folder.
    const pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < 200; ++i) download_tech_pack_append_latest_log("child " + long_text);
        ::_exit(0);
    }
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) download_tech_pack_append_latest_log("thread " + long_text);
    });
    for (int i = 0; i < 200; ++i) download_tech_pack_append_latest_log("main " + long_text);
    other.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    std::istringstream in(test::read_file_text(latest_log_path()));
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        // The first line is the start entry of the reset; 1 + 3 * 200 gives the 601 below.
        if (count == 0) continue;
        const std::size_t at = line.find("] ");
        ASSERT_NE(at, std::string::npos);
        const std::string body = line.substr(at + 2);
        EXPECT_TRUE(body == "child " + long_text || body == "thread " + long_text || body == "main " + long_text)
            << "line " << count << " mixed";
    }
    EXPECT_EQ(count, 601);
}

TEST_F(PlmRunLog, ALogThatCannotBeWrittenFailsTheStep) {
    // A plain file stands where the log's folder should be, so the folder cannot be made, whatever
    // the permissions.
    test::write_file(dir / "blocker", "file");
    set_latest_log_path(dir / "blocker" / "latest_log.txt");
    EXPECT_THROW(download_tech_pack_emit_status(nullptr, "x"), AppError);
}

}  // namespace
}  // namespace moravel::plm
