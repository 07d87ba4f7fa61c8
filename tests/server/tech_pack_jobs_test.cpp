// Tech-pack PDFs imported through the server: the client's own operations
// upload generated tech packs to a real moravel-server (SQLite and
// PostgreSQL), which reads them in a child process and merges each into its
// style's record.
#include "server_fixture.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/style_code.h"
#include "net/server_operations.h"
#include "readers/tech_pack_fixture.h"
#include "store/permissions_store.h"
#include "store/tech_packs.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace moravel;
using moravel::test::failure_of;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

namespace moravel::test {

// A generated tech pack of the style (page 1 names it after "Style No:"); an
// empty style leaves page 1 without any style label.
std::string tech_pack_bytes(const std::string& style, const std::string& style_name = "Classic Crew Tee") {
    TechPackFixture fixture = standard_tech_pack();
    fixture.pages[0].texts[0].text = style.empty() ? "Request summary" : "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: " + style_name;
    return build_tech_pack(fixture).bytes();
}

// Waits for the server to end the job; the job as the poll last gave it.
Record wait_for_job(const Record& settings, const std::string& job_id, int seconds = 90) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Record last;
    while (std::chrono::steady_clock::now() < until) {
        auto jobs = net::fetch_tech_pack_import_jobs(settings, {job_id});
        if (jobs.size() == 1) {
            last = jobs.front();
            std::string status = record_text(last, "status");
            if (status == "done" || status == "error") return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
}

// Every text inside a value, depth first.
void collect_texts(const Json& value, std::vector<std::string>& out) {
    if (value.is_string()) out.push_back(value.get<std::string>());
    else if (value.is_array() || value.is_object())
        for (const auto& item : value) collect_texts(item, out);
}

}  // namespace moravel::test

using moravel::test::collect_texts;
using moravel::test::tech_pack_bytes;
using moravel::test::wait_for_job;

class TechPackJobs : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "client"));
        net::clear_session_token();
        settings_ = Record{{"api_base_url", base()}, {"request_timeout_seconds", 30}};
    }
    void TearDown() override {
        net::clear_session_token();
        ServerTest::TearDown();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    fs::path local_pdf(const std::string& name, const std::string& bytes) {
        fs::path path = dir_.path() / "local" / name;
        fs::create_directories(path.parent_path());
        write_text_file(path, bytes);
        return path;
    }

    // Uploads through the client and waits for the job's end.
    Record import_and_wait(const fs::path& file, const std::string& target = "") {
        Record queued = net::import_tech_pack_source_file(settings_, file, target);
        EXPECT_EQ(record_text(queued, "status"), "queued");
        EXPECT_EQ(record_text(queued, "filename"), file.filename().string());
        return wait_for_job(settings_, record_text(queued, "job_id"));
    }

    std::optional<Record> stored(const std::string& style) {
        for (const auto& row : net::fetch_tech_pack_records(settings_))
            if (record_text(row, "style_code") == style) return row;
        return std::nullopt;
    }

    // Restarts the test's server with other job settings.
    void restart_with(const std::function<void(server::ServerOptions&)>& change) {
        server_->stop();
        auto options = server_options();
        change(options);
        server_ = std::make_unique<server::MoravelServer>(options);
        port_ = server_->start_background();
        settings_["api_base_url"] = base();
    }

    bool healthy() {
        auto res = client().Get("/health");
        return res && res->status == 200;
    }

    Record settings_;
};

TEST_P(TechPackJobs, AnImportedFileBecomesItsStylesRecordWithSharedImagesAndShowsTheStyleAgain) {
    net::set_session_token(seed_session("u@x.com", "user"));
    // A hidden style with a stored record that users worked on.
    store::save_tech_pack_record(db_path_, Record{{"style_code", "MV24017"},
                                                  {"style_name", "Old name"},
                                                  {"factory", "Factory 7"},
                                                  {"bom_summary", "old BOM text"},
                                                  {"sample_quality", "approved"},
                                                  {"consumption_versions", Json::array({{{"version", "1"}}})}});
    store::save_tech_pack_hidden_styles(db_path_, Json::array({"MV24017", "OTHER1"}));
    const std::string bytes = tech_pack_bytes("mv-24017");
    Record job = import_and_wait(local_pdf("MV-24017.pdf", bytes));
    ASSERT_EQ(record_text(job, "status"), "done") << job.dump();
    EXPECT_EQ(record_text(job, "error"), "");

    auto record = stored("MV24017");
    ASSERT_TRUE(record);
    EXPECT_EQ(record_text(*record, "style_name"), "Classic Crew Tee");
    EXPECT_EQ(record_text(*record, "factory"), "Factory 7");  // empty in the file: kept
    EXPECT_EQ(record_text(*record, "bom_summary"), "");       // the BOM was read anew
    EXPECT_EQ(record_text(*record, "sample_quality"), "approved");
    EXPECT_EQ((*record)["consumption_versions"].size(), 1u);
    EXPECT_EQ((*record)["source_file_signatures"], Json::array({sha1_hex(bytes)}));
    ASSERT_EQ((*record)["source_files"].size(), 1u);
    ASSERT_FALSE((*record)["bom_data"].empty());

    // Every image and the source file are addresses of the shared-file store that open.
    const std::string shared = base() + "/shared/";
    std::string source = (*record)["source_files"][0].get<std::string>();
    EXPECT_EQ(source.rfind(shared + "tech_pack_sources/", 0), 0u) << source;
    ASSERT_FALSE((*record)["preview_images"].empty());
    EXPECT_EQ(record_text(*record, "image_path"), (*record)["preview_images"][0].get<std::string>());
    std::vector<std::string> images;
    for (const auto& preview : (*record)["preview_images"]) images.push_back(preview.get<std::string>());
    for (const auto& section : (*record)["bom_data"])
        if (!record_text(section, "thumbnail_path").empty()) images.push_back(record_text(section, "thumbnail_path"));
    for (const auto& address : images) {
        ASSERT_EQ(address.rfind(shared + "tech_packs/", 0), 0u) << address;
        auto res = client().Get(address.substr(base().size()));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << address;
        EXPECT_EQ(res->body.substr(0, 4), "\x89PNG") << address;
    }
    auto pdf = client().Get(source.substr(base().size()));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->body, bytes);
    // No text of the record names a place on the server's disk.
    std::vector<std::string> texts;
    collect_texts(*record, texts);
    for (const auto& text : texts) EXPECT_EQ(text.find(dir_.path().string()), std::string::npos) << text;

    EXPECT_EQ(net::fetch_tech_pack_hidden_styles(settings_), std::vector<std::string>{"OTHER1"});
    // The upload waited only until its job ended; nothing of it is served.
    const fs::path imports = dir_.path() / "shared" / ".tech_pack_imports";
    EXPECT_TRUE(fs::is_empty(imports));
    auto hidden = client().Get("/shared/.tech_pack_imports/x");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status, 404);

    Json paths = Json::parse(client().Get("/openapi.json")->body)["paths"];
    for (const char* path : {"/api/tech-pack/import-source-chunk", "/api/tech-pack/import-source-complete",
                             "/api/tech-pack/import-jobs"})
        EXPECT_TRUE(paths.contains(path)) << path;
}

TEST_P(TechPackJobs, FilesThatCannotBeImportedEndInErrorWithTheirReason) {
    net::set_session_token(seed_session("u@x.com", "user"));
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;  // the job's error text, or its start
    };
    const std::vector<Case> cases = {
        {"notes.pdf", tech_pack_bytes(""), "Khong xac dinh duoc style code tu file: notes.pdf"},
        // The name's own style code serves when page 1 names none.
        {"broken.pdf", "%PDF-1.4\nthis is no document\n", "Cannot "},
    };
    for (const auto& c : cases) {
        Record job = import_and_wait(local_pdf(c.name, c.bytes));
        EXPECT_EQ(record_text(job, "status"), "error") << c.name;
        std::string error = record_text(job, "error");
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.name << ": " << error;
        // The text names the file as the user knows it, never the server's folders.
        EXPECT_EQ(error.find(".tech_pack_imports"), std::string::npos) << error;
    }
    // A file that is not a PDF at all is refused at once, and no job is left.
    EXPECT_EQ(failure_of([&] { net::import_tech_pack_source_file(settings_, local_pdf("hello.pdf", "hello"), ""); }),
              "HTTP 400: The file is not a PDF: hello.pdf");
    EXPECT_TRUE(healthy());
    // The file name gives the style when page 1 has no label.
    Record named = import_and_wait(local_pdf("AB1234_v2.pdf", tech_pack_bytes("")));
    EXPECT_EQ(record_text(named, "status"), "done") << named.dump();
    EXPECT_TRUE(stored("AB1234"));
}

TEST_P(TechPackJobs, ADuplicateChangesNothingAndATargetStyleTakesTheFile) {
    net::set_session_token(seed_session("u@x.com", "user"));
    const std::string bytes = tech_pack_bytes("MV-24017");
    ASSERT_EQ(record_text(import_and_wait(local_pdf("MV-24017.pdf", bytes)), "status"), "done");
    auto first = stored("MV24017");
    ASSERT_TRUE(first);
    // The same bytes under another name are the same file.
    Record again = import_and_wait(local_pdf("copy of it.pdf", bytes));
    EXPECT_EQ(record_text(again, "status"), "done");
    auto second = stored("MV24017");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["source_files"], (*first)["source_files"]);
    EXPECT_EQ((*second)["source_file_signatures"], (*first)["source_file_signatures"]);
    EXPECT_EQ(record_text(*second, "last_updated"), record_text(*first, "last_updated"));

    // Under a target style the same bytes go to that style, whose code is checked.
    Record targeted = import_and_wait(local_pdf("MV-24017.pdf", bytes), " ab-777 ");
    EXPECT_EQ(record_text(targeted, "status"), "done");
    auto target = stored("AB777");
    ASSERT_TRUE(target);
    EXPECT_EQ((*target)["source_file_signatures"], Json::array({sha1_hex(bytes)}));
    EXPECT_EQ(record_text(*target, "style_name"), "Classic Crew Tee");
    EXPECT_EQ(net::fetch_tech_pack_records(settings_).size(), 2u);
}

TEST_P(TechPackJobs, OnlyTheOwnerAndAdministratorsSeeAJobAndUploadsNeedTheRight) {
    std::string owner = seed_session("owner@x.com", "user");
    std::string other = seed_session("other@x.com", "user");
    std::string admin = seed_session("boss@x.com", "admin");
    std::string denied = seed_session("no@x.com", "user");
    net::set_session_token(owner);
    Record queued = net::import_tech_pack_source_file(settings_, local_pdf("MV-1001.pdf", tech_pack_bytes("MV-1001")), "");
    std::string id = record_text(queued, "job_id");
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(record_text(wait_for_job(settings_, id), "status"), "done");

    net::set_session_token(other);
    EXPECT_TRUE(net::fetch_tech_pack_import_jobs(settings_, {id}).empty());
    EXPECT_TRUE(net::fetch_tech_pack_import_jobs(settings_, {}).empty());
    EXPECT_TRUE(net::fetch_tech_pack_import_jobs(settings_, {"../../etc/passwd", "zz"}).empty());
    net::set_session_token(admin);
    auto seen = net::fetch_tech_pack_import_jobs(settings_, {id, "0123456789abcdef0123456789abcdef"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Record{{"job_id", id}, {"status", "done"}, {"filename", "MV-1001.pdf"}, {"error", ""}}));
    net::set_session_token(owner);
    EXPECT_EQ(net::fetch_tech_pack_import_jobs(settings_, {}).size(), 1u);

    // An account whose import and download rights are withdrawn cannot upload.
    Json permissions = store::load_permission_settings_from_db(db_path_);
    permissions["user_overrides"]["no@x.com"] = {{"role_hint", "user"},
                                                 {"actions", {{"action.tech_pack.import_pdf", false}}}};
    store::save_permission_settings_to_db(db_path_, permissions);
    net::set_session_token(denied);
    EXPECT_EQ(failure_of([&] {
                  net::import_tech_pack_source_file(settings_, local_pdf("MV-1002.pdf", tech_pack_bytes("MV-1002")), "");
              }),
              "HTTP 403: Permission denied.");
    net::clear_session_token();
    EXPECT_EQ(failure_of([&] { net::fetch_tech_pack_import_jobs(settings_, {id}); }).rfind("HTTP 401", 0), 0u);
}

TEST_P(TechPackJobs, AReaderThatCrashesOrRunsTooLongEndsItsJobAndTheServerAnswers) {
    net::set_session_token(seed_session("u@x.com", "user"));
    // Stand-ins for a reader that a file crashes or holds forever.
    fs::path crash = dir_.path() / "crash.sh";
    write_text_file(crash, "#!/bin/sh\nkill -SEGV $$\n");
    fs::path hang = dir_.path() / "hang.sh";
    write_text_file(hang, "#!/bin/sh\nexec sleep 60\n");
    for (const auto& script : {crash, hang}) fs::permissions(script, fs::perms::owner_all);

    restart_with([&](server::ServerOptions& options) { options.tech_pack_jobs.reader_program = crash; });
    Record crashed = import_and_wait(local_pdf("MV-2001.pdf", tech_pack_bytes("MV-2001")));
    EXPECT_EQ(record_text(crashed, "status"), "error");
    EXPECT_EQ(record_text(crashed, "error"), "The tech-pack reader stopped unexpectedly while reading the file.");
    EXPECT_TRUE(healthy());

    restart_with([&](server::ServerOptions& options) {
        options.tech_pack_jobs.reader_program = hang;
        options.tech_pack_jobs.read_seconds = 1;
    });
    auto started = std::chrono::steady_clock::now();
    Record queued = net::import_tech_pack_source_file(settings_, local_pdf("MV-2002.pdf", tech_pack_bytes("MV-2002")), "");
    EXPECT_TRUE(healthy());  // while the read runs
    Record timed_out = wait_for_job(settings_, record_text(queued, "job_id"));
    EXPECT_EQ(record_text(timed_out, "status"), "error");
    EXPECT_EQ(record_text(timed_out, "error"), "Reading the file was stopped: it took longer than the 1-second limit.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(healthy());
    EXPECT_FALSE(stored("MV2001"));
    EXPECT_FALSE(stored("MV2002"));
}

MORAVEL_STORE_TEST_SUITE(TechPackJobs);
