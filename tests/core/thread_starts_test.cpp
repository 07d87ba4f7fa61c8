// The client starts no thread of its own: its work goes to the application's
// runner (core/task_runner.cpp, a bounded pool with named serial lanes). The
// build states the same rule (moravel_forbid_threads in src/CMakeLists.txt,
// cmake/check_threads.cmake) with the same list of the files that may.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Paths below src/ that may start a thread; a folder ends in '/'.
const std::vector<std::string>& allowed_thread_starts() {
    static const std::vector<std::string> allowed = {
        "core/task_runner.cpp",               // the runner's pool and lanes
        "gui/widgets/background_runner.cpp",  // a step waited for after the drain, joined at once
        "platform/browser/browser.cpp",       // the driven browser's pipe reader, joined when it ends
        "server/",                            // the server's request pool, job runner and child processes
        "store/sqlite_connection.cpp",        // SQLite's WAL copier, one per database file
    };
    return allowed;
}

bool allowed_to_start_threads(const std::string& relative) {
    for (const std::string& entry : allowed_thread_starts())
        if (relative == entry || (entry.ends_with('/') && relative.starts_with(entry))) return true;
    return false;
}

// The lines of a file that start a thread, comments left out.
std::vector<std::pair<int, std::string>> thread_starts(const fs::path& file) {
    static const std::regex starts(
        R"(std::thread|std::async|jthread|QThreadPool|QtConcurrent|\.detach\(\)|pthread_create|QThread::create)");
    std::vector<std::pair<int, std::string>> out;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string code = line.substr(0, line.find("//"));
        if (std::regex_search(code, starts)) out.emplace_back(number, line);
    }
    return out;
}

}  // namespace

TEST(ThreadStarts, NoFileOfTheClientStartsAThreadButTheRunner) {
    const fs::path src = fs::path(MORAVEL_SOURCE_DIR) / "src";
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        const std::string relative = fs::relative(entry.path(), src).generic_string();
        if (allowed_to_start_threads(relative)) continue;
        for (const auto& [line, text] : thread_starts(entry.path()))
            ADD_FAILURE() << "src/" << relative << ":" << line << " starts a thread outside the runner: " << text;
    }
    EXPECT_GT(files, 500u);
    // The runner itself is found by the same scan.
    EXPECT_FALSE(thread_starts(src / "core" / "task_runner.cpp").empty());
}

TEST(ThreadStarts, TheScanSeesEachWayOfStartingAThread) {
    const fs::path dir = fs::temp_directory_path() / "moravel_thread_start_probe";
    fs::create_directories(dir);
    const fs::path file = dir / "probe.cpp";
    std::ofstream(file) << "auto f = std::async(std::launch::async, read);\n"
                           "// a comment naming std::thread is no start\n"
                           "std::jthread writer(job);\n"
                           "QThreadPool::globalInstance()->start(job);\n"
                           "QtConcurrent::run(job);\n"
                           "worker.detach();\n"
                           "std::thread t(job);  // joined below\n"
                           "int threads = 0;\n";
    const auto found = thread_starts(file);
    fs::remove_all(dir);
    std::vector<int> lines;
    for (const auto& [line, text] : found) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<int>{1, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(allowed_to_start_threads("server/routes_tech_pack_jobs.cpp"));
    EXPECT_FALSE(allowed_to_start_threads("data/main_ui_cache.cpp"));
    EXPECT_FALSE(allowed_to_start_threads("core/task_runner.h"));
}
