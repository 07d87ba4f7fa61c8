// The import's server road against the real moravel-server: files queue as
// jobs and one poll reads their outcome and the reloaded library.
#include "core/text_catalog.h"
#include "data/data_fixture.h"
#include "domain/techpack/import_run.h"
#include "readers/tech_pack_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace moravel;
namespace tp = moravel::domain::techpack;
namespace fs = std::filesystem;

namespace {

class TechPackServerImport : public test::DataServerTest {};

void write_tech_pack(const fs::path& path, const std::string& style) {
    test::TechPackFixture fixture = test::standard_tech_pack();
    fixture.pages.resize(3);
    fixture.pages[0].texts[0].text = style.empty() ? "Request summary" : "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: Tee " + style;
    fs::create_directories(path.parent_path());
    test::build_tech_pack(fixture).save(path);
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(TechPackServerImport);

TEST_P(TechPackServerImport, QueuedFilesArePolledToTheirOutcomeAndTheReloadedLibrary) {
    if (IsSkipped()) return;
    const fs::path folder = db_path_.parent_path() / "import";
    write_tech_pack(folder / "ABL201.pdf", "ABL201");
    write_tech_pack(folder / "nostyle.pdf", "");
    TextCatalog texts;
    tp::TechPackUploadRun run =
        tp::run_tech_pack_server_upload(ctx(), {folder / "ABL201.pdf", folder / "nostyle.pdf"}, texts);
    ASSERT_TRUE(run.failures.empty()) << run.failures.front().reason;
    std::vector<std::string> pending = run.queued_job_ids;
    int completed = run.imported_now;
    std::vector<tp::TechPackImportFailure> failed;
    std::optional<std::vector<Record>> library;
    for (int round = 0; round < 240 && !pending.empty(); ++round) {
        tp::TechPackImportPollResult poll = tp::poll_tech_pack_import_jobs(ctx(), pending, false);
        ASSERT_EQ(poll.status, "success") << poll.message;
        completed += poll.completed;
        failed.insert(failed.end(), poll.failed.begin(), poll.failed.end());
        if (poll.library) library = poll.library;
        pending = poll.active_job_ids;
        if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(pending.empty());
    EXPECT_EQ(completed, 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].file_name, "nostyle.pdf");
    ASSERT_TRUE(library.has_value() || run.library.has_value());
    const auto& rows = library ? *library : *run.library;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Record& r) { return r.value("style_code", "") == "ABL201"; }));
}
