/*
 * Tests the layer that carries the server operations: building the URL, sending the request,
 * turning the reply into a record or an exception, and splitting files into chunks. Most tests
 * start their own peer and talk to it over a real connection, then compare the requests it
 * recorded; a few call the pure helpers directly. Failures are checked in two forms, the text
 * shown and the type with its status, because callers depend on both. The session token and the
 * runtime paths are shared state that the fixture sets up anew for each test.
 */
#include "api_peer.h"
#include "core/pattern.h"
#include "net_test_env.h"
#include "tls_cert.h"

#include "core/fileutil.h"
#include "core/stop_flag.h"
#include "net/server_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace moravel;
using namespace moravel::net;
using moravel::test::ApiPeer;
using moravel::test::PeerReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Holds no peer of its own, unlike the fixture of the operations: some tests here need one per
// case, one that speaks TLS, or none at all.
class RequestCoreTest : public moravel::test::NetTest {
protected:
    // A log that was never written reads as "", so a test can check that nothing was logged. The
    // runtime paths point into the test's own temporary folder, so lines of other tests can't show
    // up.
    std::string debug_log() {
        return read_file(runtime_paths().debug_dir / API_DEBUG_LOG_NAME).value_or("");
    }
};

Record with_base(const std::string& base) {
    Record s = Record::object();
    s["api_base_url"] = base;
    return s;
}

TEST_F(RequestCoreTest, BuildsOneUrlFromBaseAndPath) {
    struct Case {
        std::string base, path, url;
    } cases[] = {
        {"http://h:8000", "/api/orders", "http://h:8000/api/orders"},
        {" http://h:8000/// ", "api/orders", "http://h:8000/api/orders"},
        {"http://h:8000", "//api/orders", "http://h:8000/api/orders"},
        {"https://h/erp", "/api/orders", "https://h/erp/api/orders"},
        {"https://h/erp/", "/api/user?email=a%40b.c", "https://h/erp/api/user?email=a%40b.c"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_api_url(with_base(c.base), c.path), c.url) << c.base << c.path;
}

TEST_F(RequestCoreTest, EmptyBaseUrlFailsBeforeSending) {
    ApiPeer peer;
    Record s = peer.settings();
    // Not empty as written, but nothing is left once the blanks and the slash are taken off. The
    // check therefore has to look at the cleaned base; the count below shows that it comes before
    // any sending.
    s["api_base_url"] = "  / ";
    EXPECT_EQ(failure_text([&] { request_json(s, "GET", "/api/users"); }), "API Base URL is empty.");
    EXPECT_EQ(peer.count(), 0u);
}

// Zero and text that is no number count as not set and give 8, while a negative number is raised
// to the minimum of 1. Fractions are cut and not rounded, in text too: 12.9 gives 12 and "7.5"
// gives 7.
TEST_F(RequestCoreTest, TimeoutOfTheSettings) {
    struct Case {
        Json value;
        int seconds;
    } cases[] = {{nullptr, 8}, {"", 8}, {0, 8}, {"abc", 8}, {-5, 1}, {12.9, 12}, {"15", 15}, {"7.5", 7}, {3, 3}};
    for (const auto& c : cases) {
        Record s = Record::object();
        // A null in the table stands for a setting that is missing: the key is then not written at
        // all.
        if (!c.value.is_null()) s["request_timeout_seconds"] = c.value;
        EXPECT_EQ(api_timeout_seconds(s), c.seconds) << c.value.dump();
    }
    EXPECT_EQ(api_timeout_seconds(Record::object()), 8);
}

TEST_F(RequestCoreTest, JsonBodyIsCompactUtf8WithItsHeaders) {
    ApiPeer peer;
    peer.reply_json("POST", "/api/x", {{"ok", true}, {"name", "Áo"}});
    Json payload = {{"name", "Áo sơ mi"}, {"qty", 2}, {"tags", {"a", "b"}}};
    // The method is given in lower case on purpose; the peer must see it in capitals, as HTTP
    // methods are case-sensitive.
    Record reply = request_json(peer.settings(), "post", "/api/x", payload);
    EXPECT_EQ(reply["name"], "Áo");
    auto req = peer.last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, R"({"name":"Áo sơ mi","qty":2,"tags":["a","b"]})");
    EXPECT_EQ(req.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(req.header("User-Agent"), "BrantelERPApp/desktop");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_FALSE(req.has_header("Authorization"));
}

// A POST without a payload must not send an empty object or announce JSON. Deleting an order is
// such a call.
TEST_F(RequestCoreTest, NoPayloadMeansNoBodyAndNoContentType) {
    ApiPeer peer;
    request_json(peer.settings(), "get", "/api/users");
    request_json(peer.settings(), "POST", "/api/orders/5/delete");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[1].method, "POST");
    for (const auto& r : reqs) {
        EXPECT_TRUE(r.body.empty());
        EXPECT_FALSE(r.has_header("Content-Type")) << r.method;
    }
}

// The token is read when a request is made, so setting and clearing it act from the next request
// on, without new settings. JSON and multipart requests are built separately, which is why both
// are tried.
TEST_F(RequestCoreTest, SessionTokenTravelsOnEveryRequestOnceSet) {
    ApiPeer peer;
    request_json(peer.settings(), "GET", "/api/users");
    set_session_token("  tok-123  ");
    request_json(peer.settings(), "GET", "/api/users");
    post_multipart(peer.settings(), "/api/files/delete", {{"path", "a"}}, std::nullopt);
    clear_session_token();
    request_json(peer.settings(), "GET", "/api/users");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_FALSE(reqs[0].has_header("Authorization"));
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(reqs[2].header("Authorization"), "Bearer tok-123");
    EXPECT_FALSE(reqs[3].has_header("Authorization"));
}

// The text comes from the "detail" of a JSON object. Where there is none, because the body is
// HTML, empty, a list or an object without that key, the standard phrase of the status takes its
// place: 413 with an HTML page gives "Payload Too Large" and none of its markup. A detail that is
// not text, as in the 422 case, is written as compact JSON.
TEST_F(RequestCoreTest, ErrorStatusesGiveCodeAndDetail) {
    struct Case {
        int status;
        std::string body, content_type, text;
    } cases[] = {
        {404, R"({"detail":"Order not found"})", "application/json", "HTTP 404: Order not found"},
        {409, R"({"detail":"User is already signed in on another device"})", "application/json",
         "HTTP 409: User is already signed in on another device"},
        {413, "<html><body>too big</body></html>", "text/html", "HTTP 413: Payload Too Large"},
        {500, "Internal error", "text/plain", "HTTP 500: Internal Server Error"},
        {404, R"(["not","an","object"])", "application/json", "HTTP 404: Not Found"},
        {400, R"({"message":"no detail key"})", "application/json", "HTTP 400: Bad Request"},
        {422, R"({"detail":[{"loc":"email"}]})", "application/json", R"(HTTP 422: [{"loc":"email"}])"},
        {503, "", "text/plain", "HTTP 503: Service Unavailable"},
    };
    for (const auto& c : cases) {
        ApiPeer peer;
        peer.reply("GET", "/api/orders/7", PeerReply{c.status, c.body, c.content_type});
        EXPECT_EQ(failure_text([&] { request_json(peer.settings(), "GET", "/api/orders/7"); }), c.text);
        // The kind travels with the text: callers test the status, never the words.
        try {
            request_json(peer.settings(), "GET", "/api/orders/7");
            ADD_FAILURE() << c.status;
        } catch (const ApiStatusError& e) {
            EXPECT_EQ(e.status(), c.status);
            // detail() also holds the standard phrase when the body gave none, so code and detail
            // always make up the full text of these cases.
            EXPECT_EQ("HTTP " + std::to_string(c.status) + ": " + e.detail(), c.text);
            EXPECT_TRUE(has_api_status(e, c.status));
            EXPECT_FALSE(has_api_status(e, c.status + 1));
        }
    }
}

TEST_F(RequestCoreTest, ServerFailuresKeepTheirKind) {
    // A detail that merely mentions a status is not that status.
    ApiPeer peer;
    peer.reply("GET", "/api/a", PeerReply{500, R"({"detail":"upstream said HTTP 404"})", "application/json"});
    // The reply is held back for 3000 ms, well past the one second allowed by settings(1) at the
    // end of this test.
    peer.reply("GET", "/api/slow", PeerReply{200, "{}", "application/json", 3000});
    try {
        request_json(peer.settings(), "GET", "/api/a");
        ADD_FAILURE();
    } catch (const ApiStatusError& e) {
        EXPECT_FALSE(has_api_status(e, 404));
        EXPECT_EQ(e.status(), 500);
    }
    Record refused = with_base("http://127.0.0.1:" + std::to_string(moravel::test::closed_loopback_port()));
    EXPECT_THROW(request_json(refused, "GET", "/api/users"), ServerUnreachableError);
    // An empty base URL has the same type as a refused connection, though nothing is sent, so a
    // caller can treat both as a server it can't reach.
    EXPECT_THROW(request_json(with_base(""), "GET", "/api/users"), ServerUnreachableError);
    // EXPECT_THROW also accepts a type derived from the one named, so this says that a time-out is
    // a server failure without fixing its exact type.
    EXPECT_THROW(request_json(peer.settings(1), "GET", "/api/slow"), ServerFailure);
}

TEST_F(RequestCoreTest, RefusedConnectionSaysConnectionFailed) {
    Record s = with_base("http://127.0.0.1:" + std::to_string(moravel::test::closed_loopback_port()));
    EXPECT_EQ(failure_text([&] { request_json(s, "GET", "/api/users"); }), "Connection failed: Connection refused");
}

TEST_F(RequestCoreTest, UnknownHostSaysConnectionFailed) {
    // The ending .invalid is reserved and never resolves. The rest of the message depends on the
    // system's resolver, so just its beginning is compared.
    Record s = with_base("http://no-such-host.invalid");
    EXPECT_THAT(failure_text([&] { request_json(s, "GET", "/api/users"); }), StartsWith("Connection failed: "));
}

TEST_F(RequestCoreTest, SlowReplyTimesOut) {
    ApiPeer peer;
    peer.reply("GET", "/api/slow", PeerReply{200, "{}", "application/json", 3000});
    auto start = std::chrono::steady_clock::now();
    std::string text = failure_text([&] { request_json(peer.settings(1), "GET", "/api/slow"); });
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(text, HasSubstr("timed out"));
    EXPECT_THAT(text, ::testing::Not(StartsWith("Connection failed")));
    // The peer would answer after 3000 ms. Staying below 2900 shows that the request was given up
    // and not that the late reply was waited for and then reported as a time-out.
    EXPECT_LT(waited, std::chrono::milliseconds(2900));
    // A per-call time-out replaces the settings' one.
    EXPECT_THAT(failure_text([&] { request_json(peer.settings(30), "GET", "/api/slow", std::nullopt, 1); }),
                HasSubstr("timed out"));
}

// The program's close sets the stop flag of the reads it will not wait for:
// a read waiting on a slow server breaks off at once, a change runs to its end.
TEST_F(RequestCoreTest, AReadBreaksOffWhenItsWorkStopsAndAChangeDoesNot) {
    ApiPeer peer;
    peer.reply("GET", "/api/slow", PeerReply{200, "{}", "application/json", 2500});
    peer.reply("POST", "/api/slow", PeerReply{200, R"({"ok": true})", "application/json", 700});
    // Atomic because the closer thread sets it while the request on this thread is running.
    std::atomic<bool> stop{false};
    auto ask = [&](const std::string& method) {
        // Ties the flag to the thread for the length of this one request; the scope ends with the
        // lambda, so nothing later in the program of tests sees a pointer to a local variable.
        StopFlagScope scope(&stop);
        return failure_text([&] { request_json(peer.settings(30), method, "/api/slow"); });
    };
    auto start = std::chrono::steady_clock::now();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop = true;
    });
    std::string read_failure = ask("GET");
    auto waited = std::chrono::steady_clock::now() - start;
    closer.join();
    EXPECT_FALSE(read_failure.empty());
    // The flag is set after 150 ms and the reply is due after 2500 ms, with a time-out of 30
    // seconds. Ending within 1500 ms therefore leaves the flag as the cause.
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    // Set before it starts, the flag leaves a change alone: it waits for its answer.
    EXPECT_EQ(ask("POST"), "");
}

// Three replies with status 200 that still fail. A list is valid JSON but refused because callers
// look up keys in the result; an empty body and HTML already fail in the parser.
TEST_F(RequestCoreTest, ReplyMustBeAJsonObject) {
    ApiPeer peer;
    peer.reply("GET", "/api/list", PeerReply{200, "[1,2]"});
    peer.reply("GET", "/api/empty", PeerReply{200, ""});
    peer.reply("GET", "/api/html", PeerReply{200, "<html>", "text/html"});
    EXPECT_EQ(failure_text([&] { request_json(peer.settings(), "GET", "/api/list"); }),
              "Response JSON must be an object.");
    EXPECT_THAT(failure_text([&] { request_json(peer.settings(), "GET", "/api/empty"); }), HasSubstr("parse error"));
    EXPECT_THAT(failure_text([&] { request_json(peer.settings(), "GET", "/api/html"); }), HasSubstr("parse error"));
}

TEST_F(RequestCoreTest, ReplyIsDecodedByItsCharset) {
    ApiPeer peer;
    peer.reply("GET", "/api/latin", PeerReply{200, "{\"name\":\"caf\xE9\"}", "application/json; charset=iso-8859-1"});
    // 0xFF can't occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, so one bad
    // byte does not cost the whole reply. The literal is split because "b" would otherwise be read
    // as another hex digit.
    peer.reply("GET", "/api/broken", PeerReply{200, "{\"name\":\"a\xFF" "b\"}", "application/json"});
    EXPECT_EQ(request_json(peer.settings(), "GET", "/api/latin")["name"], "café");
    EXPECT_EQ(request_json(peer.settings(), "GET", "/api/broken")["name"], "a\xEF\xBF\xBD" "b");
}

TEST_F(RequestCoreTest, OnlyRecordPatchRequestsAreLogged) {
    ApiPeer peer;
    Json payload = {{"style_code", "AB1"}, {"changes", Json::object()}};
    request_json(peer.settings(), "POST", "/api/tech-pack/record", payload);
    // A request to the neighbouring path leaves no log, even with the same payload, so the choice
    // is made by the path.
    EXPECT_EQ(debug_log(), "");
    request_json(peer.settings(), "post", RECORD_PATCH_PATH, payload);
    peer.reply("POST", RECORD_PATCH_PATH, PeerReply{500, "oops", "text/plain"});
    EXPECT_EQ(failure_text([&] { request_json(peer.settings(), "POST", RECORD_PATCH_PATH, payload); }),
              "HTTP 500: Internal Server Error");
    // Bytes and not characters, measured on the same dump that is sent.
    std::string body_bytes = std::to_string(dump_json(payload).size());
    // Three lines in all: one for the request that succeeds, and two for the one that fails, the
    // request and its error. The match covers the whole log, so any further line, or the payload's
    // content, would fail it.
    moravel::Pattern expected(
        "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] API request path=/api/tech-pack/record-patch method=POST "
        "body_bytes=" + body_bytes + "\n"
        "\\[[^\\]]+\\] API request path=/api/tech-pack/record-patch method=POST body_bytes=" + body_bytes + "\n"
        "\\[[^\\]]+\\] API http-error path=/api/tech-pack/record-patch code=500 reason=Internal Server Error\n");
    EXPECT_TRUE(expected.full_match(debug_log())) << debug_log();
}

// The delimiter is the boundary with two more dashes in front, hence six here. The file's own line
// break is kept and the one that ends the part is added to it, so "%PDF\r\n" is followed by a
// second \r\n; dropping either would change the file or the framing.
TEST_F(RequestCoreTest, MultipartBodyByteForByte) {
    std::string body = build_multipart_body("----OrlanERPBoundaryX", {{"upload_id", "u1"}, {"note", "Áo"}},
                                            FilePart{"file", "a.pdf.part", "application/octet-stream", "%PDF\r\n"});
    EXPECT_EQ(body,
              "------OrlanERPBoundaryX\r\n"
              "Content-Disposition: form-data; name=\"upload_id\"\r\n\r\n"
              "u1\r\n"
              "------OrlanERPBoundaryX\r\n"
              "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
              "Áo\r\n"
              "------OrlanERPBoundaryX\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"a.pdf.part\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
              "%PDF\r\n\r\n"
              "------OrlanERPBoundaryX--\r\n");
    EXPECT_EQ(build_multipart_body("B", {}, std::nullopt), "--B--\r\n");
    EXPECT_THAT(new_multipart_boundary(), ::testing::MatchesRegex("----OrlanERPBoundary[0-9a-f]{32}"));
}

// A quote would end the file name early and a line break would start a new header, so the three
// characters are written as %22, %0D and %0A. The name stays readable and on one line.
TEST_F(RequestCoreTest, MultipartNamesCannotBreakTheirHeaderLine) {
    std::string body = build_multipart_body(
        "B", {}, FilePart{"file", "x\"\r\nContent-Type: text/html\r\n\r\n.pdf", "application/pdf", "1"});
    EXPECT_THAT(body, HasSubstr("filename=\"x%22%0D%0AContent-Type: text/html%0D%0A%0D%0A.pdf\"\r\n"));
    EXPECT_EQ(body.find("\r\nContent-Type: text/html"), std::string::npos);
}

TEST_F(RequestCoreTest, MultipartPostReachesThePeer) {
    ApiPeer peer;
    peer.reply_json("POST", "/api/files/delete", {{"deleted", true}});
    Record reply = post_multipart(peer.settings(), "/api/files/delete", {{"email", "a@b.c"}, {"path", "x/y"}},
                                  std::nullopt);
    EXPECT_EQ(reply["deleted"], true);
    auto req = peer.last();
    EXPECT_THAT(req.header("Content-Type"),
                ::testing::MatchesRegex("multipart/form-data; boundary=----OrlanERPBoundary[0-9a-f]{32}"));
    EXPECT_EQ(req.header("Accept"), "application/json");
    // Stops the test when the field is missing, since the next line follows the pointer.
    ASSERT_NE(req.part("email"), nullptr);
    EXPECT_EQ(req.part("email")->content, "a@b.c");
    EXPECT_EQ(req.part("path")->content, "x/y");
}

std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    // The values repeat every 251 bytes, and a chunk of 131072 bytes is no multiple of that. The
    // first chunk starts with 3 and the second with (131072 * 7 + 3) % 251 = 102, so swapped or
    // repeated chunks would show in the joined content.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

// The sizes sit on the edges. An empty file still sends one empty chunk, an exact 131072 bytes
// sends one and no empty one after it, and a single byte more opens a second. 300000 bytes leave
// 37856 after two full chunks.
TEST_F(RequestCoreTest, ChunkedUploadSplitsAt128KiB) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;
    } cases[] = {{0, {0}}, {131072, {131072}}, {131073, {131072, 1}}, {300000, {131072, 131072, 37856}}};
    for (const auto& c : cases) {
        ApiPeer peer;
        peer.reply_json("POST", "/api/shared/upload-complete", {{"url", "http://srv/shared/uploads/f.bin"}});
        auto file = dir / ("file" + std::to_string(c.size) + ".bin");
        std::string content = bytes_of(c.size);
        write_text_file(file, content);
        // The path is trimmed before the file is opened, and an empty bucket stands for "uploads",
        // which the chunks below must carry.
        Record reply = upload_shared_file(peer.settings(), "  " + file.string() + " ", "");
        EXPECT_EQ(reply["url"], "http://srv/shared/uploads/f.bin");
        auto reqs = peer.requests();
        ASSERT_EQ(reqs.size(), c.chunks.size() + 1);
        std::string upload_id = reqs[0].part("upload_id")->content;
        EXPECT_THAT(upload_id, ::testing::MatchesRegex("[0-9a-f]{32}"));
        std::string joined;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto& r = reqs[i];
            EXPECT_EQ(r.path, "/api/shared/upload-chunk");
            EXPECT_EQ(r.part("upload_id")->content, upload_id);
            EXPECT_EQ(r.part("bucket")->content, "uploads");
            EXPECT_EQ(r.part("filename")->content, file.filename().string());
            EXPECT_EQ(r.part("chunk_index")->content, std::to_string(i));
            EXPECT_EQ(r.part("total_chunks")->content, std::to_string(c.chunks.size()));
            const auto* part = r.part("file");
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->filename, file.filename().string() + ".part");
            EXPECT_EQ(part->content_type, "application/octet-stream");
            EXPECT_EQ(part->content.size(), c.chunks[i]);
            joined += part->content;
        }
        EXPECT_EQ(joined, content);
        EXPECT_EQ(reqs.back().path, "/api/shared/upload-complete");
        EXPECT_EQ(reqs.back().body, "{\"upload_id\":\"" + upload_id + "\"}");
    }
}

TEST_F(RequestCoreTest, UploadOfMissingFileSendsNothing) {
    ApiPeer peer;
    auto missing = dir / "nope.pdf";
    EXPECT_EQ(failure_text([&] { upload_shared_file(peer.settings(), missing); }), "File not found: " + missing.string());
    // A folder exists but can't be uploaded, so it is reported in the same words as a missing
    // file.
    EXPECT_EQ(failure_text([&] { upload_shared_file(peer.settings(), dir.path()); }),
              "File not found: " + dir.path().string());
    EXPECT_EQ(peer.count(), 0u);
}

TEST_F(RequestCoreTest, FailingChunkEndsTheUpload) {
    ApiPeer peer;
    peer.reply("POST", "/api/shared/upload-chunk", PeerReply{413, R"({"detail":"Chunk too large"})"});
    auto file = dir / "big.bin";
    write_text_file(file, bytes_of(200000));
    EXPECT_EQ(failure_text([&] { upload_shared_file(peer.settings(), file, "images"); }), "HTTP 413: Chunk too large");
    // 200000 bytes would need two chunks. The single request shows that after the refusal neither
    // the second chunk nor the completing call goes out.
    ASSERT_EQ(peer.count(), 1u);
    EXPECT_EQ(peer.last().part("bucket")->content, "images");
}

TEST_F(RequestCoreTest, HttpsCertificatesAreVerified) {
    auto tls = moravel::test::make_self_signed_cert(dir.path());
    ApiPeer peer(tls.cert.string(), tls.key.string());
    // Not signed by a trusted authority: no exchange.
    EXPECT_THAT(failure_text([&] { request_json(peer.settings(), "GET", "/api/users"); }),
                StartsWith("Connection failed: "));
    EXPECT_EQ(peer.count(), 0u);
    // Trusted through a CA file: the same server answers.
    HttpRequest request;
    request.url = peer.base_url() + "/health";
    request.ca_file = tls.cert;
    EXPECT_EQ(open_url(request, 5).status, 200);
    // The right CA but another host name than the certificate's: refused.
    request.url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/health";
    EXPECT_THROW(open_url(request, 5), ConnectionError);
}

}  // namespace
