// The administrator's folder explorer against the real server: it stays in
// its folder, never shows or reaches hidden names, keeps what an overwrite
// does not replace, takes files of any size in chunks, bounds its listings,
// counts before a folder goes, and logs who changed what.
#include "server_fixture.h"

#include "core/fileutil.h"
#include "core/ids.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

using namespace moravel;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

namespace {

Json explorer_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

std::string explorer_query(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') out += static_cast<char>(c);
        else {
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
        if (IsSkipped() || HasFatalFailure()) return;
        admin_ = seed_session("admin@x.com", "admin");
        root_ = dir_.path() / "root";
        fs::create_directories(root_ / "docs");
        write_text_file(root_ / "docs" / "a.txt", "A");
        write_text_file(root_ / "docs" / "b.txt", "B");
        fs::create_directories(root_ / ".uploads" / "abc");
        write_text_file(root_ / ".uploads" / "abc" / "0.part", "secret");
        write_text_file(root_ / ".hidden.txt", "secret");
        fs::create_directories(dir_.path() / "data");
        write_text_file(dir_.path() / "data" / "moravel.sqlite3", "hashes");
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
        const std::size_t total = std::max<std::size_t>(1, (content.size() + chunk - 1) / chunk);
        for (std::size_t i = 0; i < total; ++i) {
            httplib::MultipartFormDataItems items = {{"upload_id", id, "", ""},
                                                     {"filename", name, "", ""},
                                                     {"chunk_index", std::to_string(i), "", ""},
                                                     {"total_chunks", std::to_string(total), "", ""},
                                                     {"file", content.substr(i * chunk, chunk), name, ""}};
            auto res = client().Post("/api/files/upload-chunk", auth(admin_), items);
            if (!res || res->status != 200) return res;
        }
        return post("/api/files/upload-complete",
                    {{"email", "admin@x.com"}, {"target_dir", target_dir}, {"upload_id", id}, {"overwrite", overwrite}},
                    admin_);
    }

    std::string admin_;
    fs::path root_;
};

TEST_P(FolderExplorerRoutes, PathsOutsideTheFolderOrHiddenAreRefusedAndNothingChanges) {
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
    EXPECT_EQ(read_file(dir_.path() / "data" / "moravel.sqlite3"), "hashes");
    EXPECT_EQ(read_file(root_ / ".uploads" / "abc" / "0.part"), "secret");
    EXPECT_TRUE(fs::exists(root_ / "docs" / "a.txt"));
    EXPECT_TRUE(fs::exists(root_ / ".hidden.txt"));

    // Hidden names are not listed, nor is a link that leads out.
    Json top = explorer_body(list(""));
    std::vector<std::string> names;
    for (const auto& entry : top["folders"]) names.push_back(entry["name"]);
    for (const auto& entry : top["files"]) names.push_back(entry["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"docs"}));
    EXPECT_EQ(top["more"], 0);
}

TEST_P(FolderExplorerRoutes, OverwriteKeepsWhatItDoesNotReplace) {
    auto made = post("/api/folders/create",
                     {{"email", "admin@x.com"}, {"target_dir", ""}, {"folder_name", "docs"}, {"overwrite", true}}, admin_);
    ASSERT_EQ(made->status, 200) << made->body;
    EXPECT_EQ(post("/api/folders/create", {{"email", "admin@x.com"}, {"target_dir", ""}, {"folder_name", "docs"}}, admin_)
                  ->status,
              409);
    EXPECT_EQ(post("/api/folders/create", {{"email", "admin@x.com"}, {"target_dir", ""}, {"folder_name", ".uploads"}}, admin_)
                  ->status,
              400);
    ASSERT_EQ(upload_in_chunks("new A", "/docs", "a.txt", true)->status, 200);
    EXPECT_EQ(read_file(root_ / "docs" / "a.txt"), "new A");
    EXPECT_EQ(read_file(root_ / "docs" / "b.txt"), "B");
    EXPECT_EQ(upload_in_chunks("again", "/docs", "a.txt")->status, 409);
    EXPECT_EQ(read_file(root_ / "docs" / "a.txt"), "new A");
}

TEST_P(FolderExplorerRoutes, LargeFilesComeInChunksAndEveryChangeIsLogged) {
    std::string content;
    for (int i = 0; content.size() < 131072 * 2 + 10; ++i) content += std::to_string(i) + ",";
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
    for (int i = 0; i < 5010; ++i) {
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

MORAVEL_STORE_TEST_SUITE(FolderExplorerRoutes);
