// One name per thing: a file of src/data/ declares moravel::data, a file of
// src/data/<feature>/ declares moravel::data::<feature>. Other namespaces of
// moravel:: it opens are forward declarations of the data layer's own
// (moravel::data...); a rule of domain/ never lives under data/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What is wrong with the namespaces of `file` in the folder `feature` of
// src/data (empty: its top level), one text per fault.
std::vector<std::string> data_namespace_faults(const fs::path& file, const std::string& feature) {
    // Matches one line at a time, so the name and its brace must share a line. Aliases such as
    // `namespace fs = ...`, unnamed namespaces and names outside moravel do not match and are
    // ignored.
    static const std::regex opened(R"(^\s*namespace\s+(moravel[A-Za-z0-9_:]*)\s*\{)");
    const std::string own = feature.empty() ? "moravel::data" : "moravel::data::" + feature;
    std::vector<std::string> faults;
    bool any = false, declares_own = false;
    std::ifstream in(file);
    std::string line;
    // Counting starts at 1 because the number becomes the line part of the "path:line" text that
    // the caller prints.
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, opened)) continue;
        any = true;
        const std::string name = match[1];
        declares_own = declares_own || name == own;
        // The trailing colons in the prefix matter: without them a name like moravel::database
        // would pass as part of the data layer.
        if (name != "moravel::data" && name.rfind("moravel::data::", 0) != 0)
            faults.push_back(std::to_string(number) + ": opens " + name + ", not a namespace of moravel::data");
    }
    // A file that opens no moravel namespace has nothing to declare and passes. One that opens
    // only moravel::domain gets two faults, one for its line and this one for the whole file.
    if (any && !declares_own) faults.push_back("declares nothing in " + own);
    return faults;
}

}  // namespace

TEST(DataNamespaces, EachFileOfSrcDataDeclaresItsFoldersNamespace) {
    const fs::path data = fs::path(MORAVEL_SOURCE_DIR) / "src" / "data";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
        const fs::path folder = fs::relative(path.parent_path(), data);
        // The relative path of src/data to itself is ".", which stands for the top level and
        // becomes the empty feature.
        const std::string feature = folder == "." ? std::string() : folder.generic_string();
        ++files;
        for (const auto& fault : data_namespace_faults(path, feature))
            ADD_FAILURE() << "src/data/" << fs::relative(path, data).generic_string() << ":" << fault;
    }
    // Keeps the test from passing because the walk met few or no sources.
    EXPECT_GT(files, 50);
}

// Runs the check on small written files, since the walk over real sources shows only that nothing
// is reported, not that a fault would be.
TEST(DataNamespaces, TheCheckSeesAFileOutsideItsFoldersNamespace) {
    struct Case {
        const char* what;
        const char* text;
        const char* feature;
        std::size_t faults;
    } cases[] = {
        {"a feature's file in its folder's namespace", "namespace moravel::data::bom {\n}\n", "bom", 0},
        {"a forward declaration of the data layer beside it",
         "namespace moravel::data {\nclass EntityHistory;\n}\nnamespace moravel::data::bom {\n}\n", "bom", 0},
        {"a top-level file in moravel::data", "namespace moravel::data {\n}\n", "", 0},
        {"a top-level file in the rules' namespace", "namespace moravel::domain {\n}\n", "", 2},
        {"a feature's file in the rules' namespace", "namespace moravel::domain::bom {\n}\n", "bom", 2},
        {"a feature's file in another folder's namespace", "namespace moravel::data::orders {\n}\n", "bom", 1},
        {"a file that only includes", "#include \"data/app_update.h\"\n", "admin", 0},
    };
    const fs::path file = fs::temp_directory_path() / "moravel_data_namespace_probe.h";
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the check reads it. Opening it truncates the file, so no case sees the text of the one
        // before.
        std::ofstream(file) << c.text;
        EXPECT_EQ(data_namespace_faults(file, c.feature).size(), c.faults) << c.what;
    }
    fs::remove(file);
}
