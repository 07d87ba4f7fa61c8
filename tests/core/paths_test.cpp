/*
 * Checks the storage folders, path mapping, version titles and file writing against real files in
 * a temporary folder. The storage tests lay out a program folder and a local root, put older files
 * in place, and then run ensure_runtime_storage, so what is written before that call decides what
 * it finds. Reading both places afterwards shows what was brought over and what was left alone.
 */
#include "core/debug_log.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/pattern.h"
#include "core/version.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using moravel::test::TempDir;
using moravel::test::write_file;
using moravel::test::read_file_text;

namespace {
// tmp is declared before paths because members are built in that order and paths is made from it.
struct Layout {
    TempDir tmp;
    moravel::RuntimePaths paths;
    explicit Layout(bool windows = false)
        : paths(moravel::make_runtime_paths(tmp / "program", tmp / "root", windows)) {}
};

std::size_t entries(const fs::path& dir) {
    // Counts the direct children of dir, files and folders alike, without going deeper. A missing
    // dir makes directory_iterator throw.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(RuntimeStorage, FreshMachineGetsTheSixFoldersOnly) {
    Layout l;
    moravel::ensure_runtime_storage(l.paths);
    for (const auto& dir : {l.paths.data_dir, l.paths.settings_dir, l.paths.debug_dir, l.paths.language_dir,
                            l.paths.shared_dir, l.paths.mail_outbox_dir})
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(entries(l.paths.local_root), 6u);
    // db_path is only a name at this point: the data folder is made, but no database file in it.
    EXPECT_EQ(entries(l.paths.data_dir), 0u);
    EXPECT_EQ(l.paths.db_path, l.paths.local_root / "data" / "moravel.sqlite3");
}

TEST(RuntimeStorage, FileBesideTheProgramWinsOverTheLocalRootCopy) {
    Layout l(true);  // settings beside the program, so the local root's settings folder is an older place
    write_file(l.tmp / "program" / "ui_state.json", "program");
    write_file(l.tmp / "root" / "settings" / "ui_state.json", "root");
    moravel::ensure_runtime_storage(l.paths);
    // The text from beside the program arrives at ui_state_path and its source is gone, while the
    // root copy still holds "root", so it was neither used nor overwritten.
    EXPECT_EQ(read_file_text(l.paths.ui_state_path), "program");
    EXPECT_EQ(read_file_text(l.tmp / "root" / "settings" / "ui_state.json"), "root");
    EXPECT_FALSE(fs::exists(l.tmp / "program" / "ui_state.json"));
}

TEST(RuntimeStorage, OlderDataFolderMergesOnlyWhereNamesAreFree) {
    Layout l;
    write_file(l.tmp / "program" / "data" / "costing_cache" / "old.json", "old");
    // Writing new.json makes the new costing_cache exist before the call, the case in which the
    // older folder must stay as it is. table_preferences has no such counterpart, so it is brought
    // over.
    write_file(l.paths.costing_cache_dir / "new.json", "new");
    write_file(l.tmp / "program" / "data" / "table_preferences" / "a.json", "prefs");
    write_file(l.tmp / "program" / "data" / "moravel.sqlite3", "db");
    write_file(l.tmp / "program" / "debug" / "startup_debug.log", "log");
    write_file(l.tmp / "program" / "local_server" / "shared" / "bucket" / "f.png", "png");
    moravel::ensure_runtime_storage(l.paths);
    // Existing target: the older folder stays whole, nothing merged into the new one.
    EXPECT_TRUE(fs::exists(l.tmp / "program" / "data" / "costing_cache" / "old.json"));
    EXPECT_FALSE(fs::exists(l.paths.costing_cache_dir / "old.json"));
    EXPECT_EQ(read_file_text(l.paths.data_dir / "table_preferences" / "a.json"), "prefs");
    EXPECT_EQ(read_file_text(l.paths.db_path), "db");
    EXPECT_EQ(read_file_text(l.paths.debug_dir / "startup_debug.log"), "log");
    // The shared folder is copied, the old one left in place.
    EXPECT_EQ(read_file_text(l.paths.shared_dir / "bucket" / "f.png"), "png");
    EXPECT_TRUE(fs::exists(l.tmp / "program" / "local_server" / "shared" / "bucket" / "f.png"));
    // A second run changes nothing.
    moravel::ensure_runtime_storage(l.paths);
    EXPECT_TRUE(fs::exists(l.tmp / "program" / "data" / "costing_cache" / "old.json"));
}

TEST(RuntimeStorage, RemapsOlderPaths) {
    Layout l;
    moravel::ensure_runtime_storage(l.paths);
    write_file(l.paths.data_dir / "exists.png", "x");
    EXPECT_EQ(moravel::remap_runtime_path("   ", l.paths), "");
    EXPECT_EQ(moravel::remap_runtime_path((l.paths.data_dir / "exists.png").string(), l.paths),
              (l.paths.data_dir / "exists.png").string());
    // p1.png exists in neither place: the older data folder is swapped for data_dir and the rest
    // of the path kept, without needing the file.
    EXPECT_EQ(moravel::remap_runtime_path((l.tmp / "program" / "data" / "costing_cache" / "p1.png").string(), l.paths),
              (l.paths.data_dir / "costing_cache" / "p1.png").string());
    EXPECT_EQ(moravel::remap_runtime_path((l.tmp / "program" / "debug" / "costing").string(), l.paths),
              (l.paths.debug_dir / "costing").string());
    // A path under none of the older folders comes back unchanged, apart from the blanks around
    // it.
    EXPECT_EQ(moravel::remap_runtime_path(" /elsewhere/x.png ", l.paths), "/elsewhere/x.png");
}

TEST(RuntimeStorage, EmptyLocalRootVariableMeansTheWorkingFolder) {
    moravel::test::ScopedEnv env("ORLAN_ERP_LOCAL_ROOT", "");
    EXPECT_EQ(moravel::default_local_root(), fs::path(""));
    auto paths = moravel::make_runtime_paths("/opt/p", moravel::default_local_root());
    // An empty root joined with "data" gives a relative path, which the system resolves against
    // the working folder.
    EXPECT_EQ(paths.data_dir, fs::path("data"));
}

TEST(Version, VersionedTitles) {
    EXPECT_EQ(moravel::format_versioned_app_title(), "Brantel ERP App v0.3.87");
    // An empty or blank title falls back to the default one. The expected texts spell out the
    // version, so they must change along with it.
    EXPECT_EQ(moravel::format_versioned_app_title(""), "Brantel ERP App v0.3.87");
    EXPECT_EQ(moravel::format_versioned_app_title("   "), "Brantel ERP App v0.3.87");
    EXPECT_EQ(moravel::format_versioned_app_title("  Sign in "), "Sign in v0.3.87");
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir tmp;
    fs::path target = tmp / "sub" / "state.json";
    moravel::atomic_write_file(target, "first");
    moravel::atomic_write_file(target, "second");
    EXPECT_EQ(read_file_text(target), "second");
    // A single entry means that no temporary file stayed beside the target after two writes.
    EXPECT_EQ(entries(tmp / "sub"), 1u);
}

TEST(Files, DebugLogLinesCarryTheBracketedLocalTime) {
    TempDir tmp;
    moravel::append_log_line(tmp / "d" / "x.log", "hello");
    moravel::append_log_line(tmp / "d" / "x.log", "spaced", moravel::LogStamp::BracketedSpace);
    std::string text = read_file_text(tmp / "d" / "x.log");
    EXPECT_TRUE(moravel::Pattern(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] hello\n)").search(text)) << text;
    // \z ties the match to the very end, so nothing follows the spaced line. The first pattern
    // still finds hello at the start, so the second call appended.
    EXPECT_TRUE(moravel::Pattern(R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] spaced\n\z)").search(text)) << text;
}
