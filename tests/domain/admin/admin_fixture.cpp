/*
 * Prepares a separate settings folder, an initialised database and a secret service name for each
 * test. The variant for real secrets first runs this preparation, because its probe is stored
 * under the name made there.
 */
#include "domain/admin/admin_fixture.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "platform/secrets.h"
#include "store/init_db.h"

namespace moravel::test {

void AdminSettingsTest::SetUp() {
    paths_ = make_runtime_paths(dir_ / "program", dir_ / "local");
    std::filesystem::create_directories(paths_.settings_dir);
    db_path_ = paths_.db_path;
    store::InitDbOptions options;
    options.paths = paths_;
    init_db(db_path_, options);
    secret_service_ = "test-" + new_hex_id();
}

void AdminSecretsTest::SetUp() {
    AdminSettingsTest::SetUp();
    // A trial write shows whether the service answers. Failure is an error when
    // MORAVEL_KEYRING_DIR is set, and otherwise skips the test.
    if (!platform::store_secret(secret_service_, "probe", "x")) {
        if (std::getenv("MORAVEL_KEYRING_DIR")) FAIL() << "the secret service does not answer";
        GTEST_SKIP() << "no secret service";
    }
    platform::delete_secret(secret_service_, "probe");
}

// GoogleTest also calls this after a skip or a failure, so entries left by a broken test are
// removed too.
void AdminSecretsTest::TearDown() {
    for (const auto& account : platform::secret_accounts(secret_service_)) platform::delete_secret(secret_service_, account);
}

std::vector<std::filesystem::path> AdminSettingsTest::files_containing(const std::string& needle) const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (!entry.is_regular_file()) continue;
        auto content = read_file(entry.path());
        if (content && content->find(needle) != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

}  // namespace moravel::test
