/*
 * Checks the file explorer's size, path, naming and upload rules by calling plain functions with
 * fixed inputs. The first three tests need no files on disk: the download root is just a path that
 * the test does not create. The upload test builds a real folder tree in a temporary directory,
 * because its plan comes from the files found there.
 */
#include "domain/admin/folder_explorer.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace moravel;
using namespace moravel::domain;
namespace fs = std::filesystem;

TEST(FolderExplorerRules, Sizes) {
    // Each unit is 1024 of the one before, and TB is the last, so larger sizes stay in TB. Zero,
    // empty text and null give "0 B" without a decimal, while negative or non-numeric input gives
    // "-".
    struct Case {
        Json value;
        const char* text;
    } cases[] = {{0, "0 B"},          {"", "0 B"},         {nullptr, "0 B"},      {512, "512.0 B"},  {1023, "1023.0 B"},
                 {1024, "1.0 KB"},    {1536, "1.5 KB"},    {1048576, "1.0 MB"},   {"abc", "-"},      {-1, "-"},
                 {1536.9, "1.5 KB"},  {"2048", "2.0 KB"},  {"12x", "-"},          {1099511627776.0 * 2048, "2048.0 TB"}};
    for (const auto& c : cases) EXPECT_EQ(admin_folder_explorer_format_size(c.value), c.text) << c.value.dump();
}

TEST(FolderExplorerRules, ParentPathsAndUp) {
    // Backslashes count as slashes, and outer blanks and trailing slashes go before the cut at the
    // last slash. The parent of a top folder is "/", not an empty text.
    struct Case {
        const char* path;
        const char* parent;
    } parents[] = {{"/data/a/", "/data"}, {"/data", "/"}, {"abc", ""}, {"C:\\runtime\\x", "C:/runtime"},
                   {"", ""},             {"///", "/"},   {" /a/b ", "/a"}};
    for (const auto& c : parents) EXPECT_EQ(admin_folder_explorer_parent_path(c.path), c.parent) << c.path;
    // Going up stops at the root: a folder outside it, such as /other under /x, leads to the root
    // itself.
    struct Up {
        const char* current;
        const char* root;
        const char* target;
    } ups[] = {{"", "/", ""},          {"/", "/", "/"},       {"/docs", "/", "/"},  {"/docs/a", "/", "/docs"},
               {"/x/y", "/x/y", "/x/y"}, {"/other", "/x", "/x"}, {"abc", "", ""}};
    for (const auto& c : ups) EXPECT_EQ(admin_folder_explorer_up_target(c.current, c.root), c.target) << c.current;
}

TEST(FolderExplorerRules, ServerNamesThisSystemCannotHoldAreSavedSafely) {
    // One underscore replaces each forbidden character, so the six in the x?*|<>" case give six
    // underscores. Windows device names are matched in either case, even with an extension.
    struct Case {
        const char* name;
        const char* safe;
        bool changed;
    } cases[] = {{"report.pdf", "report.pdf", false}, {"a:b.txt", "a_b.txt", true}, {"trailing.", "trailing_", true},
                 {"CON", "_CON", true},                {"nul.txt", "_nul.txt", true}, {"x?*|<>\".txt", "x______.txt", true},
                 {"", "download.bin", true},           {"tab\there", "tab_here", true}};
    for (const auto& c : cases) {
        bool changed = false;
        EXPECT_EQ(safe_local_file_name(c.name, &changed), c.safe) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
    }
    const fs::path root = "/tmp/dl/docs";
    bool renamed = false;
    // The local root already stands for /docs, so just the part below it, sub/a.txt, is appended.
    EXPECT_EQ(tree_download_place("/docs/", "/docs/sub/a.txt", "a.txt", root, &renamed), root / "sub" / "a.txt");
    EXPECT_FALSE(renamed);
    EXPECT_EQ(tree_download_place("\\docs", "\\docs\\sub\\b:c.txt", "b:c.txt", root, &renamed), root / "sub" / "b_c.txt");
    EXPECT_TRUE(renamed);
    // A path outside the listed folder lands by its bare name directly under the root.
    EXPECT_EQ(tree_download_place("/docs", "/elsewhere/c.txt", "c.txt", root), root / "c.txt");
    // No place is returned for a path with ".." or for the folder itself.
    EXPECT_EQ(tree_download_place("/docs", "/docs/../x", "x", root), std::nullopt);
    EXPECT_EQ(tree_download_place("/docs", "/docs/", "", root), std::nullopt);
    // Either limit alone asks again; exactly 10000 files still pass.
    EXPECT_FALSE(folder_needs_second_confirmation({{"files", 10000}, {"bytes", 1}}));
    EXPECT_TRUE(folder_needs_second_confirmation({{"files", 10001}, {"bytes", 1}}));
    EXPECT_TRUE(folder_needs_second_confirmation({{"files", 1}, {"bytes", 6.0 * 1024 * 1024 * 1024}}));
}

TEST(FolderExplorerRules, AFolderUploadTakesEveryFileBelowTheFolderUnderItsName) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "Samples";
    fs::create_directories(folder / "sub" / "deeper");
    fs::create_directories(folder / "empty");
    for (const auto& [place, text] : std::vector<std::pair<fs::path, std::string>>{
             {folder / "b.txt", "b"}, {folder / "a.txt", "a"}, {folder / "sub" / "deeper" / "c.txt", "c"}})
        std::ofstream(place) << text;
    fs::create_symlink(folder / "a.txt", folder / "link.txt");
    auto plan = folder_upload_plan(folder);
    // Three entries: the link and the empty folder add none. The order is by path, not by
    // creation, and the ASSERT guards the indexing below.
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0], std::make_pair(folder / "a.txt", std::string("Samples/a.txt")));
    EXPECT_EQ(plan[1], std::make_pair(folder / "b.txt", std::string("Samples/b.txt")));
    EXPECT_EQ(plan[2], std::make_pair(folder / "sub" / "deeper" / "c.txt", std::string("Samples/sub/deeper/c.txt")));
    // A folder chosen with a trailing separator keeps its name.
    EXPECT_EQ(folder_upload_plan(folder.string() + "/").front().second, "Samples/a.txt");
}
