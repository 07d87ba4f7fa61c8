// Updates verified before they run: a manifest signed with the test's own
// Ed25519 pair, served by a real moravel-server from its updates folder.
#include "server/server_fixture.h"

#include "data/app_update.h"
#include "server/server.h"
#include "support/loopback.h"
#include "support/update_keys.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

using namespace moravel;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exact, which matters because sizes and hashes are compared.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Adds a second server with an updates folder to the one from the base fixture, which keeps
// running without such a folder on `port_`. A test publishes a manifest, asks for a check with the
// fixture's public key, and may download what the result offers.
class AppUpdate : public test::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        keys_ = test::make_update_key_pair();
        updates_ = dir_.path() / "updates";
        fs::create_directories(updates_);
        // The package is 70000 + 14 = 70014 bytes, a little more than one chunk of 64 kB (65536
        // bytes). The size tests below rely on this.
        package_bytes_ = std::string(70000, 'p') + "moravel 0.3.88";
        write_bytes(updates_ / "moravel-0.3.88.tar.gz", package_bytes_);
        auto options = server_options();
        options.updates_dir = updates_;
        update_server_ = std::make_unique<server::MoravelServer>(options);
        update_port_ = update_server_->start_background();
        base_ = "http://127.0.0.1:" + std::to_string(update_port_);
    }
    // GoogleTest calls this even when SetUp returned early, hence the null check. The update
    // server goes down before the base fixture cleans up.
    void TearDown() override {
        if (update_server_) update_server_->stop();
        update_server_.reset();
        ServerTest::TearDown();
    }
    // Describes the package as it lies on disk at the time of the call, so call it before a test
    // overwrites that file. The download address is relative and gets resolved against the server
    // the manifest came from.
    data::UpdateManifest good_manifest() const {
        data::UpdateManifest m;
        m.version = "0.3.88";
        m.channel = "desktop";
        m.download_url = "/updates/moravel-0.3.88.tar.gz";
        m.size = package_bytes_.size();
        m.sha256 = data::file_sha256_hex(updates_ / "moravel-0.3.88.tar.gz");
        m.notes = "Faster lists.";
        return m;
    }
    // Replaces the manifest under the one address that check() reads, so the latest call decides
    // what the next check sees.
    void publish(const Record& manifest) { write_bytes(updates_ / "desktop.json", manifest.dump()); }
    Record settings() const { return Record{{"update_manifest_url", base_ + "/manifests/desktop.json"}, {"request_timeout_seconds", 5}}; }
    // The installed version is taken to be 0.3.87, one step below the package.
    Record check() const { return data::check_signed_update_manifest(settings(), "0.3.87", "desktop", keys_.public_pem); }

    test::UpdateKeyPair keys_;
    fs::path updates_;
    std::string package_bytes_;
    std::unique_ptr<server::MoravelServer> update_server_;
    int update_port_ = 0;
    std::string base_;
};

}  // namespace

TEST_P(AppUpdate, SignedNewerManifestIsDownloadedIntoAPrivateFolderAndChecked) {
    auto m = good_manifest();
    // The signature is made from the manifest's fields and then placed in the JSON beside them.
    publish(test::update_manifest_json(m, data::sign_update_manifest(m, keys_.private_pem)));
    Record result = check();
    ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
    EXPECT_TRUE(result["update_available"].get<bool>());
    // The relative address in the manifest comes back as a full one.
    EXPECT_EQ(result["download_url"], base_ + "/updates/moravel-0.3.88.tar.gz");
    fs::path package = data::download_update_package(data::verdict_of_update_result(result), dir_.path() / "cache", 5);
    struct stat info{};
    ASSERT_EQ(::stat(package.parent_path().c_str(), &info), 0);
    // The mask keeps the permission bits alone. 0700 means that only the owner can list, read or
    // change the folder holding the package.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(data::update_package_matches(package, m));

    // The package changed on the server after signing: refused, nothing left behind.
    write_bytes(updates_ / "moravel-0.3.88.tar.gz", std::string(package_bytes_.size(), 'x'));
    // The replacement has the same length, 70014 bytes, so the size check passes and the hash
    // alone can refuse it.
    try {
        data::download_update_package(data::verdict_of_update_result(result), dir_.path() / "cache2", 5);
        ADD_FAILURE() << "a tampered package was accepted";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "The downloaded package does not match its SHA-256.");
    }
    // The parent folder may remain, but neither the package nor its private folder may.
    EXPECT_TRUE(fs::is_empty(dir_.path() / "cache2"));
}

TEST_P(AppUpdate, ManifestsThatMustNotUpdate) {
    // A valid pair of its own, so that case fails for the identity of the key and not for a
    // malformed signature.
    test::UpdateKeyPair other = test::make_update_key_pair();
    auto m = good_manifest();
    auto sign = [&](const data::UpdateManifest& x) { return data::sign_update_manifest(x, keys_.private_pem); };
    struct Case {
        const char* name;
        Record manifest;
        bool ok;
        bool update;
        const char* message;
    };
    // The variants from here to `other_channel` are altered before signing, so their signatures
    // hold and a later rule must decide the outcome.
    auto older = m;
    older.version = "0.3.9";  // 9 is less than 87
    auto same = m;
    same.version = "0.3.87";
    auto plain_http = m;
    plain_http.download_url = "http://updates.example.com/moravel-0.3.88.tar.gz";
    auto other_channel = m;
    other_channel.channel = "beta";
    // Here the size changes after signing, which shows that the signature covers the size field.
    Record size_changed = test::update_manifest_json(m, sign(m));
    size_changed["size"] = m.size + 1;
    Record unsigned_manifest = test::update_manifest_json(m, "");
    auto blank_version = m;
    blank_version.version = " ";
    // `ok` says whether the manifest was accepted and `update` whether it offers something newer.
    // An older or equal version is therefore ok without an update, while a refused manifest has
    // both false.
    Case cases[] = {
        {"unsigned", unsigned_manifest, false, false, "No update: The update manifest is not signed."},
        {"signed by another key", test::update_manifest_json(m, data::sign_update_manifest(m, other.private_pem)), false, false,
         "No update: The update manifest's signature is not the maker's."},
        {"size off by one after signing", size_changed, false, false,
         "No update: The update manifest's signature is not the maker's."},
        {"older replayed", test::update_manifest_json(older, sign(older)), true, false, "Current version 0.3.87 is up to date."},
        {"same version", test::update_manifest_json(same, sign(same)), true, false, "Current version 0.3.87 is up to date."},
        {"plain HTTP download", test::update_manifest_json(plain_http, sign(plain_http)), false, false,
         "No update: The update download address must use HTTPS."},
        {"another channel", test::update_manifest_json(other_channel, sign(other_channel)), false, false,
         "No update: The update manifest is for another release channel."},
        {"blank version, signed", test::update_manifest_json(blank_version, sign(blank_version)), false, false,
         "No update: The update manifest is incomplete."},
        {"not a JSON object", Record::array({test::update_manifest_json(m, sign(m))}), false, false,
         "Unable to read update manifest: Response JSON must be an object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.manifest);
        Record result = check();
        EXPECT_EQ(result["ok"].get<bool>(), c.ok);
        EXPECT_EQ(result["update_available"].get<bool>(), c.update);
        EXPECT_EQ(result["message"], c.message);
    }
    // Comparing the whole record also proves that a blank address yields no further keys.
    EXPECT_EQ(data::check_signed_update_manifest(Record{{"update_manifest_url", " "}}, "0.3.87", "desktop",
                                                   keys_.public_pem),
              (Record{{"ok", false}, {"update_available", false}, {"message", "Update Manifest URL is empty."}}));
    // No manifest at the address, and no server at all.
    auto at = [&](const std::string& url) {
        return data::check_signed_update_manifest(Record{{"update_manifest_url", url}, {"request_timeout_seconds", 5}},
                                                    "0.3.87", "desktop", keys_.public_pem);
    };
    Record missing = at(base_ + "/manifests/none.json");
    EXPECT_FALSE(missing["ok"].get<bool>());
    EXPECT_EQ(missing["message"], "This server offers no updates.");
    Record refused = at("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/desktop.json");
    EXPECT_FALSE(refused["update_available"].get<bool>());
    // rfind with position 0 tests for a prefix. What follows the prefix is left open.
    EXPECT_EQ(refused["message"].get<std::string>().rfind("Unable to read update manifest: Connection failed", 0), 0u)
        << refused["message"];
}

TEST_P(AppUpdate, SizeOffByOneInTheSignedManifestIsCaughtAtDownload) {
    // A package server that streams on far past the signed size, paced so
    // that a download without a cap would run for seconds.
    std::atomic<int> chunks_sent{0};
    httplib::Server streaming;
    streaming.Get("/streaming.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        // A chunked response announces no length, so the client can notice the excess only by
        // counting what arrives.
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, 'e');
            if (chunks_sent >= 200) {
                sink.done();
                return true;
            }
            // The first chunk goes out at once and later ones wait 50 ms. All 200 would take about
            // 199 × 50 ms, or 10 s.
            if (chunks_sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++chunks_sent;
            // A failed write returns false, which ends the stream once the client has closed the
            // connection.
            return sink.write(chunk.data(), chunk.size());
        });
    });
    // Binding before the thread starts makes the port known for the case table. The assertion may
    // return here because there is no thread to join yet.
    const int streaming_port = streaming.bind_to_any_port("127.0.0.1");
    ASSERT_GT(streaming_port, 0);
    std::thread serving([&] { streaming.listen_after_bind(); });

    struct Case {
        const char* name;
        std::int64_t size_change;
        std::string download_url;
        const char* message;
    };
    // With 70015 signed, the 70014 bytes all arrive and fall one short, so the size is found wrong
    // at the end. With 70013 signed, the last byte crosses the cap. The third case keeps the true
    // size but points to the endless server.
    const Case cases[] = {
        {"one byte more than the package", 1, "", "The downloaded package has the wrong size."},
        {"one byte less than the package", -1, "", "The downloaded package is larger than its manifest says."},
        {"a package that streams on past its size", 0,
         "http://127.0.0.1:" + std::to_string(streaming_port) + "/streaming.tar.gz",
         "The downloaded package is larger than its manifest says."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = good_manifest();
        // Changed before signing, so the manifest itself is valid and the fault can show only at
        // download. The sum is made in signed numbers because the change may be -1.
        m.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(m.size) + c.size_change);
        // Plain HTTP is accepted for this loopback address, unlike the remote host in the manifest
        // cases above.
        if (!c.download_url.empty()) m.download_url = c.download_url;
        publish(test::update_manifest_json(m, data::sign_update_manifest(m, keys_.private_pem)));
        Record result = check();
        // Not ASSERT: the streaming server's thread must still be joined below.
        EXPECT_TRUE(result["update_available"].get<bool>()) << result.dump();
        if (!result["update_available"].get<bool>()) continue;
        // A new folder for each case, so the emptiness check below sees this download alone.
        const fs::path parent = dir_.path() / ("c" + std::to_string(++n));
        const auto started = std::chrono::steady_clock::now();
        try {
            data::download_update_package(data::verdict_of_update_result(result), parent, 5);
            ADD_FAILURE() << "the package was accepted";
        } catch (const AppError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Stopped at the size: the whole stream would take 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        EXPECT_TRUE(fs::is_empty(parent));
    }
    // The 70 kB cap is passed in the second chunk of 64 kB; the server was
    // stopped by the closed connection long before its 200 chunks.
    EXPECT_LT(chunks_sent.load(), 20);
    // Stopping comes first: the thread sits in listen_after_bind() until then, and join() would
    // wait forever.
    streaming.stop();
    serving.join();
}

TEST_P(AppUpdate, UpdatesFolderServesOnlyItsOwnFiles) {
    // The file really exists one level above the updates folder, so a 404 for the encoded "../"
    // paths means refusal and not a missing file.
    write_bytes(dir_.path() / "secret.txt", "no");
    auto cli = httplib::Client("127.0.0.1", update_port_);
    EXPECT_EQ(cli.Get("/updates/moravel-0.3.88.tar.gz")->body, package_bytes_);
    // %2F is an encoded slash. The last path names a file that does exist, but packages are not
    // served under /manifests/.
    for (const char* path : {"/updates/..%2Fsecret.txt", "/updates/.hidden", "/updates/missing.tar.gz",
                             "/manifests/..%2Fsecret.txt", "/manifests/moravel-0.3.88.tar.gz"})
        EXPECT_EQ(cli.Get(path)->status, 404) << path;
    // A server started without an updates folder offers none.
    Record none = data::check_signed_update_manifest(
        Record{{"update_manifest_url", "http://127.0.0.1:" + std::to_string(port_) + "/manifests/desktop.json"}},
        "0.3.87", "desktop", keys_.public_pem);
    EXPECT_FALSE(none["ok"].get<bool>());
    EXPECT_EQ(none["message"], "This server offers no updates.");
}

MORAVEL_STORE_TEST_SUITE(AppUpdate);
