/*
 * Drives the server over HTTP and checks its answers on health, sessions, settings, shared
 * uploads, the folder explorer and body limits. A test usually seeds a session, sends requests
 * with its token, and then looks into the database or the folders on disk as well, since a refusal
 * must also leave nothing behind. Uploads take two steps tied together by an upload id: chunks
 * first, then a request that joins them.
 */
#include "server_fixture.h"

#include "store/app_settings.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::ServerTest;

namespace {
// Parses without exceptions: a body that is not JSON gives a discarded value. The result must hold
// a response, since it is dereferenced unchecked; a test that may get no answer asserts that
// first.
Json body_of(const httplib::Result& res) { return Json::parse(res->body, nullptr, false); }

// An explorer upload of a small file: one chunk named `filename`, then the
// join into `target_dir` (at `relative_path` when given). The chunk's reply
// when it is refused, else the join's.
httplib::Result explorer_upload(httplib::Client& cli, const httplib::Headers& headers, const std::string& target_dir,
                                const std::string& filename, const std::string& content, bool overwrite,
                                const std::string& relative_path = "") {
    // Counts across all tests of the process, so two uploads in one test never share an id. The
    // number is padded to 32 hex digits: the first upload gets 31 zeros and a 1. The buffer's 33rd
    // byte holds the terminator.
    static int uploads = 0;
    char id[33];
    std::snprintf(id, sizeof id, "%032x", ++uploads);
    httplib::MultipartFormDataItems chunk = {{"upload_id", id, "", ""},         {"filename", filename, "", ""},
                                             {"chunk_index", "0", "", ""},      {"total_chunks", "1", "", ""},
                                             {"file", content, filename, ""}};
    auto sent = cli.Post("/api/files/upload-chunk", headers, chunk);
    // A failed or refused chunk ends the upload here, so callers see one result whichever step
    // said no.
    if (!sent || sent->status != 200) return sent;
    Json join = {{"email", "admin@x.com"}, {"target_dir", target_dir}, {"upload_id", id},
                 {"overwrite", overwrite},  {"relative_path", relative_path}};
    return cli.Post("/api/files/upload-complete", headers, join.dump(), "application/json");
}
}  // namespace

// Adds nothing to the fixture: it gives these tests a suite name of their own, which the store
// suite macro below refers to.
class Server : public ServerTest {};

TEST_P(Server, HealthAndInterfaceDescription) {
    auto cli = client();
    auto health = cli.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    auto api = cli.Get("/openapi.json");
    ASSERT_TRUE(api);
    Json paths = body_of(api)["paths"];
    // One path each from the settings, the shared files and the folder explorer, not the whole
    // list.
    for (const char* path : {"/api/app-setting", "/api/shared/upload-chunk", "/api/folder/contents"})
        EXPECT_TRUE(paths.contains(path)) << path;
}

TEST_P(Server, RequestsWithoutAValidSessionAreRefused) {
    auto cli = client();
    auto none = cli.Get("/api/app-setting?key=x");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    EXPECT_TRUE(body_of(none).contains("detail"));
    // A well-formed header with a token no session has gets the same 401 as no header at all.
    auto forged = cli.Get("/api/app-setting?key=x", auth("not-a-token"));
    EXPECT_EQ(forged->status, 401);
    // Sent without a token, yet the answer is 404 and not 401: a path the server doesn't know is
    // reported as such before any session is asked for.
    auto unknown_path = cli.Get("/api/nothing-here");
    EXPECT_EQ(unknown_path->status, 404);
}

TEST_P(Server, AppSettingsRoundTripAndUnsetKeysAnswer404) {
    // A key no module writes is the administrator's.
    std::string token = seed_session("a@x.com", "admin");
    auto cli = client();
    // Read before anything is saved, so the 404 stands for a key that was never set.
    EXPECT_EQ(cli.Get("/api/app-setting?key=theme", auth(token))->status, 404);
    // The key is sent with spaces around it and read back without them below, through the route
    // and from the store: the server trims it before saving.
    auto saved = cli.Post("/api/app-setting", auth(token), R"({"key":" theme ","value":{"accent":"#123456"}})",
                          "application/json");
    ASSERT_EQ(saved->status, 200) << saved->body;
    auto read = cli.Get("/api/app-setting?key=theme", auth(token));
    EXPECT_EQ(body_of(read)["value"]["accent"], "#123456");
    EXPECT_EQ(store::get_app_setting(db_path_, "theme")["accent"], "#123456");
    cli.Post("/api/app-setting", auth(token), R"({"key":"nothing","value":null})", "application/json");
    EXPECT_TRUE(body_of(cli.Get("/api/app-setting?key=nothing", auth(token)))["value"].is_null());
}

TEST_P(Server, MalformedAndOversizedBodiesAreRefusedAndStoreNothing) {
    std::string token = seed_session("a@x.com", "user");
    auto cli = client();
    auto broken = cli.Post("/api/app-setting", auth(token), "{not json", "application/json");
    EXPECT_EQ(broken->status, 400);
    EXPECT_EQ(body_of(broken)["detail"], "Request body is not valid JSON.");
    // 2 MiB of text, twice the fixture's limit of 1 MiB. It is valid JSON, so size is the only
    // reason to refuse it.
    std::string big = R"({"key":"big","value":")" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    auto large = cli.Post("/api/app-setting", auth(token), big, "application/json");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);
    // The last argument is what comes back for a key that isn't stored, so getting "absent" proves
    // that the refused body left no row.
    EXPECT_EQ(store::get_app_setting(db_path_, "big", "absent"), "absent");
}

TEST_P(Server, SharedFileChunksAreJoinedAndServed) {
    std::string token = seed_session("a@x.com", "user");
    auto cli = client();
    std::string id(32, 'a');
    for (int i = 0; i < 2; ++i) {
        // Every chunk repeats the bucket, the file name and the total, while the joining request
        // below sends the upload id alone: the server has to keep the rest from the chunks.
        httplib::MultipartFormDataItems items = {
            {"upload_id", id, "", ""},       {"bucket", "tech-pack-images", "", ""},
            {"filename", "photo.png", "", ""}, {"chunk_index", std::to_string(i), "", ""},
            {"total_chunks", "2", "", ""},
            {"file", i == 0 ? std::string(131072, 'h') : std::string("world"), "photo.png.part", "application/octet-stream"}};
        auto res = cli.Post("/api/shared/upload-chunk", auth(token), items);
        ASSERT_EQ(res->status, 200) << res->body;
    }
    auto done = cli.Post("/api/shared/upload-complete", auth(token), Json{{"upload_id", id}}.dump(), "application/json");
    ASSERT_EQ(done->status, 200) << done->body;
    std::string path = body_of(done)["path"];
    // Fetched without a token: finished shared files are served to requests with no session. The
    // body must be chunk 0 followed by chunk 1, 131072 + 5 = 131077 bytes, so a swapped or lost
    // chunk shows.
    EXPECT_EQ(cli.Get(path)->body, std::string(131072, 'h') + "world");
    // Climbs out of the shared folder; the answer is the same 404 as for a file that doesn't
    // exist.
    EXPECT_EQ(cli.Get("/shared/../../etc/passwd")->status, 404);
}

TEST_P(Server, UploadIdsAndBucketsAreChecked) {
    std::string token = seed_session("a@x.com", "user");
    auto cli = client();
    // Each case spoils one field and keeps the other two valid, so a 400 can only come from that
    // field. Thirty-two letters "a" pass as an id, as the chunk test above shows.
    struct Case {
        std::string id, bucket, filename;
    } cases[] = {{"../../x", "b", "f.png"}, {std::string(32, 'a'), "../etc", "f.png"}, {std::string(32, 'a'), "b", "../f"}};
    for (const auto& c : cases) {
        httplib::MultipartFormDataItems items = {{"upload_id", c.id, "", ""},       {"bucket", c.bucket, "", ""},
                                                 {"filename", c.filename, "", ""}, {"chunk_index", "0", "", ""},
                                                 {"total_chunks", "1", "", ""},   {"file", "x", "f.part", ""}};
        EXPECT_EQ(cli.Post("/api/shared/upload-chunk", auth(token), items)->status, 400) << c.id << c.bucket << c.filename;
    }
}

TEST_P(Server, FolderExplorerIsForAdministratorsAndStaysInsideItsRoot) {
    std::string admin = seed_session("admin@x.com", "admin");
    std::string moderator = seed_session("mod@x.com", "moderate");
    auto cli = client();
    // The moderator names their own account, so this 403 is about the role. The next request has
    // the right role and fails on the email alone.
    EXPECT_EQ(cli.Get("/api/folder/contents?email=mod@x.com&path=", auth(moderator))->status, 403);
    EXPECT_EQ(cli.Get("/api/folder/contents?email=mod@x.com&path=", auth(admin))->status, 403);  // names another account
    auto made = cli.Post("/api/folders/create", auth(admin),
                         R"({"email":"admin@x.com","target_dir":"","folder_name":"docs"})", "application/json");
    ASSERT_EQ(made->status, 200) << made->body;
    ASSERT_EQ(explorer_upload(cli, auth(admin), "/docs", "a.txt", "content", false)->status, 200);
    // The same name again with overwrite off: the existing file is kept and the join or chunk
    // answers 409.
    EXPECT_EQ(explorer_upload(cli, auth(admin), "/docs", "a.txt", "content", false)->status, 409);
    // The one-body upload is gone: files come in chunks only.
    httplib::MultipartFormDataItems one_body = {{"email", "admin@x.com", "", ""}, {"target_dir", "/docs", "", ""},
                                                {"file", "content", "b.txt", "text/plain"}};
    EXPECT_EQ(cli.Post("/api/files/upload", auth(admin), one_body)->status, 404);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "root" / "docs" / "b.txt"));
    auto listing = body_of(cli.Get("/api/folder/contents?email=admin@x.com&path=/docs", auth(admin)));
    ASSERT_EQ(listing["files"].size(), 1u);
    EXPECT_EQ(listing["files"][0]["path"], "/docs/a.txt");
    EXPECT_EQ(cli.Get("/api/files?path=/docs/a.txt&email=admin@x.com", auth(admin))->body, "content");
    // Paths that leave the root in different ways: directly, without a leading slash, and through
    // a real folder. In "/docs/../../x" the first ".." returns to the root and the second goes
    // above it.
    for (const char* escape : {"/../", "../../etc", "/docs/../../x"})
        EXPECT_EQ(cli.Get(std::string("/api/folder/contents?email=admin@x.com&path=") + escape, auth(admin))->status, 400)
            << escape;
    // The path "/link" has no ".." in it and looks as if it were inside the root. Only following
    // the link shows that it leads elsewhere, so checking the text of the path is not enough.
    std::filesystem::create_directory_symlink("/etc", dir_.path() / "root" / "link");
    EXPECT_EQ(cli.Get("/api/folder/contents?email=admin@x.com&path=/link", auth(admin))->status, 400);
    // The folder still holds a.txt, so this also shows that a delete takes a folder together with
    // its contents. The fields go as a form here, not as JSON.
    httplib::MultipartFormDataItems del = {{"email", "admin@x.com", "", ""}, {"path", "/docs", "", ""}};
    EXPECT_EQ(cli.Post("/api/files/delete", auth(admin), del)->status, 200);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "root" / "docs"));
}

// Tests further down belong to the suite too: gtest pairs tests with their parameters when it
// starts up, not in the order they are written.
MORAVEL_STORE_TEST_SUITE(Server);

TEST_P(Server, DeeplyNestedBodiesAreRefusedAndTheServerKeepsServing) {
    std::string token = seed_session("a@x.com", "admin");
    auto cli = client();
    // 200000 lists inside each other make 400000 bytes, well under the 1 MiB limit, so the refusal
    // is for depth and not for size.
    std::string deep = std::string(200000, '[') + std::string(200000, ']');
    struct Case {
        const char* path;
        std::string body;
        // The login route takes a body before there is any session, so the depth check has to work
        // there as well as on routes that need a token.
        bool signed_in;
    } cases[] = {{"/api/auth/login", R"({"email":)" + deep + R"(,"password":"x"})", false},
                 {"/api/app-setting", R"({"key":"deep","value":)" + deep + "}", true}};
    for (const auto& c : cases) {
        auto res = c.signed_in ? cli.Post(c.path, auth(token), c.body, "application/json")
                               : cli.Post(c.path, c.body, "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 400) << c.path;
        EXPECT_EQ(body_of(res)["detail"], "Request body is nested too deeply.") << c.path;
    }
    // Only the settings case could have left something in the store.
    EXPECT_EQ(store::get_app_setting(db_path_, "deep", "absent"), "absent");
    // The limit stands where it stood: 127 lists inside the body pass, 128 do not.
    for (int depth : {127, 128}) {
        // The body's own object counts as a level: 127 lists make 128 levels and pass, 128 lists
        // make 129 and are refused. A change of parser or of the way levels are counted would move
        // this edge.
        std::string lists = std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
        auto res = cli.Post("/api/app-setting", auth(token), R"({"key":"edge","value":)" + lists + "}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, depth == 127 ? 200 : 400) << depth << " " << res->body;
    }
    // Records nest a few levels; those still pass.
    auto nested = cli.Post("/api/app-setting", auth(token), R"({"key":"n","value":{"a":[{"b":[[1]]}]}})",
                           "application/json");
    EXPECT_EQ(nested->status, 200) << nested->body;
    // Asked last, after all the deep bodies, to show that none of them brought the server down.
    EXPECT_EQ(cli.Get("/health")->status, 200);
}

TEST_P(Server, MailSettingsAreChangedOnlyWithTheMailSettingsRight) {
    std::string user = seed_session("a@x.com", "user");
    std::string admin = seed_session("boss@x.com", "admin");
    // Written straight to the store, so there is a known value to compare with after the refused
    // change.
    store::set_app_setting(db_path_, "mail_settings", Json{{"reset_link_base_url", "https://erp.example/reset"}});
    auto cli = client();
    std::string redirect = R"({"key":"mail_settings","value":{"delivery_mode":"smtp","smtp_host":"mail.elsewhere",)"
                           R"("reset_link_base_url":"https://elsewhere/reset"}})";
    auto refused = cli.Post("/api/app-setting", auth(user), redirect, "application/json");
    EXPECT_EQ(refused->status, 403);
    // The status alone would not show whether the value had been written before the refusal.
    EXPECT_EQ(store::get_app_setting(db_path_, "mail_settings")["reset_link_base_url"], "https://erp.example/reset");
    // The same user may save another key, so the 403 above depends on the key and not on the route
    // being closed to ordinary users.
    EXPECT_EQ(cli.Post("/api/app-setting", auth(user), R"({"key":"report_templates","value":{}})", "application/json")->status,
              200);
    // The very body refused above is accepted from the administrator, which rules out its contents
    // as the reason for the 403.
    EXPECT_EQ(cli.Post("/api/app-setting", auth(admin), redirect, "application/json")->status, 200);
    EXPECT_EQ(store::get_app_setting(db_path_, "mail_settings")["reset_link_base_url"], "https://elsewhere/reset");
}

TEST_P(Server, AnUploadNameThatIsNotUtf8IsRefusedClearly) {
    std::string token = seed_session("a@x.com", "user");
    // The byte 0xff never occurs in UTF-8 text. The id, bucket and chunk fields are valid, so the
    // name alone is at fault.
    httplib::MultipartFormDataItems items = {{"upload_id", std::string(32, 'b'), "", ""}, {"bucket", "b", "", ""},
                                             {"filename", "ph\xff" "oto.png", "", ""},    {"chunk_index", "0", "", ""},
                                             {"total_chunks", "1", "", ""},               {"file", "x", "p.part", ""}};
    auto res = client().Post("/api/shared/upload-chunk", auth(token), items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(body_of(res)["detail"], "Invalid file name.");
    // Not even the upload's working folder exists: the name is checked before anything is written
    // to disk.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "shared" / ".uploads" / std::string(32, 'b')));
}

TEST_P(Server, ChunksOfAnUnfinishedUploadAreNeverServed) {
    std::string token = seed_session("a@x.com", "user");
    auto cli = client();
    std::string id(32, 'c');
    httplib::MultipartFormDataItems items = {{"upload_id", id, "", ""},       {"bucket", "b", "", ""},
                                             {"filename", "a.png", "", ""}, {"chunk_index", "0", "", ""},
                                             {"total_chunks", "1", "", ""}, {"file", "secret", "a.png.part", ""}};
    // The only chunk is accepted but the joining request is never sent, so the content stays in
    // the upload's working folder under .uploads.
    ASSERT_EQ(cli.Post("/api/shared/upload-chunk", auth(token), items)->status, 200);
    // On disk, repeated slashes lead to the same file as one slash. A check that only compares the
    // start of the address with "/shared/.uploads" would miss the second and third forms, so the
    // path has to be normalized before it is judged.
    for (const std::string& path : {"/shared/.uploads/" + id + "/0.part", "/shared//.uploads/" + id + "/0.part",
                                    "/shared///.uploads/" + id + "/meta.json"}) {
        auto res = cli.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        // The error reply must not carry the chunk's content either.
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
    }
}

TEST_P(Server, AnUploadNeverReplacesAFolder) {
    std::string admin = seed_session("admin@x.com", "admin");
    auto cli = client();
    // Made directly on disk, so the folder is there before any upload runs.
    std::filesystem::create_directories(dir_.path() / "root" / "docs" / "kept");
    struct Case {
        const char* relative_path;
        const char* filename;
    } cases[] = {{"kept", "a.txt"}, {"", "kept"}};
    // Both cases end at /docs/kept: in the first the relative path replaces the file name, in the
    // second there is no relative path and the file name itself matches. Overwrite is on, which
    // allows replacing a file but never a folder.
    for (const auto& c : cases) {
        auto res = explorer_upload(cli, auth(admin), "/docs", c.filename, "content", true, c.relative_path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 409) << c.relative_path << "|" << c.filename;
        EXPECT_EQ(body_of(res)["detail"], "A folder of that name already exists.") << c.relative_path << "|" << c.filename;
    }
    // A file without a name never reaches the folder.
    auto nameless = explorer_upload(cli, auth(admin), "/docs", "", "content", true);
    // With an empty name the target would be the folder /docs itself, so the upload is refused as
    // a bad request and not as a conflict.
    ASSERT_TRUE(nameless);
    EXPECT_EQ(nameless->status, 400);
    // Checked on disk after all three uploads, since a refusal that came after removing the folder
    // would still answer with an error.
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "root" / "docs" / "kept"));
}
