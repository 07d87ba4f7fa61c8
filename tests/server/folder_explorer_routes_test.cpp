// The administrator's folder explorer against the real server: it stays in
// its folder, never shows or reaches hidden names, keeps what an overwrite
// does not replace, takes files of any size in chunks, bounds its listings,
// counts before a folder goes, and logs who changed what.
#include "server_fixture.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "net/http_client.h"
#include "net/operations_files.h"
#include "net/server_api.h"
#include "store/app_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

using namespace moravel;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

namespace {

// Each test sends HTTP requests to a running server and then checks both the replies and the files
// on disk. SetUp signs in an administrator and fills root_ with a visible docs folder, a hidden
// file and a hidden .uploads folder, while other data lies beside root_. An upload passes through
// two stages: its chunks gather under shared/.uploads by upload id, and a completing request joins
// them into a file below root_. upload_in_chunks runs both stages, while send_chunk and complete
// run them singly, so that tests can reorder, repeat, leave out or abort chunks. Quota is read
// straight from the store.
Json explorer_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// Percent-encodes a path for a query string byte by byte, leaving slashes as they are: a space
// becomes %20 and the byte 0x01 becomes %01. The loop uses unsigned char because isalnum is
// undefined for negative values, which a plain char may hold for non-ASCII bytes.
std::string explorer_query(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') out += static_cast<char>(c);
        else {
            // Room for the percent sign, two hex digits and the terminating null that snprintf
            // writes.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

class FolderExplorerRoutes : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it must be
        // checked here before the session and the folders are made.
        if (IsSkipped() || HasFatalFailure()) return;
        admin_ = seed_session("admin@x.com", "admin");
        root_ = dir_.path() / "root";
        fs::create_directories(root_ / "docs");
        write_text_file(root_ / "docs" / "a.txt", "A");
        write_text_file(root_ / "docs" / "b.txt", "B");
        fs::create_directories(root_ / ".uploads" / "abc");
        write_text_file(root_ / ".uploads" / "abc" / "0.part", "secret");
        write_text_file(root_ / ".hidden.txt", "secret");
        // Beside the folder: the server's own store on SQLite, else a stand-in.
        if (!fs::exists(dir_.path() / "data" / "moravel.sqlite3")) {
            fs::create_directories(dir_.path() / "data");
            write_text_file(dir_.path() / "data" / "moravel.sqlite3", "hashes");
        }
    }
    httplib::Result list(const std::string& path) {
        return client().Get("/api/folder/contents?email=admin@x.com&path=" + explorer_query(path), auth(admin_));
    }
    httplib::Result remove(const std::string& path, const std::string& token) {
        httplib::MultipartFormDataItems form = {{"email", "admin@x.com", "", ""}, {"path", path, "", ""}};
        return client().Post("/api/files/delete", auth(token), form);
    }
    // Sends `content` in chunks and completes the upload into `target_dir`.
    httplib::Result upload_in_chunks(const std::string& content, const std::string& target_dir, const std::string& name,
                                     bool overwrite = false) {
        const std::size_t chunk = 131072;
        const std::string id = new_hex_id();
        // Rounds up: 262154 bytes give (262154 + 131071) / 131072 = 3 chunks. Empty content would
        // give 0, so the minimum of 1 makes an empty file still send one empty chunk.
        const std::size_t total = std::max<std::size_t>(1, (content.size() + chunk - 1) / chunk);
        for (std::size_t i = 0; i < total; ++i) {
            httplib::MultipartFormDataItems items = {{"upload_id", id, "", ""},
                                                     {"filename", name, "", ""},
                                                     {"chunk_index", std::to_string(i), "", ""},
                                                     {"total_chunks", std::to_string(total), "", ""},
                                                     {"file", content.substr(i * chunk, chunk), name, ""}};
            auto res = client().Post("/api/files/upload-chunk", auth(admin_), items);
            // The first refused chunk ends the upload, and its reply goes back to the caller,
            // whose status check then sees the real cause and not a later complaint about missing
            // chunks.
            if (!res || res->status != 200) return res;
        }
        return post("/api/files/upload-complete",
                    {{"email", "admin@x.com"}, {"target_dir", target_dir}, {"upload_id", id}, {"overwrite", overwrite}},
                    admin_);
    }

    // Sends a single chunk whose index, total, sender and route the test chooses. The file name is
    // fixed, so a completed upload always appears as big.bin.
    httplib::Result send_chunk(const std::string& id, int index, int total, const std::string& bytes,
                               const std::string& token, const char* route = "/api/files/upload-chunk") {
        httplib::MultipartFormDataItems items = {{"upload_id", id, "", ""},
                                                 {"filename", "big.bin", "", ""},
                                                 {"chunk_index", std::to_string(index), "", ""},
                                                 {"total_chunks", std::to_string(total), "", ""},
                                                 {"file", bytes, "big.bin", ""}};
        return client().Post(route, auth(token), items);
    }
    // Completes into /docs as the administrator and doesn't ask to overwrite, so a big.bin already
    // there would be a conflict.
    httplib::Result complete(const std::string& id) {
        return post("/api/files/upload-complete", {{"email", "admin@x.com"}, {"target_dir", "/docs"}, {"upload_id", id}},
                    admin_);
    }
    // The bytes of the shared store an account's unfinished and kept uploads hold.
    Json quota_used(const std::string& email) { return store::get_app_setting(db_path_, "server.shared_bytes:" + email, Json(0)); }
    std::size_t unfinished_uploads() {
        std::size_t count = 0;
        // With the error code a folder that doesn't exist yet gives an empty range and a count of
        // 0, where the plain constructor would throw.
        std::error_code ec;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path() / "shared" / ".uploads", ec)) ++count;
        return count;
    }

    std::string admin_;
    fs::path root_;
};

TEST_P(FolderExplorerRoutes, PathsOutsideTheFolderOrHiddenAreRefusedAndNothingChanges) {
    // One link leads out of root_, the other stays inside it but ends in a hidden folder. Neither
    // link's own name is hidden, so refusing them takes a look at where they lead.
    fs::create_directory_symlink(dir_.path() / "data", root_ / "out");
    fs::create_directory_symlink(root_ / ".uploads", root_ / "in_hidden");
    std::string moderator = seed_session("mod@x.com", "moderate");
    struct Case {
        const char* name;
        std::string path;
        int status;  // 0: refused as missing or as outside, whichever the path's folders give
    } cases[] = {
        {"the database beside the folder", "../data/moravel.sqlite3", 400},
        {"a data folder named from the top", "/data", 404},
        {"unfinished uploads", ".uploads", 400},
        {"a hidden file", "/.hidden.txt", 400},
        {"a chunk inside them", "/.uploads/abc/0.part", 400},
        {"an absolute path", (dir_.path() / "data" / "moravel.sqlite3").string(), 0},
        {"a link leading out", "/out/moravel.sqlite3", 400},
        {"a link into a hidden folder", "/in_hidden/abc/0.part", 400},
        {"a control character", std::string("/docs/a\x01.txt"), 400},
        {"a parent step inside", "/docs/../../data", 400},
    };
    // Every path is tried for reading, deleting and listing. The read must give the exact status
    // in the table unless that is 0, while deleting may answer 400 or 404 and listing anything but
    // 200.
    for (const auto& c : cases) {
        auto read = client().Get("/api/files?email=admin@x.com&path=" + explorer_query(c.path), auth(admin_));
        ASSERT_TRUE(read) << c.name;
        if (c.status) EXPECT_EQ(read->status, c.status) << c.name << ": " << read->body;
        else EXPECT_TRUE(read->status == 400 || read->status == 404) << c.name << ": " << read->status;
        auto removed = remove(c.path, admin_);
        EXPECT_TRUE(removed->status == 400 || removed->status == 404) << c.name << ": " << removed->status;
        EXPECT_NE(list(c.path)->status, 200) << c.name;
    }
    // A moderator calls no folder route at all.
    EXPECT_EQ(client().Get("/api/folder/contents?email=mod@x.com&path=", auth(moderator))->status, 403);
    EXPECT_EQ(client().Get("/api/folder/summary?email=mod@x.com&path=/docs", auth(moderator))->status, 403);
    EXPECT_EQ(remove("/docs/a.txt", moderator)->status, 403);
    // The store beside the folder is still whole (the server's own SQLite file, or the stand-in).
    const std::string beside = read_file(dir_.path() / "data" / "moravel.sqlite3").value_or("");
    // The length of 16 is given because the SQLite header ends in a null byte, where a plain
    // string literal would stop after 15 characters.
    EXPECT_TRUE(beside == "hashes" || beside.starts_with(std::string("SQLite format 3\0", 16))) << beside.size();
    EXPECT_EQ(read_file(root_ / ".uploads" / "abc" / "0.part"), "secret");
    EXPECT_TRUE(fs::exists(root_ / "docs" / "a.txt"));
    EXPECT_TRUE(fs::exists(root_ / ".hidden.txt"));

    // Hidden names are not listed, nor is a link that leads out.
    Json top = explorer_body(list(""));
    std::vector<std::string> names;
    for (const auto& entry : top["folders"]) names.push_back(entry["name"]);
    for (const auto& entry : top["files"]) names.push_back(entry["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"docs"}));
    // The names left out are not counted as further entries either, so the listing doesn't hint at
    // them.
    EXPECT_EQ(top["more"], 0);
}

TEST_P(FolderExplorerRoutes, OverwriteKeepsWhatItDoesNotReplace) {
    // Creating a folder that exists succeeds with overwrite, yet must not empty it: b.txt is still
    // read back below. Without overwrite the same request is a conflict, 409.
    auto made = post("/api/folders/create",
                     {{"email", "admin@x.com"}, {"target_dir", ""}, {"folder_name", "docs"}, {"overwrite", true}}, admin_);
    ASSERT_EQ(made->status, 200) << made->body;
    EXPECT_EQ(post("/api/folders/create", {{"email", "admin@x.com"}, {"target_dir", ""}, {"folder_name", "docs"}}, admin_)
                  ->status,
              409);
    EXPECT_EQ(post("/api/folders/create", {{"email", "admin@x.com"}, {"target_dir", ""}, {"folder_name", ".uploads"}}, admin_)
                  ->status,
              400);
    // Replaces a.txt alone. The later upload without overwrite gets 409 and must leave the new
    // content standing.
    ASSERT_EQ(upload_in_chunks("new A", "/docs", "a.txt", true)->status, 200);
    EXPECT_EQ(read_file(root_ / "docs" / "a.txt"), "new A");
    EXPECT_EQ(read_file(root_ / "docs" / "b.txt"), "B");
    EXPECT_EQ(upload_in_chunks("again", "/docs", "a.txt")->status, 409);
    EXPECT_EQ(read_file(root_ / "docs" / "a.txt"), "new A");
}

TEST_P(FolderExplorerRoutes, LargeFilesComeInChunksAndEveryChangeIsLogged) {
    std::string content;
    // Counting numbers make the chunks differ from each other, so chunks joined in the wrong order
    // would show. The loop stops at the first size of at least 262154 bytes, which makes three
    // chunks.
    for (int i = 0; content.size() < 131072 * 2 + 10; ++i) content += std::to_string(i) + ",";
    // The capture runs from before the upload until after the delete, so one captured text must
    // hold both log lines.
    testing::internal::CaptureStderr();
    auto done = upload_in_chunks(content, "/docs", "big.bin");
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(explorer_body(done)["path"], "/docs/big.bin");
    EXPECT_EQ(explorer_body(done)["size"], static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(read_file(root_ / "docs" / "big.bin"), content);
    EXPECT_EQ(client().Get("/api/files?email=admin@x.com&path=/docs/big.bin", auth(admin_))->body, content);
    ASSERT_EQ(remove("/docs/b.txt", admin_)->status, 200);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Folder explorer: admin@x.com uploaded /docs/big.bin"), std::string::npos) << log;
    EXPECT_NE(log.find("Folder explorer: admin@x.com deleted /docs/b.txt"), std::string::npos) << log;
    // No chunk is left behind.
    EXPECT_TRUE(fs::is_empty(dir_.path() / "shared" / ".uploads"));
    // A chunk of another kind of upload is not completed into the folder.
    const std::string id = new_hex_id();
    // This upload is whole, with its one chunk sent, so the 404 below can't come from a missing
    // chunk. It comes from the upload having started on the shared-file route.
    httplib::MultipartFormDataItems shared = {{"upload_id", id, "", ""},   {"filename", "x.txt", "", ""},
                                              {"chunk_index", "0", "", ""}, {"total_chunks", "1", "", ""},
                                              {"bucket", "uploads", "", ""}, {"file", "x", "x.txt", ""}};
    ASSERT_EQ(client().Post("/api/shared/upload-chunk", auth(admin_), shared)->status, 200);
    EXPECT_EQ(post("/api/files/upload-complete", {{"email", "admin@x.com"}, {"target_dir", "/docs"}, {"upload_id", id}}, admin_)
                  ->status,
              404);
}

TEST_P(FolderExplorerRoutes, ListingsAreBoundedAndFoldersCountedBeforeTheyGo) {
    fs::create_directories(root_ / "many" / "sub");
    // The folder ends up with 5010 files of 5 bytes, one subfolder and one hidden file. The
    // visible entries are 5011, of which 5000 are listed, leaving 11 in "more"; counting .partial
    // would make it 12. The summary has no bound and gives all 5010 files and 25050 bytes, again
    // without the hidden one.
    for (int i = 0; i < 5010; ++i) {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // and no file handles pile up over the loop.
        std::ofstream(root_ / "many" / ("f" + std::to_string(10000 + i) + ".txt")) << "12345";
    }
    write_text_file(root_ / "many" / ".partial", "x");
    Json listing = explorer_body(list("/many"));
    EXPECT_EQ(listing["folders"].size() + listing["files"].size(), 5000u);
    EXPECT_EQ(listing["folders"][0]["name"], "sub");
    EXPECT_EQ(listing["more"], 11);
    auto summary = client().Get("/api/folder/summary?email=admin@x.com&path=/many", auth(admin_));
    ASSERT_EQ(summary->status, 200) << summary->body;
    EXPECT_EQ(explorer_body(summary), (Json{{"files", 5010}, {"folders", 1}, {"bytes", 5010 * 5}}));
}

TEST_P(FolderExplorerRoutes, TwoAdministratorsInOneFolderBothHold) {
    std::string other = seed_session("boss@x.com", "admin");
    // The async policy gives each request its own thread. With the default policy the work could
    // be put off until get(), and the two would run one after the other.
    auto uploading = std::async(std::launch::async, [&] { return upload_in_chunks("C", "/docs", "c.txt"); });
    auto deleting = std::async(std::launch::async, [&] {
        httplib::MultipartFormDataItems form = {{"email", "boss@x.com", "", ""}, {"path", "/docs/b.txt", "", ""}};
        return client().Post("/api/files/delete", auth(other), form);
    });
    EXPECT_EQ(uploading.get()->status, 200);
    EXPECT_EQ(deleting.get()->status, 200);
    EXPECT_EQ(read_file(root_ / "docs" / "c.txt"), "C");
    EXPECT_FALSE(fs::exists(root_ / "docs" / "b.txt"));
    EXPECT_EQ(read_file(root_ / "docs" / "a.txt"), "A");
}

TEST_P(FolderExplorerRoutes, ChunksLandInAnyOrderAndOnlyAWholeUploadIsStored) {
    const std::size_t chunk = 131072;
    std::string content;
    for (int i = 0; content.size() < chunk * 2 + 10; ++i) content += std::to_string(i) + ";";
    auto part = [&](int index) { return content.substr(index * chunk, chunk); };
    const std::string id = new_hex_id();
    // The last chunk comes first and carries surplus bytes. The later, shorter copy must replace
    // it entirely, or the tail of this one would end up in the file.
    ASSERT_EQ(send_chunk(id, 2, 3, part(2) + "longer than the last", admin_)->status, 200);
    ASSERT_EQ(send_chunk(id, 0, 3, part(0), admin_)->status, 200);
    // The middle one never came: nothing is stored, and the upload waits for it.
    auto early = complete(id);
    EXPECT_EQ(early->status, 409);
    // Chunks count from 0, so the missing middle one of three is chunk 1. The 409 leaves the
    // upload in place, and the same id is completed further down.
    EXPECT_EQ(explorer_body(early)["detail"], "Upload is missing chunk 1.");
    EXPECT_FALSE(fs::exists(root_ / "docs" / "big.bin"));
    // A chunk sent twice and a last chunk sent again shorter keep the file whole.
    ASSERT_EQ(send_chunk(id, 1, 3, part(1), admin_)->status, 200);
    ASSERT_EQ(send_chunk(id, 1, 3, part(1), admin_)->status, 200);
    ASSERT_EQ(send_chunk(id, 2, 3, part(2), admin_)->status, 200);
    auto done = complete(id);
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(explorer_body(done)["size"], static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(read_file(root_ / "docs" / "big.bin"), content);
    EXPECT_EQ(unfinished_uploads(), 0u);
    // A finished file lies in the folder and not in the shared store, so nothing of it stays on
    // the account's quota.
    EXPECT_EQ(quota_used("admin@x.com"), 0);
}

TEST_P(FolderExplorerRoutes, AnAbortedUploadGoesAtOnceWithTheQuotaItHeld) {
    const std::string id = new_hex_id();
    ASSERT_EQ(send_chunk(id, 0, 2, std::string(131072, 'a'), admin_)->status, 200);
    // Quota is held for the declared number of chunks, not for the bytes received: one of two
    // chunks has arrived, yet 262144 is counted. The shared upload below likewise holds 131072 for
    // a single byte.
    EXPECT_EQ(quota_used("admin@x.com"), 2 * 131072);
    const std::string shared_id = new_hex_id();
    ASSERT_EQ(send_chunk(shared_id, 0, 1, "s", admin_, "/api/shared/upload-chunk")->status, 200);
    std::string moderator = seed_session("mod@x.com", "moderate");
    std::string other = seed_session("boss@x.com", "admin");
    struct Case {
        const char* name;
        std::string upload_id;
        std::string token;
        int status;
    } refused[] = {
        {"a moderator", id, moderator, 403},
        {"another administrator's upload", id, other, 404},
        {"a malformed id", "../" + id, admin_, 400},
        {"an unknown id", new_hex_id(), admin_, 404},
        {"a shared-file upload", shared_id, admin_, 404},
    };
    for (const auto& c : refused) {
        auto res = post("/api/files/upload-abort", {{"upload_id", c.upload_id}}, c.token);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    }
    // None of the refused calls may have removed anything: both uploads are still there, holding
    // 262144 + 131072 bytes between them.
    EXPECT_EQ(unfinished_uploads(), 2u);
    EXPECT_EQ(quota_used("admin@x.com"), 2 * 131072 + 131072);

    auto aborted = post("/api/files/upload-abort", {{"upload_id", id}}, admin_);
    ASSERT_EQ(aborted->status, 200) << aborted->body;
    EXPECT_FALSE(fs::exists(dir_.path() / "shared" / ".uploads" / id));
    EXPECT_EQ(unfinished_uploads(), 1u);
    // Only the aborted upload's share is given back. The shared-file upload keeps its 131072, also
    // after the repeated abort and the late completion below.
    EXPECT_EQ(quota_used("admin@x.com"), 131072);
    // Once gone, it is neither aborted again nor completed.
    EXPECT_EQ(post("/api/files/upload-abort", {{"upload_id", id}}, admin_)->status, 404);
    EXPECT_EQ(complete(id)->status, 404);
    EXPECT_EQ(quota_used("admin@x.com"), 131072);
}

TEST_P(FolderExplorerRoutes, ACancelledUploadLeavesNoChunksOnTheServer) {
    Record settings = {{"data_mode", "online"},
                       {"api_base_url", "http://127.0.0.1:" + std::to_string(port_)},
                       {"request_timeout_seconds", 10}};
    net::set_session_token(admin_);
    fs::path local = dir_.path() / "local" / "big.bin";
    // Exactly three chunks, so there is still something to cancel after the first one.
    write_text_file(local, std::string(3 * net::UPLOAD_CHUNK_BYTES, 'z'));
    int told = 0;
    // The progress callback returns true on its first two calls and false on the third, which ends
    // the transfer with TransferCancelled. A count of 3 afterwards shows that it wasn't called
    // again.
    EXPECT_THROW(net::upload_server_file(settings, "admin@x.com", "/docs", local, false, "",
                                         [&](std::uintmax_t, std::uintmax_t) { return ++told < 3; }),
                 net::TransferCancelled);
    // The token set above lives outside the fixture, so it is cleared before the checks and
    // doesn't carry over into the next test.
    net::clear_session_token();
    EXPECT_EQ(told, 3);
    EXPECT_EQ(unfinished_uploads(), 0u);
    EXPECT_EQ(quota_used("admin@x.com"), 0);
    EXPECT_FALSE(fs::exists(root_ / "docs" / "big.bin"));
}

MORAVEL_STORE_TEST_SUITE(FolderExplorerRoutes);
