/*
 * Prepares the SQLite file or PostgreSQL database a store test runs on. SetUp points the
 * environment variables at the chosen backend; with migrated_store_ set, the test starts from a
 * copy of a template, which is made on first need by running init_db and emptying the tables it
 * refills. A static value under a mutex saves repeated work inside a process, and a file lock
 * keeps processes from making the same template at once. TearDown restores the environment, then
 * drops the database.
 */
#include "support/store_fixture.h"

#include "core/ids.h"
#include "core/paths.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/migrations.h"
#include "store/schema.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace moravel::test {

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    // This becomes the end of the generated test name, where GoogleTest accepts only letters,
    // digits and underscores.
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

namespace {
// Each command gets a connection of its own and runs outside a transaction block, as CREATE
// DATABASE and DROP DATABASE require. Only a command without a result set counts as success: a
// SELECT runs but still throws.
void admin_exec(const std::string& server_url, const std::string& sql) {
    PGconn* conn = PQconnectdb(server_url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("PostgreSQL test server unreachable: " + message);
    }
    PGresult* res = PQexec(conn, sql.c_str());
    bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    // Copied before PQclear, which frees the text it points to.
    std::string message = PQresultErrorMessage(res);
    PQclear(res);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(message);
}

// Replaces the database name of a postgresql:// URL.
std::string with_database(const std::string& url, const std::string& name) {
    // The search for the path's slash starts after "://" so that it does not stop inside it. With
    // h/a?x=1 after the scheme and b as the name, base ends at h, rest is ?x=1 and the result ends
    // in h/b?x=1.
    std::size_t scheme = url.find("://");
    std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::size_t query = url.find('?');
    std::string base = slash == std::string::npos ? url.substr(0, query) : url.substr(0, slash);
    std::string rest = query == std::string::npos ? "" : url.substr(query);
    return base + "/" + name + rest;
}
}  // namespace

PostgresDatabase::PostgresDatabase(const std::string& server_url, const std::string& template_name)
    : server_url_(server_url) {
    name_ = "moravel_t_" + new_hex_id().substr(0, 16);
    admin_exec(server_url_, "CREATE DATABASE " + name_ + " TEMPLATE " + template_name + " ENCODING 'UTF8'");
    url_ = with_database(server_url_, name_);
}

PostgresDatabase::~PostgresDatabase() {
    try {
        // FORCE ends sessions still open on the database, which would otherwise block the drop. A
        // failure is swallowed because a destructor must not throw.
        admin_exec(server_url_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
    }
}

namespace {

// Identifies the build of the code that makes the template (the store library
// and this one): a rebuilt library makes a new template.
std::string template_key(const std::string& extra) {
    std::string text = extra;
    // dladdr finds the binary or shared library each function was loaded from; its path, size and
    // modification time change the key when either is rebuilt.
    for (void* symbol : {reinterpret_cast<void*>(&store::init_db), reinterpret_cast<void*>(&migrated_sqlite_template)}) {
        Dl_info info{};
        struct stat st {};
        if (dladdr(symbol, &info) && info.dli_fname && ::stat(info.dli_fname, &st) == 0)
            text += std::string("|") + info.dli_fname + "|" + std::to_string(st.st_size) + "|" +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    // Sixteen digits and the closing null. Zero padding keeps the length fixed: a hash of 255
    // gives 00000000000000ff.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(text));
    return hex;
}

std::filesystem::path template_folder() {
    auto folder = std::filesystem::temp_directory_path() / "moravel-store-templates";
    std::filesystem::create_directories(folder);
    return folder;
}

// Holds an exclusive lock on a file for the life of the object: the test
// processes of one run make each template once between them.
class FileLock {
public:
    // Waits until any other holder has closed its descriptor. O_CLOEXEC keeps the descriptor out
    // of programs started meanwhile, which would otherwise hold the lock on after the close in the
    // destructor. The lock file itself stays on disk.
    explicit FileLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("Cannot lock " + path.string());
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Runs init_db over an empty store as a server's first start would, with no
// initial accounts configured and no older settings files, then empties the
// tables that init_db fills at every run; the rows the migrations wrote stay,
// as no later run writes them again.
void migrate_and_empty(const std::filesystem::path& db_path, const std::filesystem::path& work) {
    ScopedEnv no_admin("ORLAN_ERP_ADMIN_EMAIL", nullptr), no_moderator("ORLAN_ERP_MODERATOR_EMAIL", nullptr),
        no_user("ORLAN_ERP_USER_EMAIL", nullptr);
    store::InitDbOptions options;
    options.paths = make_runtime_paths(work / "program", work / "root");
    store::init_db(db_path, options);
    store::with_transaction(db_path, [](store::Connection& conn) {
        static const char* const SEEDED = "app_settings, users, permission_role_defaults, permission_user_overrides";
        if (conn.is_postgres()) {
            // Naming the tables in one statement lets PostgreSQL truncate them even if they refer
            // to one another; RESTART IDENTITY sets their id counters back.
            conn.execute(std::string("TRUNCATE ") + SEEDED + " RESTART IDENTITY");
            return;
        }
        for (const char* table : {"app_settings", "users", "permission_role_defaults", "permission_user_overrides"}) {
            conn.execute(std::string("DELETE FROM ") + table);
            // SQLite creates sqlite_sequence only once a table uses AUTOINCREMENT. Deleting the
            // table's row there makes its ids start from the beginning again.
            if (conn.table_exists("sqlite_sequence"))
                conn.execute("DELETE FROM sqlite_sequence WHERE name = ?", {std::string(table)});
        }
    });
}

}  // namespace

std::filesystem::path migrated_sqlite_template() {
    static std::mutex mutex;
    static std::filesystem::path made;
    std::lock_guard guard(mutex);
    if (!made.empty()) return made;
    const std::string key = template_key("sqlite");
    const auto folder = template_folder();
    const auto path = folder / (key + ".sqlite3");
    FileLock lock(folder / (key + ".lock"));
    // Checked under the lock, so a process that waited finds the template the holder made. The
    // final name appears only through the rename below, so a file found here is complete.
    if (!std::filesystem::exists(path)) {
        TempDir work;
        const auto source = work.path() / "data" / "moravel.sqlite3";
        {
            ScopedEnv no_url("ORLAN_ERP_DATABASE_URL", nullptr), no_other_url("DATABASE_URL", nullptr);
            migrate_and_empty(source, work.path());
        }
        // A copy of the committed content, WAL included, through a connection
        // of its own (the store keeps its connections to the source open).
        const auto part = folder / (key + ".part");
        // An interrupted run may have left a partial file, and VACUUM INTO refuses a target that
        // already has content.
        std::filesystem::remove(part);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        std::string sql = "VACUUM INTO '" + part.string() + "'";
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        // The message belongs to the connection, so it is copied before the close.
        std::string message = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        if (rc != SQLITE_OK) throw std::runtime_error("Cannot copy the migrated store: " + message);
        std::filesystem::rename(part, path);
    }
    made = path;
    return made;
}

std::string migrated_postgres_template(const std::string& server_url) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    std::lock_guard guard(mutex);
    if (auto it = made.find(server_url); it != made.end()) return it->second;
    const std::string key = template_key("postgres|" + server_url);
    // Lower case throughout, so the name PostgreSQL stores from the unquoted RENAME below equals
    // the text looked up in pg_database.
    const std::string name = "moravel_tpl_" + key;
    FileLock lock(template_folder() / (key + ".lock"));
    PGconn* conn = PQconnectdb(server_url.c_str());
    bool exists = false;
    // A failed connection leaves exists false; the first admin_exec below then tries again and
    // throws with the server's message.
    if (PQstatus(conn) == CONNECTION_OK) {
        const char* values[] = {name.c_str()};
        PGresult* res = PQexecParams(conn, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, values,
                                     nullptr, nullptr, 0);
        exists = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
        PQclear(res);
    }
    PQfinish(conn);
    if (!exists) {
        // The migration runs under a random name and the database is renamed only once finished,
        // so a run that dies midway leaves nothing under the template's name.
        const std::string work_name = "moravel_tpw_" + new_hex_id().substr(0, 16);
        admin_exec(server_url, "CREATE DATABASE " + work_name + " TEMPLATE template0 ENCODING 'UTF8'");
        {
            TempDir work;
            ScopedEnv url("ORLAN_ERP_DATABASE_URL", with_database(server_url, work_name).c_str());
            migrate_and_empty(work.path() / "data" / "moravel.sqlite3", work.path());
        }
        // The store keeps its idle connections: end them, so that the template
        // is free to be renamed and copied.
        for (int attempt = 0;; ++attempt) {
            try {
                // Sent over a connection to the server URL's own database, not the work database,
                // which could not be renamed while this session was in it.
                admin_exec(server_url, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                           work_name + "' AND pid <> pg_backend_pid()");
            } catch (const std::exception&) {
                // The query answers rows; admin_exec wants none.
            }
            try {
                admin_exec(server_url, "ALTER DATABASE " + work_name + " RENAME TO " + name);
                break;
            } catch (const std::exception&) {
                // Ended sessions take a moment to go, so the rename is retried: attempts 0 to 100
                // make 101 tries with 100 pauses of 20 ms, about two seconds of waiting, before
                // the last error is passed on.
                if (attempt == 100) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // A single session in the template would make later copies fail, so new ones are refused.
        admin_exec(server_url, "ALTER DATABASE " + name + " WITH ALLOW_CONNECTIONS false");
    }
    made[server_url] = name;
    return name;
}

void StoreTest::SetUp() {
    db_path_ = dir_.path() / "data" / "moravel.sqlite3";
    env_secondary_ = std::make_unique<ScopedEnv>("DATABASE_URL", nullptr);
    if (GetParam() == Backend::Sqlite) {
        env_primary_ = std::make_unique<ScopedEnv>("ORLAN_ERP_DATABASE_URL", nullptr);
        if (migrated_store_) {
            std::filesystem::create_directories(db_path_.parent_path());
            // The test writes to its own copy; the shared template stays as it was made.
            std::filesystem::copy_file(migrated_sqlite_template(), db_path_);
        }
        return;
    }
    const char* server = std::getenv("MORAVEL_TEST_PG_URL");
    if (!server || !*server) {
        // FAIL and GTEST_SKIP both return from SetUp here. GoogleTest still calls TearDown, where
        // resetting the empty pointers does nothing.
        if (std::getenv("MORAVEL_REQUIRE_PG")) FAIL() << "MORAVEL_TEST_PG_URL is not set but PostgreSQL is required";
        GTEST_SKIP() << "MORAVEL_TEST_PG_URL is not set";
    }
    pg_ = migrated_store_ ? std::make_unique<PostgresDatabase>(server, migrated_postgres_template(server))
                          : std::make_unique<PostgresDatabase>(server);
    env_primary_ = std::make_unique<ScopedEnv>("ORLAN_ERP_DATABASE_URL", pg_->url().c_str());
}

void StoreTest::TearDown() {
    // The variables go back first, so that they no longer name the database when it is dropped.
    env_primary_.reset();
    env_secondary_.reset();
    pg_.reset();
}

}  // namespace moravel::test
