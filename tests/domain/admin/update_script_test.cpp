// scripts/update_app.sh on a test install: digest checked again, a fresh
// folder switched in by rename, the old version kept when the new one fails.
#include "data/app_update.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

using namespace moravel;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program that notes which version started, then ends with `status`.
void write_program(const fs::path& folder, const std::string& version, int status, const fs::path& note) {
    fs::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the program is complete on disk
    // before it gets its execute permission. Each start appends a line to the note, which makes
    // the note a record of start order.
    std::ofstream(folder / "moravel") << "#!/bin/sh\necho " << version << " >> '" << note.string() << "'\nexit "
                                      << status << "\n";
    fs::permissions(folder / "moravel", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    std::ofstream(folder / data::PACKAGED_BUILD_MARKER) << version;
}

int run_command(const std::string& command) {
    int status = std::system(command.c_str());
    // A command ended by a signal, or one that could not be run, gives -1 and cannot be mistaken
    // for an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Each test starts with version 0.3.87 installed in install/app. Packages, log and start note lie
// outside the install folder, so whatever else appears there was put there by the script.
class UpdateScript : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = dir_.path() / "install" / "app";
        note_ = dir_.path() / "started.txt";
        write_program(app_, "0.3.87", 0, note_);
    }
    fs::path make_package(const std::string& version, int status) {
        fs::path staging = dir_.path() / ("stage-" + version);
        write_program(staging, version, status, note_);
        fs::path package = dir_.path() / ("moravel-" + version + ".tar.gz");
        // Packing "." from inside the staging folder puts the program and its marker at the top of
        // the archive, with no folder around them.
        EXPECT_EQ(run_command("tar -czf " + shell_quoted(package) + " -C " + shell_quoted(staging) + " ."), 0);
        return package;
    }
    // The digest is passed in rather than computed here, so that a test can hand over one that no
    // longer fits the package.
    int update(const fs::path& package, const std::string& sha, const std::string& version) {
        std::string script = std::string(MORAVEL_SOURCE_DIR) + "/scripts/update_app.sh";
        // The process id is above the highest one Linux gives out, so the script finds no running
        // program under it.
        return run_command("MORAVEL_UPDATE_START_WAIT=1 bash " + shell_quoted(fs::path(script)) + " --package " + shell_quoted(package) +
                           " --sha256 " + sha + " --app-dir " + shell_quoted(app_) + " --exe " + shell_quoted(app_ / "moravel") +
                           " --pid 999999999 --version " + version + " --log " + shell_quoted(dir_.path() / "app_update.log"));
    }

    test::TempDir dir_;
    fs::path app_;
    fs::path note_;
};

}  // namespace

TEST_F(UpdateScript, InstallsIntoAFreshFolderAndStartsTheNewVersion) {
    fs::path package = make_package("0.3.88", 0);
    ASSERT_EQ(update(package, data::file_sha256_hex(package), "0.3.88"), 0) << read_all(dir_.path() / "app_update.log");
    EXPECT_EQ(read_all(app_ / data::PACKAGED_BUILD_MARKER), "0.3.88");
    // One line shows that the new version started once and the old one was not started again.
    EXPECT_EQ(read_all(note_), "0.3.88\n");
    EXPECT_EQ(read_all(app_.parent_path() / ".app.previous" / data::PACKAGED_BUILD_MARKER), "0.3.87");
}

TEST_F(UpdateScript, TamperedPackageReplacesNothing) {
    fs::path package = make_package("0.3.88", 0);
    // The digest must be taken before the extra byte is appended; taken afterwards it would match
    // the changed file.
    std::string sha = data::file_sha256_hex(package);
    std::ofstream(package, std::ios::app) << "x";
    EXPECT_EQ(update(package, sha, "0.3.88"), 1);
    EXPECT_EQ(read_all(app_ / data::PACKAGED_BUILD_MARKER), "0.3.87");
    EXPECT_FALSE(fs::exists(note_));
    EXPECT_NE(read_all(dir_.path() / "app_update.log").find("does not match its SHA-256"), std::string::npos);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_.parent_path())) ++entries;
    // The app folder is the sole entry: no unpacked folder and no previous version is left beside
    // it.
    EXPECT_EQ(entries, 1u);
}

TEST_F(UpdateScript, NewVersionThatFailsToStartLeavesTheOldOneRunning) {
    // Status 3 makes the new program note its start and then end with an error.
    fs::path package = make_package("0.3.88", 3);
    EXPECT_EQ(update(package, data::file_sha256_hex(package), "0.3.88"), 1);
    EXPECT_EQ(read_all(app_ / data::PACKAGED_BUILD_MARKER), "0.3.87");
    // The order matters: the new version was tried first, then the old one was started again.
    EXPECT_EQ(read_all(note_), "0.3.88\n0.3.87\n");
}
