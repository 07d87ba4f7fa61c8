// Updates verified before they run: a manifest signed with the test's own
// Ed25519 pair, served by a real moravel-server from its updates folder.
#include "server/server_fixture.h"

#include "data/admin/app_update.h"
#include "server/server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <fstream>

using namespace moravel;
namespace fs = std::filesystem;

namespace {

struct KeyPair {
    std::string private_pem;
    std::string public_pem;
};

KeyPair make_update_key_pair() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    KeyPair pair;
    for (bool is_private : {true, false}) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (is_private) PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        else PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        (is_private ? pair.private_pem : pair.public_pem).assign(data, static_cast<std::size_t>(length));
        BIO_free(bio);
    }
    EVP_PKEY_free(key);
    return pair;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

Record manifest_json(const domain::UpdateManifest& m, const std::string& signature) {
    Record out{{"version", m.version}, {"channel", m.channel}, {"download_url", m.download_url},
               {"size", m.size},       {"sha256", m.sha256},   {"notes", m.notes}};
    if (!signature.empty()) out["signature"] = signature;
    return out;
}

class AppUpdate : public test::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        keys_ = make_update_key_pair();
        updates_ = dir_.path() / "updates";
        fs::create_directories(updates_);
        package_bytes_ = std::string(70000, 'p') + "moravel 0.3.88";
        write_bytes(updates_ / "moravel-0.3.88.tar.gz", package_bytes_);
        auto options = server_options();
        options.updates_dir = updates_;
        update_server_ = std::make_unique<server::MoravelServer>(options);
        update_port_ = update_server_->start_background();
        base_ = "http://127.0.0.1:" + std::to_string(update_port_);
    }
    void TearDown() override {
        if (update_server_) update_server_->stop();
        update_server_.reset();
        ServerTest::TearDown();
    }
    domain::UpdateManifest good_manifest() const {
        domain::UpdateManifest m;
        m.version = "0.3.88";
        m.channel = "desktop";
        m.download_url = "/updates/moravel-0.3.88.tar.gz";
        m.size = package_bytes_.size();
        m.sha256 = domain::file_sha256_hex(updates_ / "moravel-0.3.88.tar.gz");
        m.notes = "Faster lists.";
        return m;
    }
    void publish(const Record& manifest) { write_bytes(updates_ / "desktop.json", manifest.dump()); }
    Record settings() const { return Record{{"update_manifest_url", base_ + "/manifests/desktop.json"}, {"request_timeout_seconds", 5}}; }
    Record check() const { return domain::check_signed_update_manifest(settings(), "0.3.87", "desktop", keys_.public_pem); }

    KeyPair keys_;
    fs::path updates_;
    std::string package_bytes_;
    std::unique_ptr<server::MoravelServer> update_server_;
    int update_port_ = 0;
    std::string base_;
};

}  // namespace

TEST_P(AppUpdate, SignedNewerManifestIsDownloadedIntoAPrivateFolderAndChecked) {
    auto m = good_manifest();
    publish(manifest_json(m, domain::sign_update_manifest(m, keys_.private_pem)));
    Record result = check();
    ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
    EXPECT_TRUE(result["update_available"].get<bool>());
    EXPECT_EQ(result["download_url"], base_ + "/updates/moravel-0.3.88.tar.gz");
    fs::path package = domain::download_update_package(domain::verdict_of_update_result(result), dir_.path() / "cache", 5);
    struct stat info{};
    ASSERT_EQ(::stat(package.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(domain::update_package_matches(package, m));

    // The package changed on the server after signing: refused, nothing left behind.
    write_bytes(updates_ / "moravel-0.3.88.tar.gz", std::string(package_bytes_.size(), 'x'));
    try {
        domain::download_update_package(domain::verdict_of_update_result(result), dir_.path() / "cache2", 5);
        ADD_FAILURE() << "a tampered package was accepted";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "The downloaded package does not match its SHA-256.");
    }
    EXPECT_TRUE(fs::is_empty(dir_.path() / "cache2"));
}

TEST_P(AppUpdate, ManifestsThatMustNotUpdate) {
    KeyPair other = make_update_key_pair();
    auto m = good_manifest();
    auto sign = [&](const domain::UpdateManifest& x) { return domain::sign_update_manifest(x, keys_.private_pem); };
    struct Case {
        const char* name;
        Record manifest;
        bool ok;
        bool update;
        const char* message;
    };
    auto older = m;
    older.version = "0.3.9";  // 9 is less than 87
    auto same = m;
    same.version = "0.3.87";
    auto plain_http = m;
    plain_http.download_url = "http://updates.example.com/moravel-0.3.88.tar.gz";
    auto other_channel = m;
    other_channel.channel = "beta";
    Record size_changed = manifest_json(m, sign(m));
    size_changed["size"] = m.size + 1;
    Record unsigned_manifest = manifest_json(m, "");
    Case cases[] = {
        {"unsigned", unsigned_manifest, false, false, "No update: The update manifest is not signed."},
        {"signed by another key", manifest_json(m, domain::sign_update_manifest(m, other.private_pem)), false, false,
         "No update: The update manifest's signature is not the maker's."},
        {"size off by one after signing", size_changed, false, false,
         "No update: The update manifest's signature is not the maker's."},
        {"older replayed", manifest_json(older, sign(older)), true, false, "Current version 0.3.87 is up to date."},
        {"same version", manifest_json(same, sign(same)), true, false, "Current version 0.3.87 is up to date."},
        {"plain HTTP download", manifest_json(plain_http, sign(plain_http)), false, false,
         "No update: The update download address must use HTTPS."},
        {"another channel", manifest_json(other_channel, sign(other_channel)), false, false,
         "No update: The update manifest is for another release channel."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.manifest);
        Record result = check();
        EXPECT_EQ(result["ok"].get<bool>(), c.ok);
        EXPECT_EQ(result["update_available"].get<bool>(), c.update);
        EXPECT_EQ(result["message"], c.message);
    }
}

TEST_P(AppUpdate, SizeOffByOneInTheSignedManifestIsCaughtAtDownload) {
    auto m = good_manifest();
    m.size += 1;
    publish(manifest_json(m, domain::sign_update_manifest(m, keys_.private_pem)));
    Record result = check();
    ASSERT_TRUE(result["update_available"].get<bool>());
    EXPECT_THROW(domain::download_update_package(domain::verdict_of_update_result(result), dir_.path() / "c", 5), AppError);
    EXPECT_TRUE(fs::is_empty(dir_.path() / "c"));
}

TEST_P(AppUpdate, UpdatesFolderServesOnlyItsOwnFiles) {
    write_bytes(dir_.path() / "secret.txt", "no");
    auto cli = httplib::Client("127.0.0.1", update_port_);
    EXPECT_EQ(cli.Get("/updates/moravel-0.3.88.tar.gz")->body, package_bytes_);
    for (const char* path : {"/updates/..%2Fsecret.txt", "/updates/.hidden", "/updates/missing.tar.gz",
                             "/manifests/..%2Fsecret.txt", "/manifests/moravel-0.3.88.tar.gz"})
        EXPECT_EQ(cli.Get(path)->status, 404) << path;
    // A server started without an updates folder offers none.
    Record none = domain::check_signed_update_manifest(
        Record{{"update_manifest_url", "http://127.0.0.1:" + std::to_string(port_) + "/manifests/desktop.json"}},
        "0.3.87", "desktop", keys_.public_pem);
    EXPECT_FALSE(none["ok"].get<bool>());
    EXPECT_EQ(none["message"], "This server offers no updates.");
}

MORAVEL_STORE_TEST_SUITE(AppUpdate);
