// Tech-pack PDFs imported through the server: the client's own operations
// upload generated tech packs to a real moravel-server (SQLite and
// PostgreSQL), which reads them in a child process and merges each into its
// style's record.
#include "server_fixture.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/style_code.h"
#include "core/text.h"
#include "net/server_operations.h"
#include "readers/tech_pack_fixture.h"
#include "server/tech_pack_jobs.h"
#include "store/permissions_store.h"
#include "store/tech_packs.h"
#include "platform/process.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "support/failure.h"
#include "support/held_lock.h"
#include "support/loopback.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

using namespace moravel;
using moravel::test::failure_of;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

namespace moravel::test {

// A generated tech pack of the style (page 1 names it after "Style No:"); an
// empty style leaves page 1 without any style label.
std::string tech_pack_bytes(const std::string& style, const std::string& style_name = "Classic Crew Tee") {
    // Relies on the standard fixture keeping the style and the style name as the first two texts
    // of page 1. The style is written just as given, so a test can put "mv-24017" on the page and
    // see what the server makes of it.
    TechPackFixture fixture = standard_tech_pack();
    fixture.pages[0].texts[0].text = style.empty() ? "Request summary" : "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: " + style_name;
    return build_tech_pack(fixture).bytes();
}

// Waits for the server to end the job; the job as the poll last gave it.
Record wait_for_job(const Record& settings, const std::string& job_id, int seconds = 90) {
    // Polls every 50 ms. When time runs out the job is returned as last seen, perhaps still queued
    // or even empty, so callers have to check its status.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Record last;
    while (std::chrono::steady_clock::now() < until) {
        auto jobs = net::fetch_tech_pack_import_jobs(settings, {job_id});
        // No entry means the server did not show the job to this session; the loop then keeps
        // asking until the deadline.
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

// The session token is held by the client code for the whole process, not by settings_. Each test
// sets the account it acts for, and both set-up and tear-down clear it so that no test runs under
// another one's session.
class TechPackJobs : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The client code runs inside the test process, so its folders are placed under the test's
        // own directory.
        init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "client"));
        net::clear_session_token();
        // Built last, as the port is known only once the fixture has started the server.
        settings_ = Record{{"api_base_url", base()}, {"request_timeout_seconds", 30}};
    }
    void TearDown() override {
        net::clear_session_token();
        ServerTest::TearDown();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Writes the file to a folder that stands for the user's own disk. The name matters as well as
    // the bytes: the server may take the style code from it.
    fs::path local_pdf(const std::string& name, const std::string& bytes) {
        fs::path path = dir_.path() / "local" / name;
        fs::create_directories(path.parent_path());
        write_text_file(path, bytes);
        return path;
    }

    // Uploads through the client and waits for the job's end.
    Record import_and_wait(const fs::path& file, const std::string& target = "") {
        // The upload answers before the file is read, so the job must still be queued here, under
        // the bare file name without its folder.
        Record queued = net::import_tech_pack_source_file(settings_, file, target);
        EXPECT_EQ(record_text(queued, "status"), "queued");
        EXPECT_EQ(record_text(queued, "filename"), file.filename().string());
        return wait_for_job(settings_, record_text(queued, "job_id"));
    }

    // Looks among the records the server gives the client. The code is compared as stored, so
    // callers pass "MV24017" and not "MV-24017".
    std::optional<Record> stored(const std::string& style) {
        for (const auto& row : net::fetch_tech_pack_records(settings_))
            if (record_text(row, "style_code") == style) return row;
        return std::nullopt;
    }

    // Restarts the test's server with other job settings.
    void restart_with(const std::function<void(server::ServerOptions&)>& change) {
        // The address is built again from the fixture's port after the restart, so later client
        // calls go to the new server.
        restart_server_with(change);
        settings_["api_base_url"] = base();
    }

    // The server must answer this even while, or after, a reader process fails.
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
    // Only the imported style may leave this list; OTHER1 shows that the rest stays.
    store::save_tech_pack_hidden_styles(db_path_, Json::array({"MV24017", "OTHER1"}));
    // The page carries the code in lower case with a dash, and it must still find the record
    // MV24017.
    const std::string bytes = tech_pack_bytes("mv-24017");
    Record job = import_and_wait(local_pdf("MV-24017.pdf", bytes));
    ASSERT_EQ(record_text(job, "status"), "done") << job.dump();
    EXPECT_EQ(record_text(job, "error"), "");

    auto record = stored("MV24017");
    ASSERT_TRUE(record);
    // The file has a value of its own for the name, so it replaces the old one.
    EXPECT_EQ(record_text(*record, "style_name"), "Classic Crew Tee");
    EXPECT_EQ(record_text(*record, "factory"), "Factory 7");  // empty in the file: kept
    EXPECT_EQ(record_text(*record, "bom_summary"), "");       // the BOM was read anew
    EXPECT_EQ(record_text(*record, "sample_quality"), "approved");
    EXPECT_EQ((*record)["consumption_versions"].size(), 1u);
    ASSERT_EQ((*record)["source_files"].size(), 1u);
    // The signature ties the stored source address to the SHA-1 of the whole file, worked out here
    // from the same bytes.
    EXPECT_EQ((*record)["source_file_signatures"],
              Json::array({{{"source_file", (*record)["source_files"][0]}, {"signature", sha1_hex(bytes)}}}));
    ASSERT_FALSE((*record)["bom_data"].empty());

    // Every image and the source file are addresses of the shared-file store that open.
    const std::string shared = base() + "/shared/";
    // rfind with position 0 looks at the start of the text only, so a result of 0 means "begins
    // with".
    std::string source = (*record)["source_files"][0].get<std::string>();
    EXPECT_EQ(source.rfind(shared + "tech_pack_sources/", 0), 0u) << source;
    ASSERT_FALSE((*record)["preview_images"].empty());
    EXPECT_EQ(record_text(*record, "image_path"), (*record)["preview_images"][0].get<std::string>());
    std::vector<std::string> images;
    for (const auto& preview : (*record)["preview_images"]) images.push_back(preview.get<std::string>());
    // Not every BOM section has a thumbnail; blank ones are passed over, or the loop below would
    // fail on an empty address.
    for (const auto& section : (*record)["bom_data"])
        if (!record_text(section, "thumbnail_path").empty()) images.push_back(record_text(section, "thumbnail_path"));
    for (const auto& address : images) {
        ASSERT_EQ(address.rfind(shared + "tech_packs/", 0), 0u) << address;
        // Cutting off the length of base() leaves the path, which is what the HTTP client expects.
        auto res = client().Get(address.substr(base().size()));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << address;
        // Four bytes are enough to tell a PNG from an error page that came with status 200.
        EXPECT_EQ(res->body.substr(0, 4), "\x89PNG") << address;
    }
    auto pdf = client().Get(source.substr(base().size()));
    ASSERT_TRUE(pdf);
    // The stored source is the uploaded file byte for byte.
    EXPECT_EQ(pdf->body, bytes);
    // No text of the record names a place on the server's disk.
    std::vector<std::string> texts;
    // Gathers the texts at every depth, since a folder name could sit deep in the BOM as well as
    // at the top.
    collect_texts(*record, texts);
    for (const auto& text : texts) EXPECT_EQ(text.find(dir_.path().string()), std::string::npos) << text;

    EXPECT_EQ(net::fetch_tech_pack_hidden_styles(settings_), std::vector<std::string>{"OTHER1"});
    // The upload waited only until its job ended; nothing of it is served.
    const fs::path imports = dir_.path() / "shared" / ".tech_pack_imports";
    // is_empty throws for a folder that does not exist, so this also requires the folder to be
    // there.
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
    // A prefix is enough for the error, while the outcome below is compared in full.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;  // the job's error text, or its start
    };
    // The first file is a sound PDF, but neither its page nor its name gives a style code. The
    // second begins like a PDF, so the upload is accepted and the failure comes later, from the
    // job.
    const std::vector<Case> cases = {
        {"notes.pdf", tech_pack_bytes(""), "Khong xac dinh duoc style code tu file: notes.pdf"},
        // The name's own style code serves when page 1 names none.
        // The PDF library's words stay in the log: the job says it in the system's, with an outcome
        // the client words in its user's language.
        {"broken.pdf", "%PDF-1.4\nthis is no document\n",
         "broken.pdf: the file could not be read as a PDF (it is damaged or not a PDF). Nothing was stored."},
    };
    for (const auto& c : cases) {
        Record job = import_and_wait(local_pdf(c.name, c.bytes));
        EXPECT_EQ(record_text(job, "status"), "error") << c.name;
        std::string error = record_text(job, "error");
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.name << ": " << error;
        // Only the unreadable file gets an outcome of its own; the other leaves it blank. One side
        // is a std::string so that the names are compared as text and not as pointers.
        EXPECT_EQ(record_text(job, "outcome"), c.name == std::string("broken.pdf") ? "unreadable_pdf" : "") << c.name;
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
    // The same bytes are uploaded three times in this test; only the name and the target change.
    const std::string bytes = tech_pack_bytes("MV-24017");
    Record imported = import_and_wait(local_pdf("MV-24017.pdf", bytes));
    ASSERT_EQ(record_text(imported, "status"), "done");
    EXPECT_EQ(record_text(imported, "outcome"), "imported");
    auto first = stored("MV24017");
    ASSERT_TRUE(first);
    // The same bytes under another name are the same file, and the job says so.
    Record again = import_and_wait(local_pdf("copy of it.pdf", bytes));
    EXPECT_EQ(record_text(again, "status"), "done");
    EXPECT_EQ(record_text(again, "outcome"), "duplicate");
    auto second = stored("MV24017");
    ASSERT_TRUE(second);
    // A repeated import must leave the record as it was: no second source file, no second
    // signature and the same time of last update.
    EXPECT_EQ((*second)["source_files"], (*first)["source_files"]);
    EXPECT_EQ((*second)["source_file_signatures"], (*first)["source_file_signatures"]);
    EXPECT_EQ(record_text(*second, "last_updated"), record_text(*first, "last_updated"));

    // Under a target style the same bytes go to that style, whose code is checked.
    Record targeted = import_and_wait(local_pdf("MV-24017.pdf", bytes), " ab-777 ");
    EXPECT_EQ(record_text(targeted, "status"), "done");
    auto target = stored("AB777");
    ASSERT_TRUE(target);
    EXPECT_EQ(store::source_file_signature_digests(*target), std::vector<std::string>{sha1_hex(bytes)});
    EXPECT_EQ(record_text(*target, "style_name"), "Classic Crew Tee");
    // MV24017 and AB777. The copy under another name did not create a third record.
    EXPECT_EQ(net::fetch_tech_pack_records(settings_).size(), 2u);
}

TEST_P(TechPackJobs, OnlyTheOwnerAndAdministratorsSeeAJobAndUploadsNeedTheRight) {
    // Sessions for all four accounts are made first; the test then moves from one to the next by
    // changing the client's token.
    std::string owner = seed_session("owner@x.com", "user");
    std::string other = seed_session("other@x.com", "user");
    std::string admin = seed_session("boss@x.com", "admin");
    std::string denied = seed_session("no@x.com", "user");
    net::set_session_token(owner);
    Record queued = net::import_tech_pack_source_file(settings_, local_pdf("MV-1001.pdf", tech_pack_bytes("MV-1001")), "");
    std::string id = record_text(queued, "job_id");
    // Job ids have 32 characters, the same form as the made-up id the administrator asks for
    // below.
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(record_text(wait_for_job(settings_, id), "status"), "done");

    // For another user the job looks as if it did not exist: an empty list, not an error. Ids of
    // the wrong form are answered in the same way.
    net::set_session_token(other);
    EXPECT_TRUE(net::fetch_tech_pack_import_jobs(settings_, {id}).empty());
    EXPECT_TRUE(net::fetch_tech_pack_import_jobs(settings_, {}).empty());
    EXPECT_TRUE(net::fetch_tech_pack_import_jobs(settings_, {"../../etc/passwd", "zz"}).empty());
    net::set_session_token(admin);
    // The second id has the right form but belongs to no job, so it is left out and the known one
    // still comes back.
    auto seen = net::fetch_tech_pack_import_jobs(settings_, {id, "0123456789abcdef0123456789abcdef"});
    ASSERT_EQ(seen.size(), 1u);
    // The whole entry is compared, so a field added to the answer, such as the owner or a server
    // path, would fail here.
    EXPECT_EQ(seen[0], (Record{{"job_id", id}, {"status", "done"}, {"filename", "MV-1001.pdf"}, {"error", ""},
                                {"outcome", "imported"}}));
    net::set_session_token(owner);
    // An empty list of ids asks for all jobs the account may see; the same call gave the other
    // user none.
    EXPECT_EQ(net::fetch_tech_pack_import_jobs(settings_, {}).size(), 1u);

    // An account whose import and download rights are withdrawn cannot upload.
    Json permissions = store::load_permission_settings_from_db(db_path_);
    // The override takes the import action from this one account and leaves the user role as it
    // is.
    permissions["user_overrides"]["no@x.com"] = {{"role_hint", "user"},
                                                 {"actions", {{"action.tech_pack.import_pdf", false}}}};
    store::save_permission_settings_to_db(db_path_, permissions);
    net::set_session_token(denied);
    EXPECT_EQ(failure_of([&] {
                  // The refusal arrives on the upload itself, so no job is queued for this file.
                  net::import_tech_pack_source_file(settings_, local_pdf("MV-1002.pdf", tech_pack_bytes("MV-1002")), "");
              }),
              "HTTP 403: Permission denied.");
    net::clear_session_token();
    // Without a token the server answers 401, not the empty list a signed-in stranger gets. Only
    // the start of the text is compared.
    EXPECT_EQ(failure_of([&] { net::fetch_tech_pack_import_jobs(settings_, {id}); }).rfind("HTTP 401", 0), 0u);
}

TEST_P(TechPackJobs, AReaderThatCrashesOrRunsTooLongEndsItsJobAndTheServerAnswers) {
    net::set_session_token(seed_session("u@x.com", "user"));
    // Stand-ins for a reader that a file crashes or holds forever.
    fs::path crash = dir_.path() / "crash.sh";
    // The shell sends the signal to itself, so the server sees its reader die from a segmentation
    // fault before it has answered.
    write_text_file(crash, "#!/bin/sh\nkill -SEGV $$\n");
    fs::path hang = dir_.path() / "hang.sh";
    // With exec the sleep takes over the shell's process, so ending the reader ends the sleep too.
    // Without it the sleep could live on as a child.
    write_text_file(hang, "#!/bin/sh\nexec sleep 60\n");
    // The files are written as plain text and need the execute permission before the server can
    // start them.
    for (const auto& script : {crash, hang}) fs::permissions(script, fs::perms::owner_all);

    restart_with([&](server::ServerOptions& options) { options.tech_pack_jobs.reader_program = crash; });
    Record crashed = import_and_wait(local_pdf("MV-2001.pdf", tech_pack_bytes("MV-2001")));
    EXPECT_EQ(record_text(crashed, "status"), "error");
    // The job must end with a reason even though the reader had no chance to report one.
    EXPECT_EQ(record_text(crashed, "error"), "The tech-pack reader stopped unexpectedly while reading the file.");
    EXPECT_TRUE(healthy());

    // One second against a script that sleeps for sixty: the read can end only because the server
    // stops it.
    restart_with([&](server::ServerOptions& options) {
        options.tech_pack_jobs.reader_program = hang;
        options.tech_pack_jobs.read_seconds = 1;
    });
    // Measured from before the upload. The bound of 20 seconds lies well under the script's 60, so
    // a server that simply waited for the script would fail it.
    auto started = std::chrono::steady_clock::now();
    Record queued = net::import_tech_pack_source_file(settings_, local_pdf("MV-2002.pdf", tech_pack_bytes("MV-2002")), "");
    EXPECT_TRUE(healthy());  // while the read runs
    Record timed_out = wait_for_job(settings_, record_text(queued, "job_id"));
    EXPECT_EQ(record_text(timed_out, "status"), "error");
    EXPECT_EQ(record_text(timed_out, "error"), "Reading the file was stopped: it took longer than the 1-second limit.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(healthy());
    // Jobs that ended in error must not leave even a partial record.
    EXPECT_FALSE(stored("MV2001"));
    EXPECT_FALSE(stored("MV2002"));
}

TEST_P(TechPackJobs, OneReaderProcessReadsFileAfterFileAndOneKilledMidReadIsReplaced) {
    net::set_session_token(seed_session("u@x.com", "user"));
    // The real reader, started through a script that notes each start.
    const fs::path starts = dir_.path() / "reader-starts";
    // The script notes its process id and then becomes the real server program through exec, which
    // keeps that id. The number in the file is therefore the reader's own, and the signals sent
    // below reach it directly. "$@" hands on the arguments the server gave.
    fs::path wrapper = dir_.path() / "reader.sh";
    write_text_file(wrapper, "#!/bin/sh\necho $$ >> '" + starts.string() + "'\nexec '" + MORAVEL_BINARY_DIR +
                                 "/bin/moravel-server' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    restart_with([&](server::ServerOptions& options) {
        options.tech_pack_jobs.reader_program = wrapper;
        // A single reader makes the count meaningful: with more, three files could start several
        // processes.
        options.tech_pack_jobs.readers = 1;
    });
    // One line for each start, in order. A file not written yet counts as no starts, and the blank
    // end after the last newline is skipped.
    auto started_readers = [&] {
        std::vector<int> pids;
        for (const auto& line : split(read_file(starts).value_or(""), '\n'))
            if (!trim(line).empty()) pids.push_back(std::stoi(line));
        return pids;
    };

    // One after the other, each waiting for the one before, so the same process has to survive
    // between files.
    for (const char* style : {"MV-4001", "MV-4002", "MV-4003"}) {
        Record job = import_and_wait(local_pdf(std::string(style) + ".pdf", tech_pack_bytes(style)));
        EXPECT_EQ(record_text(job, "status"), "done") << job.dump();
    }
    auto pids = started_readers();
    ASSERT_EQ(pids.size(), 1u) << "one reader process serves every file";
    const int first = pids.front();

    // Killed while it holds a file: that job ends in error, the server answers.
    ::kill(first, SIGSTOP);
    // The reader is stopped but alive when the file arrives. It can be given the file but cannot
    // finish it, so the job stays running until the test kills the process.
    Record queued = net::import_tech_pack_source_file(settings_, local_pdf("MV-4004.pdf", tech_pack_bytes("MV-4004")), "");
    const std::string id = record_text(queued, "job_id");
    // Waits for the server to hand the file over. Killing the reader while the job is still queued
    // would test the loss of an idle process, not one in the middle of a read.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        auto jobs = net::fetch_tech_pack_import_jobs(settings_, {id});
        if (jobs.size() == 1 && record_text(jobs.front(), "status") == "running") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(first, SIGKILL);
    Record killed = wait_for_job(settings_, id);
    EXPECT_EQ(record_text(killed, "status"), "error");
    // The text is the same as for a reader that crashed by itself.
    EXPECT_EQ(record_text(killed, "error"), "The tech-pack reader stopped unexpectedly while reading the file.");
    EXPECT_TRUE(healthy());
    // The lost file is not quietly read again by the new process: its job has ended in error and
    // its style has no record.
    EXPECT_FALSE(stored("MV4004"));

    // The next file goes to a new process.
    Record next = import_and_wait(local_pdf("MV-4005.pdf", tech_pack_bytes("MV-4005")));
    EXPECT_EQ(record_text(next, "status"), "done") << next.dump();
    EXPECT_TRUE(stored("MV4005"));
    pids = started_readers();
    // Exactly one more start: the dead process was replaced once, by one with an id of its own.
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_NE(pids.back(), first);

    // The reader ends with the server.
    server_->stop();
    // Checked straight after the stop with no waiting, so stop() may not return before the reader
    // has gone.
    EXPECT_FALSE(platform::process_is_running(pids.back()));
}

MORAVEL_STORE_TEST_SUITE(TechPackJobs);

// The import queue is part of the store the start makes ready: a start over a
// ready store sends no schema statement for it, so a transaction that holds
// the queue's table (a backup's lock, a long clean-up) does not hold the start
// up; the readers wait for it instead.
class ImportQueueStart : public ServerTest {};

TEST_P(ImportQueueStart, AStartOverAReadyStoreWaitsForNoLockOnTheQueue) {
    // The test needs a lock on one table held beside a working server, which SQLite does not
    // offer.
    if (!postgres()) GTEST_SKIP() << "SQLite has one writer per file";
    // In this mode the lock conflicts with every other use of the table in PostgreSQL, plain reads
    // included. A start that touched the queue would therefore hang until the lock is released.
    EXPECT_TRUE(test::finishes_beside_held_lock("LOCK TABLE tech_pack_import_jobs IN ACCESS EXCLUSIVE MODE",
                                                [&] { restart_server_with(); }))
        << "the start waited for the locked queue";
    // The server must not only have started but also answer.
    auto health = client().Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

MORAVEL_STORE_TEST_SUITE(ImportQueueStart);

// ---------------------------------------------------------------- two server processes

namespace {

// A page whose text, drawn through nested forms, is far beyond what the
// reader takes from one page: a few kilobytes of file, millions of characters.
std::string oversized_tech_pack() {
    // The index is the PDF object number. Slot 0 stays unused, and 6 to 9 stay empty and are
    // listed as free in the cross-reference table.
    std::vector<std::string> objects(14);
    // The caller passes a dictionary that is still open; this adds the length of the data and
    // closes it.
    auto stream = [](const std::string& dict, const std::string& data) {
        return dict + "/Length " + std::to_string(data.size()) + ">>stream\n" + data + "\nendstream";
    };
    // Left open on purpose: the caller closes the resources, after adding an XObject entry where
    // one is needed.
    const std::string res = "/Resources<</Font<</F1 4 0 R>>";
    // The phrase has 34 characters, so the loop ends after 59 copies with a line of 2,006.
    std::string line;
    while (line.size() < 2000) line += "Season Model Name BOM Incremental ";
    objects[1] = "<</Type/Catalog/Pages 2 0 R>>";
    objects[2] = "<</Type/Pages/Kids[3 0 R]/Count 1>>";
    objects[4] = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
    // The innermost form, the only one that draws the long line itself.
    objects[10] = stream("<</Type/XObject/Subtype/Form/BBox[0 0 612 792]" + res + ">>",
                         "BT /F1 1 Tf 36 700 Td (" + line + ") Tj ET");
    // Each form from 11 to 13 draws the one below it thirty times, and the page draws form 13
    // thirty times. That makes 30 × 30 × 30 × 30 = 810,000 drawings of a 2,006-character line,
    // over 1.6 billion characters, from a file that holds the line once.
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "/X Do ";
    for (int level = 11; level <= 13; ++level)
        objects[level] = stream("<</Type/XObject/Subtype/Form/BBox[0 0 612 792]" + res + "/XObject<</X " +
                                    std::to_string(level - 1) + " 0 R>>>>",
                                thirty);
    // The style label comes before the forms, so the job does not fail for want of a style code.
    objects[5] = stream("<<", "BT /F1 8 Tf 36 750 Td (Style No: MV-3999) Tj ET " + thirty);
    objects[3] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]" + res + "/XObject<</X 13 0 R>>>>/Contents 5 0 R>>";
    std::string out = "%PDF-1.4\n";
    // A PDF finds its objects by byte position, so the position of each is noted just before it is
    // written. Any text put before this point later on must be counted too.
    std::vector<std::size_t> offsets(objects.size(), 0);
    for (std::size_t n = 1; n < objects.size(); ++n) {
        if (objects[n].empty()) continue;
        offsets[n] = out.size();
        out += std::to_string(n) + " 0 obj\n" + objects[n] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size()) + "\n0000000000 65535 f \n";
    // An entry must be exactly 20 bytes: ten digits, a space, seven characters, a space and a
    // newline. Empty slots are marked free ("f"), the others in use ("n").
    for (std::size_t n = 1; n < objects.size(); ++n) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu %s \n", offsets[n], objects[n].empty() ? "65535 f" : "00000 n");
        out += entry;
    }
    // The number after startxref is where the table begins; it was taken before the table was
    // written.
    out += "trailer\n<</Size " + std::to_string(objects.size()) + "/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
}

}  // namespace

// Builds on the plain store fixture, because the test starts its servers as separate processes
// instead of running one inside itself.
class TechPackJobsTwoServers : public moravel::test::StoreTest {
protected:
    void TearDown() override {
        // Tear-down also runs after a failed ASSERT, so the servers do not outlive a test that
        // stopped half-way.
        for (int pid : pids_) platform::terminate_process_tree(pid);
        net::clear_session_token();
        StoreTest::TearDown();
    }
    // Filled as soon as a process has started, before it is known to answer, so one that never
    // comes up is ended as well.
    std::vector<int> pids_;
};

TEST_P(TechPackJobsTwoServers, TwoClientsUploadingTheSameFilesToTwoProcessesMergeEachFileOnce) {
    if (!postgres()) GTEST_SKIP() << "several server processes share PostgreSQL";
    // Both processes serve the same database and the same shared-file folder.
    test::ScopedEnv root("ORLAN_ERP_LOCAL_ROOT", (dir_.path() / "root").c_str());
    // These are the paths for the client code in the test process; the servers get their root from
    // the environment variable set above.
    init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "client"));
    const std::string program = std::string(MORAVEL_BINARY_DIR) + "/bin/moravel-server";
    std::vector<Record> settings;
    // The second server starts only after the first answers, so the two do not prepare the empty
    // database at the same time.
    for (int i = 0; i < 2; ++i) {
        int port = test::closed_loopback_port();
        auto pid = platform::start_hidden_process(
            {program, "--port", std::to_string(port), "--tech-pack-read-seconds", "60"}, dir_.path(),
            dir_.path() / ("server-" + std::to_string(i) + ".log"));
        ASSERT_TRUE(pid);
        pids_.push_back(*pid);
        settings.push_back(Record{{"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                                  {"request_timeout_seconds", 60}});
        // Up to 300 tries with 100 ms between them, about 30 seconds when connections are refused
        // at once. The loop ends at the first good answer.
        bool up = false;
        for (int wait = 0; wait < 300 && !up; ++wait) {
            httplib::Client cli("127.0.0.1", port);
            cli.set_read_timeout(5, 0);
            auto res = cli.Get("/health");
            up = res && res->status == 200;
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The server runs in another process, so its log is added to the failure; nothing else
        // would tell why it did not start.
        ASSERT_TRUE(up) << read_file(dir_.path() / ("server-" + std::to_string(i) + ".log")).value_or("");
    }
    // The account and its session are written straight to the shared database, so one token is
    // good at both servers without a sign-in. The table gets the digest of the token while the
    // client keeps the token itself.
    std::string token = new_url_token(32);
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                     {"u@x.com", "x", "user", "approved"});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {"u@x.com", "dev", store::session_token_digest(token), "2999-01-01 00:00:00"});
    });
    net::set_session_token(token);

    std::vector<fs::path> files;
    std::map<std::string, std::string> signatures;  // style -> the file's SHA-1
    // Styles MV-3000 to MV-3019, each with bytes of its own. The map is keyed by the normalised
    // code, such as MV3000, because that is what the records will carry.
    for (int i = 0; i < 20; ++i) {
        std::string style = "MV-" + std::to_string(3000 + i);
        std::string bytes = tech_pack_bytes(style);
        files.push_back(dir_.path() / "local" / (style + ".pdf"));
        fs::create_directories(files.back().parent_path());
        write_text_file(files.back(), bytes);
        signatures[normalize_style_identifier(style)] = sha1_hex(bytes);
    }
    // The 21st file, which each client uploads last and which no reader should get through.
    files.push_back(dir_.path() / "local" / "MV-3999.pdf");
    write_text_file(files.back(), oversized_tech_pack());

    // Two clients, one at each process, upload the same files at the same time.
    std::vector<std::vector<std::string>> job_ids(2);
    // Each thread writes only to its own element of the two vectors, which were sized beforehand,
    // so no lock is needed.
    std::vector<std::string> failures(2);
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c)
        clients.emplace_back([&, c] {
            // An exception that left a thread would end the whole test process; it is kept as text
            // and checked after the join.
            try {
                for (const auto& file : files)
                    job_ids[c].push_back(record_text(net::import_tech_pack_source_file(settings[c], file, ""), "job_id"));
            } catch (const std::exception& error) {
                failures[c] = error.what();
            }
        });
    for (auto& client : clients) client.join();
    ASSERT_EQ(failures, (std::vector<std::string>{"", ""}));

    // The jobs of both clients, asked for together below.
    std::vector<std::string> all(job_ids[0]);
    all.insert(all.end(), job_ids[1].begin(), job_ids[1].end());
    // Keyed by job id, since a finished job comes back with every poll and must count once.
    std::map<std::string, Record> ended;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (ended.size() < all.size() && std::chrono::steady_clock::now() < until) {
        // Only the first server is asked, yet it must also know the jobs that were uploaded to the
        // second: the queue is in the database they share.
        for (const auto& job : net::fetch_tech_pack_import_jobs(settings[0], all)) {
            std::string status = record_text(job, "status");
            if (status == "done" || status == "error") ended[record_text(job, "job_id")] = job;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Two clients with 21 files each.
    ASSERT_EQ(ended.size(), 42u);
    int done = 0;
    for (const auto& [id, job] : ended) {
        if (record_text(job, "filename") == "MV-3999.pdf") {
            // Both uploads of the oversized file must fail with an error that names it, and the
            // files around it must not suffer.
            EXPECT_EQ(record_text(job, "status"), "error");
            EXPECT_NE(record_text(job, "error").find("MV-3999.pdf"), std::string::npos) << job.dump();
        } else {
            done += record_text(job, "status") == "done";
        }
    }
    // Twenty files from each of two clients. A file that the other client brought first still ends
    // in "done", as a duplicate, so this alone does not prove a single merge; the records below
    // do.
    EXPECT_EQ(done, 40);

    // Every distinct file was merged exactly once, into its own style.
    auto records = net::fetch_tech_pack_records(settings[1]);
    // Read from the second server. There are twenty and not twenty-one, since the oversized file
    // stored nothing.
    EXPECT_EQ(records.size(), 20u);
    for (const auto& record : records) {
        std::string style = record_text(record, "style_code");
        // One signature and one source file for each style, although every file was uploaded
        // twice. Had both processes merged the same file, there would be two.
        EXPECT_EQ(store::source_file_signature_digests(record), std::vector<std::string>{signatures[style]}) << style;
        EXPECT_EQ(record["source_files"].size(), 1u) << style;
    }
    for (const auto& s : settings) {
        httplib::Client cli("127.0.0.1", std::stoi(record_text(s, "api_base_url").substr(17)));
        auto res = cli.Get("/health");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
}

MORAVEL_STORE_TEST_SUITE(TechPackJobsTwoServers);

// The reader is started as `PROGRAM --read-tech-pack`: a program that is not the
// server would run itself again instead, each copy starting more.
TEST(TechPackReaderProgram, IsTheServerBesideElseTheServerItselfNeverAnotherProgram) {
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("moravel_reader_program_" + std::to_string(::getpid()));
    fs::create_directories(dir / "with");
    fs::create_directories(dir / "alone");
    // An empty file will do, because the program is only looked for here and not run. The folder
    // "alone" stays empty.
    write_text_file(dir / "with" / "moravel-server", "");
    struct Case {
        // The program that is running, and the one it must start as its reader.
        fs::path self;
        fs::path reader;
    };
    // A test or benchmark program uses the server found beside it, and the server uses itself. The
    // third row holds even though no such file exists there, so the name of the running program is
    // enough. With no server beside it, another program gets the bare server name and never its
    // own path.
    const std::vector<Case> cases = {
        {dir / "with" / "bench_tech_pack_import", dir / "with" / "moravel-server"},
        {dir / "with" / "moravel-server", dir / "with" / "moravel-server"},
        {dir / "alone" / "moravel-server", dir / "alone" / "moravel-server"},
        {dir / "alone" / "bench_tech_pack_import", "moravel-server"},
        {dir / "alone" / "test_server", "moravel-server"},
    };
    for (const Case& c : cases) EXPECT_EQ(server::reader_program_for(c.self), c.reader) << c.self;
    // With an error code passed in, a failed clean-up does not throw and so cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}
