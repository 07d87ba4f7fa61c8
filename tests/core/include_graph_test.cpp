// The top-level folders of src/ depend one way:
// gui -> data -> domain -> readers/docs -> store/platform -> core, with the API
// client (net) and the mail transport (mail) under data, and the server over
// domain/store/platform/readers/mail: never data or net. An include that points
// upward (a store reaching into data, a rule into the API client, the server
// into the client's data source) fails here. The shell names no module: it
// includes no feature folder of domain/ or data/ and holds no module key as a
// literal (the build checks both too, in src/CMakeLists.txt).
#include "core/shared_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each folder may include besides itself.
const std::map<std::string, std::set<std::string>>& allowed_edges() {
    static const std::map<std::string, std::set<std::string>> edges = [] {
        std::map<std::string, std::set<std::string>> e;
        e["core"] = {};
        e["platform"] = {"core"};
        e["store"] = {"core"};
        e["mail"] = {"core", "platform"};
        e["net"] = {"core", "platform", "mail"};
        e["docs"] = {"core"};
        e["readers"] = {"docs", "platform", "core"};
        // Rules only: whatever reads or writes the data source lives in data.
        e["domain"] = {"readers", "docs", "store", "platform", "core"};
        e["data"] = {"domain", "readers", "docs", "store", "net", "mail", "platform", "core"};
        // The server shares the rules with the client, never its data source.
        e["server"] = {"domain", "readers", "docs", "store", "platform", "mail", "core"};
        e["gui"] = {"data", "domain", "readers", "docs", "store", "net", "mail", "platform", "core"};
        return e;
    }();
    return edges;
}

// Inside src/gui, the layers of the client: each may include what it lists
// besides itself (the build states the same rule for each library).
const std::map<std::string, std::set<std::string>>& allowed_gui_edges() {
    static const std::map<std::string, std::set<std::string>> edges = {
        {"widgets", {}},
        {"shell", {"widgets"}},
        {"orders", {"shell", "widgets"}},
        {"techpack", {"shell", "widgets"}},
        {"costing", {"shell", "widgets"}},
        {"bom", {"shell", "widgets"}},
        {"admin", {"shell", "widgets"}},
        {"hr", {"shell", "widgets"}},
        {"production", {"shell", "widgets"}},
        {"quality", {"shell", "widgets"}},
        {"samples", {"shell", "widgets"}},
        {"materials", {"shell", "widgets"}},
    };
    return edges;
}

// The quoted path of each `#include "..."` line of a file that names a folder.
std::vector<std::pair<int, std::string>> included_paths(const fs::path& file) {
    std::vector<std::pair<int, std::string>> out;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.compare(i, 8, "#include") != 0) continue;
        std::size_t quote = line.find('"', i);
        if (quote == std::string::npos) continue;
        std::size_t slash = line.find('/', quote);
        std::size_t close = line.find('"', quote + 1);
        if (slash == std::string::npos || close == std::string::npos || slash > close) continue;
        out.emplace_back(number, line.substr(quote + 1, close - quote - 1));
    }
    return out;
}

// The folder named by each `#include "folder/..."` line of a file.
std::vector<std::pair<int, std::string>> included_folders(const fs::path& file) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& [line, path] : included_paths(file)) out.emplace_back(line, path.substr(0, path.find('/')));
    return out;
}

// The gui layer named by each `#include "gui/layer/..."` line of a file.
std::vector<std::pair<int, std::string>> included_gui_layers(const fs::path& file) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& [line, path] : included_paths(file)) {
        if (path.rfind("gui/", 0) != 0) continue;
        const std::size_t slash = path.find('/', 4);
        if (slash != std::string::npos) out.emplace_back(line, path.substr(4, slash - 4));
    }
    return out;
}

TEST(IncludeGraph, EveryIncludeBetweenSourceFoldersPointsDown) {
    const fs::path src = fs::path(MORAVEL_SOURCE_DIR) / "src";
    const auto& edges = allowed_edges();
    std::size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp" && ext != ".hpp") continue;
        const std::string folder = fs::relative(entry.path(), src).begin()->string();
        auto rules = edges.find(folder);
        if (rules == edges.end()) {
            ADD_FAILURE() << "src/" << folder << " has no place in the dependency order: add it here and to "
                          << "src/CMakeLists.txt";
            continue;
        }
        for (const auto& [line, target] : included_folders(entry.path())) {
            if (target == folder || !edges.count(target)) continue;  // own folder, or not a source folder
            ++checked;
            EXPECT_TRUE(rules->second.count(target))
                << fs::relative(entry.path(), src).string() << ":" << line << " includes " << target
                << "/, above " << folder << "/";
        }
    }
    EXPECT_GT(checked, 100u);
}

TEST(IncludeGraph, NoModuleIncludesAnotherAndTheShellIncludesNoModule) {
    const fs::path gui = fs::path(MORAVEL_SOURCE_DIR) / "src" / "gui";
    const auto& edges = allowed_gui_edges();
    std::size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(gui)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        const fs::path relative = fs::relative(entry.path(), gui);
        if (++relative.begin() == relative.end()) continue;  // src/gui itself: the theme and the shared header
        const std::string layer = relative.begin()->string();
        auto rules = edges.find(layer);
        if (rules == edges.end()) {
            ADD_FAILURE() << "src/gui/" << layer << " has no place among the client's libraries: add it here and "
                          << "to src/CMakeLists.txt";
            continue;
        }
        for (const auto& [line, target] : included_gui_layers(entry.path())) {
            if (target == layer) continue;
            ++checked;
            EXPECT_TRUE(rules->second.count(target))
                << "src/gui/" << relative.string() << ":" << line << " includes gui/" << target << "/, which "
                << layer << " may not use";
        }
    }
    EXPECT_GT(checked, 50u);
}

// The folders of domain/ and data/ the shell may include: the shared rules
// and the files of data/ itself (a path with one slash), no feature's.
const std::set<std::string>& shell_open_feature_folders() {
    static const std::set<std::string> open = {"domain/common"};
    return open;
}

// The sidebar keys the shell must not name: every module key except the role
// pages' ("admin", "moderate", "user"), which are also the role names the
// shell compares a signed-in user's role with.
const std::vector<std::string>& module_keys() {
    static const std::vector<std::string> keys = {
        "dashboard", "purchase_order", "costing", "bom",     "purchasing", "warehouse", "tech_pack", "samples",
        "production", "qa",            "finance", "hr",      "tool",       "setting",   "history"};
    return keys;
}

// The feature folders ("domain/orders", "data/admin") a file includes, with their lines.
std::vector<std::pair<int, std::string>> included_feature_folders(const fs::path& file) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& [line, path] : included_paths(file)) {
        if (path.rfind("domain/", 0) != 0 && path.rfind("data/", 0) != 0) continue;
        const std::size_t first = path.find('/');
        const std::size_t second = path.find('/', first + 1);
        if (second == std::string::npos) continue;  // a file of data/ itself
        std::string folder = path.substr(0, second);
        if (!shell_open_feature_folders().count(folder)) out.emplace_back(line, std::move(folder));
    }
    return out;
}

// The module keys a file holds as quoted literals, with their lines.
std::vector<std::pair<int, std::string>> module_key_literals(const fs::path& file) {
    std::vector<std::pair<int, std::string>> out;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        for (const std::string& key : module_keys())
            if (line.find('"' + key + '"') != std::string::npos) out.emplace_back(number, key);
    return out;
}

std::vector<fs::path> shell_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(MORAVEL_SOURCE_DIR) / "src" / "gui" / "shell")) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
    }
    return files;
}

TEST(IncludeGraph, TheShellIncludesNoFeatureFolderAndNamesNoModuleKey) {
    // The list is the permission model's, less the role pages.
    std::vector<std::string> expected;
    const auto& roles = moravel::ROLE_PAGE_KEYS;
    for (std::string_view key : moravel::DEFAULT_MODULE_ORDER)
        if (std::find(roles.begin(), roles.end(), key) == roles.end()) expected.emplace_back(key);
    EXPECT_EQ(module_keys(), expected);
    const std::vector<fs::path> files = shell_files();
    ASSERT_GT(files.size(), 20u);
    for (const fs::path& file : files) {
        for (const auto& [line, folder] : included_feature_folders(file))
            ADD_FAILURE() << "src/gui/shell/" << file.filename().string() << ":" << line << " includes " << folder
                          << "/, a feature's folder";
        for (const auto& [line, key] : module_key_literals(file))
            ADD_FAILURE() << "src/gui/shell/" << file.filename().string() << ":" << line << " names the module \""
                          << key << "\": its descriptor gives what the shell needs";
    }
}

TEST(IncludeGraph, TheShellChecksSeeAFeatureIncludeAndAModuleKey) {
    const fs::path dir = fs::temp_directory_path() / "moravel_shell_probe";
    fs::create_directories(dir);
    const fs::path file = dir / "probe.cpp";
    std::ofstream(file) << "#include \"domain/common/report_workbook.h\"\n#include \"data/context.h\"\n"
                           "#include \"domain/orders/report_rows.h\"\n#include \"data/admin/app_update.h\"\n"
                           "const char* kind = \"costing\";\nconst char* role = \"admin\";\n"
                           "const char* view = \"download_tech_pack\";\n";
    const auto folders = included_feature_folders(file);
    const auto keys = module_key_literals(file);
    fs::remove_all(dir);
    EXPECT_EQ(folders, (std::vector<std::pair<int, std::string>>{{3, "domain/orders"}, {4, "data/admin"}}));
    EXPECT_EQ(keys, (std::vector<std::pair<int, std::string>>{{5, "costing"}}));
}

TEST(IncludeGraph, TheGuiCheckSeesAModuleIncludingAnother) {
    const fs::path dir = fs::temp_directory_path() / "moravel_gui_include_probe";
    fs::create_directories(dir);
    const fs::path file = dir / "probe.cpp";
    std::ofstream(file) << "#include \"gui/theme.h\"\n#include \"gui/orders/po_module.h\"\n"
                           "#include \"gui/shell/moravel_app.h\"\n";
    const auto found = included_gui_layers(file);
    fs::remove_all(dir);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (std::pair<int, std::string>{2, "orders"}));
    EXPECT_FALSE(allowed_gui_edges().at("techpack").count("orders"));
    EXPECT_FALSE(allowed_gui_edges().at("shell").count("techpack"));
    EXPECT_TRUE(allowed_gui_edges().at("techpack").count(found[1].second));
}

TEST(IncludeGraph, TheCheckSeesAnUpwardInclude) {
    const fs::path dir = fs::temp_directory_path() / "moravel_include_graph_probe";
    fs::create_directories(dir);
    const fs::path file = dir / "probe.cpp";
    std::ofstream(file) << "#include \"store/hr.h\"\n  #include \"gui/theme.h\"\n#include <vector>\n";
    const auto found = included_folders(file);
    fs::remove_all(dir);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1], (std::pair<int, std::string>{2, "gui"}));
    EXPECT_FALSE(allowed_edges().at("store").count("gui"));
}

}  // namespace
