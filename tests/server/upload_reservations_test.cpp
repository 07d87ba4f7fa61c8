// What an unfinished upload holds of a user's shared-file quota: the user may
// end his own (not another's), a failed upload of the client ends its own,
// and one without a chunk for an hour, by the database's clock, holds
// nothing and is cleaned up.
#include "server_fixture.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/connection.h"

#include <gtest/gtest.h>

#include <functional>

using namespace moravel;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t CHUNK = 131072;

}  // namespace

class UploadReservations : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Room for one upload of three chunks: a second one while it is held goes over.
        auto options = server_options();
        options.shared_quota_bytes = 3 * CHUNK;
        quota_server_ = std::make_unique<server::MoravelServer>(options);
        quota_port_ = quota_server_->start_background();
    }
    void TearDown() override {
        if (quota_server_) quota_server_->stop();
        quota_server_.reset();
        ServerTest::TearDown();
    }
    httplib::Client quota_client() const {
        httplib::Client cli("127.0.0.1", quota_port_);
        cli.set_read_timeout(10, 0);
        return cli;
    }
    httplib::Result chunk(const std::string& token, const std::string& id, int index, int total = 3) {
        httplib::MultipartFormDataItems items = {{"upload_id", id, "", ""},
                                                 {"bucket", "images", "", ""},
                                                 {"filename", "a.png", "", ""},
                                                 {"chunk_index", std::to_string(index), "", ""},
                                                 {"total_chunks", std::to_string(total), "", ""},
                                                 {"file", std::string(index + 1 < total ? CHUNK : 10, 'x'), "a.part",
                                                  "application/octet-stream"}};
        return quota_client().Post("/api/shared/upload-chunk", auth(token), items);
    }
    httplib::Result end_upload(const std::string& token, const std::string& id) {
        auto cli = quota_client();
        const std::string body = Json{{"upload_id", id}}.dump();
        return token.empty() ? cli.Post("/api/shared/upload-abort", body, "application/json")
                             : cli.Post("/api/shared/upload-abort", auth(token), body, "application/json");
    }
    httplib::Result complete(const std::string& token, const std::string& id) {
        return quota_client().Post("/api/shared/upload-complete", auth(token), Json{{"upload_id", id}}.dump(),
                                   "application/json");
    }
    // Sets the time of the upload's last chunk `minutes` before the database's now.
    void last_chunk_minutes_ago(const std::string& id, int minutes) {
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            const std::string ago = std::to_string(minutes) + " minutes";
            conn.execute(conn.is_postgres()
                             ? "UPDATE shared_upload_reservations SET last_chunk_at = CURRENT_TIMESTAMP - INTERVAL '" + ago + "' WHERE upload_id = ?"
                             : "UPDATE shared_upload_reservations SET last_chunk_at = datetime('now', '-" + ago + "') WHERE upload_id = ?",
                         {id});
        });
    }
    Json quota_used(const std::string& email) {
        return store::get_app_setting(db_path_, "server.shared_bytes:" + email, Json(0));
    }
    bool chunks_kept(const std::string& id) { return fs::exists(dir_.path() / "shared" / ".uploads" / id); }

    std::unique_ptr<server::MoravelServer> quota_server_;
    int quota_port_ = 0;
};

TEST_P(UploadReservations, AUserEndsHisOwnAndAnHourWithoutAChunkEndsAny) {
    const std::string other = seed_session("other@x.com", "user");
    const std::string admin = seed_session("boss@x.com", "admin");
    struct Case {
        const char* name;
        // What happens to the owner's held upload; the status it answers, 0 for none.
        std::function<int(const std::string& owner, const std::string& id)> act;
        int status;
        bool freed;  // the quota it held is free and its chunks are gone
    };
    const Case cases[] = {
        {"the owner ends it", [&](const std::string& owner, const std::string& id) { return end_upload(owner, id)->status; },
         200, true},
        {"another user ends it", [&](const std::string&, const std::string& id) { return end_upload(other, id)->status; },
         404, false},
        {"an administrator ends it", [&](const std::string&, const std::string& id) { return end_upload(admin, id)->status; },
         404, false},
        {"no one signed in ends it", [&](const std::string&, const std::string& id) { return end_upload("", id)->status; },
         401, false},
        {"its last chunk came 61 minutes ago",
         [&](const std::string&, const std::string& id) {
             last_chunk_minutes_ago(id, 61);
             return 0;
         },
         0, true},
        {"a chunk of it comes 61 minutes after its last",
         [&](const std::string& owner, const std::string& id) {
             last_chunk_minutes_ago(id, 61);
             return chunk(owner, id, 1)->status;
         },
         404, true},
        {"it is completed 61 minutes after its last chunk",
         [&](const std::string& owner, const std::string& id) {
             last_chunk_minutes_ago(id, 61);
             return complete(owner, id)->status;
         },
         404, true},
        {"its last chunk came 50 minutes ago",
         [&](const std::string&, const std::string& id) {
             last_chunk_minutes_ago(id, 50);
             return 0;
         },
         0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string email = "user" + std::to_string(++n) + "@x.com";
        const std::string owner = seed_session(email, "user");
        const std::string held = new_hex_id();
        ASSERT_EQ(chunk(owner, held, 0)->status, 200) << c.name;
        ASSERT_EQ(quota_used(email), 3 * CHUNK) << c.name;

        EXPECT_EQ(c.act(owner, held), c.status) << c.name;
        // A second upload fits only once the first one holds nothing.
        const std::string next = new_hex_id();
        auto second = chunk(owner, next, 0);
        ASSERT_TRUE(second) << c.name;
        EXPECT_EQ(second->status, c.freed ? 200 : 507) << c.name << ": " << second->body;
        EXPECT_EQ(chunks_kept(held), !c.freed) << c.name;
        if (c.freed) {
            EXPECT_EQ(quota_used(email), 3 * CHUNK) << c.name << ": the new upload's hold alone";
            // What is gone is not completed; a chunk of it would begin a new
            // upload, for which the quota holds no room beside the second one.
            EXPECT_EQ(complete(owner, held)->status, 404) << c.name;
            EXPECT_EQ(chunk(owner, held, 1)->status, 507) << c.name;
            EXPECT_EQ(quota_used(email), 3 * CHUNK) << c.name;
        } else {
            // The upload goes on, its chunk moves its time on, and it completes.
            EXPECT_EQ(chunk(owner, held, 1)->status, 200) << c.name;
            last_chunk_minutes_ago(held, 59);
            EXPECT_EQ(chunk(owner, held, 2)->status, 200) << c.name;
            auto done = complete(owner, held);
            EXPECT_EQ(done->status, 200) << c.name << ": " << done->body;
            EXPECT_EQ(quota_used(email), 2 * CHUNK + 10) << c.name << ": the stored file alone";
        }
    }
}

// The client's shared-file upload that the server refuses at its end ends its
// reservation: the user's quota is free at once, and no chunk is left.
TEST_P(UploadReservations, AFailedUploadOfTheClientEndsItsReservation) {
    const std::string token = seed_session("alice@x.com", "user");
    // The bucket's folder cannot be made: the upload's last step fails.
    fs::create_directories(dir_.path() / "shared");
    write_text_file(dir_.path() / "shared" / "blocked", "in the way");
    const fs::path local = dir_.path() / "local" / "photo.png";
    fs::create_directories(local.parent_path());
    write_text_file(local, std::string(2 * CHUNK + 5, 'p'));
    Record settings = {{"data_mode", "online"},
                       {"api_base_url", "http://127.0.0.1:" + std::to_string(quota_port_)},
                       {"request_timeout_seconds", 10}};
    net::set_session_token(token);
    EXPECT_THROW(net::upload_shared_file(settings, local, "blocked"), net::ApiStatusError);
    net::clear_session_token();
    EXPECT_EQ(quota_used("alice@x.com"), 0);
    std::size_t left = 0;
    std::error_code ec;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path() / "shared" / ".uploads", ec)) ++left;
    EXPECT_EQ(left, 0u);
}

MORAVEL_STORE_TEST_SUITE(UploadReservations);
