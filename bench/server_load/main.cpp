// Many desktop clients against one moravel-server: each signs in with its own
// account, writes app settings and tech-pack records, then reads every setting
// back; once the timed run is over, every answer is checked and every record
// read back. The same clients send the same requests, in the same run, to a bare
// cpp-httplib server that does only the database work the answers need (one
// durable insert per write, at the same sync level, one indexed read per read) over the server's own connection
// model (a thread per connection, the same keep-alive and socket options); the
// ratio of the two request rates shows what the server's own work costs. Both databases: SQLite in a
// temporary folder, and PostgreSQL (fsync on) when one is given.
//
// The client holds one session token per process (as the desktop program
// does), so every client is a process of its own, forked before any thread
// starts and driven over pipes.
//
// SQLite in a temporary folder by default; PostgreSQL when ORLAN_ERP_DATABASE_URL
// is set (used as it is) or MORAVEL_TEST_PG_URL is set (a throwaway database
// on that server).
#include "core/heap_reuse.h"
#include "core/ids.h"
#include "bench_server.h"
#include "core/paths.h"
#include "core/text.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "server/connection_threads.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/tech_packs.h"
#include "throwaway_postgres.h"

#include <httplib.h>
#include <libpq-fe.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

constexpr const char* PASSWORD = "bench-pass-123";

struct Counts {
    long ok = 0, failed = 0, status_5xx = 0, mismatched = 0;
    std::string first_failure;
    void failure(const std::string& text) {
        ++failed;
        if (starts_with_ci(text, "HTTP 5")) ++status_5xx;
        if (first_failure.empty()) first_failure = text;
    }
};

std::string email_of(int client) { return "bench" + std::to_string(client) + "@load.test"; }
std::string setting_key(int client, int i) { return "bench_c" + std::to_string(client) + "_" + std::to_string(i); }
std::string style_of(int client, int i) { return "BENCHC" + std::to_string(client) + "N" + std::to_string(i); }

Json setting_value(int client, int i) {
    return {{"client", client}, {"i", i}, {"note", "value " + std::to_string(client) + "/" + std::to_string(i)},
            {"list", {i, i * 2, "x"}}};
}

Record record_of(int client, int i) {
    return {{"style_code", style_of(client, i)},
            {"client", client},
            {"i", i},
            {"header", {{"season", "SS26"}, {"buyer", "Load test"}, {"note", std::string(120, 'n')}}},
            {"sizes", {"S", "M", "L", "XL"}}};
}

bool same(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

// ---------------------------------------------------------------- client process

std::string counts_line(const Counts& c) {
    std::string first = replace_all(replace_all(c.first_failure, "\n", " "), "\r", " ");
    return "done " + std::to_string(c.ok) + " " + std::to_string(c.failed) + " " + std::to_string(c.status_5xx) + " " +
           std::to_string(c.mismatched) + " " + first + "\n";
}

template <class Fn>
void attempt(Counts& counts, Fn&& fn) {
    try {
        if (fn()) ++counts.ok;
        else ++counts.mismatched;
    } catch (const std::exception& e) {
        counts.failure(e.what());
    }
}

// What the server answered, compared once the timed run is over: the
// comparison is the bench's own work, which the floor's run has none of.
struct Answers {
    std::vector<Json> saved_settings;
    std::vector<std::string> saved_styles;
    std::vector<std::optional<Json>> read_settings;
};

Counts run_requests(const Record& settings, int client, int writes, Answers& answers) {
    Counts counts;
    answers = {};
    for (int i = 0; i < writes; ++i) {
        attempt(counts, [&] {
            answers.saved_settings.push_back(net::save_app_setting(settings, setting_key(client, i), setting_value(client, i)));
            return true;
        });
        attempt(counts, [&] {
            answers.saved_styles.push_back(record_text(net::save_tech_pack_record(settings, record_of(client, i)), "style_code"));
            return true;
        });
    }
    for (int i = 0; i < writes; ++i) {
        attempt(counts, [&] {
            answers.read_settings.push_back(net::fetch_app_setting(settings, setting_key(client, i)));
            return true;
        });
    }
    return counts;
}

// The answers of the run, each against what was sent: a lost or changed one counts.
Counts verify_answers(const Answers& answers, int client, int writes) {
    Counts counts;
    for (int i = 0; i < writes; ++i) {
        const bool saved = i < static_cast<int>(answers.saved_settings.size()) &&
                           same(answers.saved_settings[i], setting_value(client, i));
        const bool styled = i < static_cast<int>(answers.saved_styles.size()) && answers.saved_styles[i] == style_of(client, i);
        const bool read = i < static_cast<int>(answers.read_settings.size()) && answers.read_settings[i] &&
                          same(*answers.read_settings[i], setting_value(client, i));
        for (bool good : {saved, styled, read}) good ? ++counts.ok : ++counts.mismatched;
    }
    return counts;
}

// Every record of this client, read back through the list the desktop loads.
Counts verify_records(const Record& settings, int client, int writes) {
    Counts counts;
    try {
        std::map<std::string, Record> mine;
        for (auto& row : net::fetch_tech_pack_records(settings))
            if (row.value("client", -1) == client) mine[record_text(row, "style_code")] = row;
        for (int i = 0; i < writes; ++i) {
            auto it = mine.find(style_of(client, i));
            Record expected = record_of(client, i);
            bool good = it != mine.end();
            for (const char* key : {"client", "i", "header", "sizes"})
                good = good && same(it->second.value(key, Json()), expected[key]);
            if (good) ++counts.ok;
            else ++counts.mismatched;
        }
    } catch (const std::exception& e) {
        counts.failure(e.what());
        counts.mismatched += writes;
    }
    return counts;
}

// Commands, one a line: "prepare echo PORT", "prepare server PORT", "run", "verify" (the run's answers,
// then every record read back), "quit".
[[noreturn]] void client_main(int client, int writes, FILE* in, FILE* out) {
    Record settings;
    Answers answers;
    bool server_mode = false;
    char line[512];
    while (std::fgets(line, sizeof line, in)) {
        std::vector<std::string> words = split(trim(line), ' ');
        std::string reply;
        if (words.size() == 3 && words[0] == "prepare") {
            server_mode = words[1] == "server";
            settings = Record{{"api_base_url", "http://127.0.0.1:" + words[2]},
                              {"request_timeout_seconds", 60},
                              {"device_id", "bench-device-" + std::to_string(client)},
                              {"device_name", "Bench " + std::to_string(client)}};
            net::clear_session_token();
            reply = "ready\n";
            if (server_mode) {
                // All clients sign in at once: the server hashes a few passwords
                // at a time and asks the rest (429) to try again.
                for (int attempt = 0; attempt < 100; ++attempt) {
                    try {
                        auto user = net::authenticate_user(settings, email_of(client), PASSWORD);
                        if (!user) reply = "fail sign-in refused\n";
                        else net::set_session_token(record_text(*user, "session_token"));
                    } catch (const std::exception& e) {
                        reply = std::string("fail ") + e.what() + "\n";
                        if (starts_with_ci(e.what(), "HTTP 429") && attempt < 99) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            reply = "ready\n";
                            continue;
                        }
                    }
                    break;
                }
            }
        } else if (words.size() == 1 && words[0] == "run") {
            reply = counts_line(run_requests(settings, client, writes, answers));
        } else if (words.size() == 1 && words[0] == "verify") {
            Counts counts = verify_answers(answers, client, writes);
            Counts records = verify_records(settings, client, writes);
            counts.ok += records.ok;
            counts.mismatched += records.mismatched;
            counts.failed += records.failed;
            counts.status_5xx += records.status_5xx;
            if (counts.first_failure.empty()) counts.first_failure = records.first_failure;
            reply = counts_line(counts);
        } else {
            break;
        }
        std::fputs(reply.c_str(), out);
        std::fflush(out);
    }
    std::fflush(out);
    _exit(0);
}

// ---------------------------------------------------------------- driver

struct Worker {
    pid_t pid = 0;
    FILE* to = nullptr;
    FILE* from = nullptr;
};

std::vector<Worker> fork_clients(int clients, int writes) {
    std::vector<Worker> workers;
    for (int c = 0; c < clients; ++c) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            std::exit(2);
        }
        if (pid == 0) {
            for (auto& w : workers) {  // the other clients' pipes are not this one's
                std::fclose(w.to);
                std::fclose(w.from);
            }
            close(down[1]);
            close(up[0]);
            client_main(c, writes, fdopen(down[0], "r"), fdopen(up[1], "w"));
        }
        close(down[0]);
        close(up[1]);
        workers.push_back({pid, fdopen(down[1], "w"), fdopen(up[0], "r")});
    }
    return workers;
}

void broadcast(std::vector<Worker>& workers, const std::string& command) {
    for (auto& w : workers) {
        std::fputs((command + "\n").c_str(), w.to);
        std::fflush(w.to);
    }
}

std::vector<std::string> collect(std::vector<Worker>& workers) {
    std::vector<std::string> lines;
    char line[4096];
    for (auto& w : workers) lines.push_back(std::fgets(line, sizeof line, w.from) ? trim(line) : "fail no answer");
    return lines;
}

Counts sum_counts(const std::vector<std::string>& lines) {
    Counts total;
    for (const auto& line : lines) {
        auto words = split(line, ' ');
        if (words.size() < 5 || words[0] != "done") {
            total.failure(line);
            continue;
        }
        total.ok += std::stol(words[1]);
        total.failed += std::stol(words[2]);
        total.status_5xx += std::stol(words[3]);
        total.mismatched += std::stol(words[4]);
        if (total.first_failure.empty() && words.size() > 5) total.first_failure = line.substr(line.find(words[5]));
    }
    return total;
}

bool prepare(std::vector<Worker>& workers, const std::string& mode, int port) {
    broadcast(workers, "prepare " + mode + " " + std::to_string(port));
    bool ready = true;
    for (const auto& line : collect(workers)) {
        if (line != "ready") {
            std::fprintf(stderr, "client not ready: %s\n", line.c_str());
            ready = false;
        }
    }
    return ready;
}

// Processor time of this process (the server, not its clients), in seconds,
// and the times its threads waited for something (a socket, a lock, the database).
struct OwnUsage {
    double cpu = 0;
    long waits = 0;
};
OwnUsage own_usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

// Requests per second of one "run" over every client, and what they counted.
std::pair<double, Counts> timed_run(std::vector<Worker>& workers, long requests) {
    const OwnUsage before = own_usage();
    auto start = std::chrono::steady_clock::now();
    broadcast(workers, "run");
    Counts counts = sum_counts(collect(workers));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const OwnUsage after = own_usage();
    const double cpu = after.cpu - before.cpu;
    std::printf("  %ld requests in %.2f s, the serving side's processor time %.2f s (%.0f us a request), %.1f waits "
                "of its threads a request\n",
                requests, seconds, cpu, cpu * 1e6 / static_cast<double>(requests),
                static_cast<double>(after.waits - before.waits) / static_cast<double>(requests));
    return {requests / seconds, counts};
}

void print_counts(const char* what, const Counts& c) {
    std::printf("  %s: %ld good, %ld failed (%ld with status 5xx), %ld lost or different\n", what, c.ok, c.failed,
                c.status_5xx, c.mismatched);
    if (!c.first_failure.empty()) std::printf("  first failure: %s\n", c.first_failure.c_str());
}

// The floor: every POST commits one row (its body, under the setting key it
// names) and answers it back; a GET answers the stored body of its key with one
// indexed read, the least a server that answers from its database can do.
// SQLite in WAL mode at the store's sync level, or one PostgreSQL connection
// per thread.
class FloorServer {
    struct Http : httplib::Server {
        void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
    };

public:
    FloorServer(const fs::path& sqlite_file, const std::string& pg_url) : sqlite_file_(sqlite_file), pg_url_(pg_url) {
        if (pg_url_.empty()) {
            sqlite3* db = open_sqlite();
            sqlite3_exec(db,
                         "DROP TABLE IF EXISTS floor; CREATE TABLE floor (id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, body TEXT);"
                         "CREATE INDEX IF NOT EXISTS floor_key ON floor (key)",
                         nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else {
            PGconn* conn = PQconnectdb(pg_url_.c_str());
            PQclear(PQexec(conn, "DROP TABLE IF EXISTS floor; CREATE TABLE floor (id BIGSERIAL PRIMARY KEY, key TEXT, body TEXT)"));
            PQclear(PQexec(conn, "CREATE INDEX IF NOT EXISTS floor_key ON floor (key)"));
            PQfinish(conn);
        }
        // The server's connection model: a thread per connection up to its ceiling,
        // kept connections as long, no delayed small writes.
        const auto connections = static_cast<std::size_t>(server::ServerOptions().max_connections);
        server_.new_task_queue = [connections] { return new server::ConnectionThreads(connections); };
        server_.set_keep_alive_max_count(100);
        server_.set_read_timeout(30, 0);
        server_.set_tcp_nodelay(true);
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            if (!commit(req.body)) res.status = 500;
            res.set_content(req.body, "application/json");
        });
        // The setting as stored: its body is the answer the server gives.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<std::string> body = read(req.get_param_value("key"));
            if (!body) {
                res.status = 404;
                return;
            }
            res.set_content(*body, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        server_.widen_backlog();
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FloorServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    sqlite3* open_sqlite() const {
        sqlite3* db = nullptr;
        sqlite3_open(sqlite_file_.c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        return db;
    }

    // The setting key a body names, found without parsing it; "" for a record.
    static std::string key_of(const std::string& body) {
        static const std::string mark = "{\"key\":\"";
        if (body.compare(0, mark.size(), mark) != 0) return {};
        const std::size_t end = body.find('"', mark.size());
        return end == std::string::npos ? std::string() : body.substr(mark.size(), end - mark.size());
    }

    sqlite3* thread_sqlite() const {
        thread_local std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(open_sqlite(), sqlite3_close);
        return db.get();
    }
    PGconn* thread_postgres() const {
        thread_local std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(pg_url_.c_str()), PQfinish);
        return conn.get();
    }

    bool commit(const std::string& body) {
        const std::string key = key_of(body);
        if (pg_url_.empty()) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(thread_sqlite(), "INSERT INTO floor (key, body) VALUES (?, ?)", -1, &stmt, nullptr);
            sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
            int rc = sqlite3_step(stmt);
            sqlite3_finalize(stmt);
            return rc == SQLITE_DONE;
        }
        const char* values[] = {key.c_str(), body.c_str()};
        PGresult* result = PQexecParams(thread_postgres(), "INSERT INTO floor (key, body) VALUES ($1, $2)", 2, nullptr,
                                        values, nullptr, nullptr, 0);
        bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        return ok;
    }

    std::optional<std::string> read(const std::string& key) {
        std::optional<std::string> body;
        if (pg_url_.empty()) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(thread_sqlite(), "SELECT body FROM floor WHERE key = ?", -1, &stmt, nullptr);
            sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                body.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
            sqlite3_finalize(stmt);
            return body;
        }
        const char* values[] = {key.c_str()};
        PGresult* result = PQexecParams(thread_postgres(), "SELECT body FROM floor WHERE key = $1", 1, nullptr, values,
                                        nullptr, nullptr, 0);
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
            body.emplace(PQgetvalue(result, 0, 0), static_cast<std::size_t>(PQgetlength(result, 0, 0)));
        PQclear(result);
        return body;
    }

    fs::path sqlite_file_;
    std::string pg_url_;
    Http server_;
    std::thread thread_;
    int port_ = 0;
};

std::string postgres_setting(const std::string& url, const char* name) {
    PGconn* conn = PQconnectdb(url.c_str());
    std::string value = "?";
    PGresult* result = PQexec(conn, (std::string("SHOW ") + name).c_str());
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) value = PQgetvalue(result, 0, 0);
    PQclear(result);
    PQfinish(conn);
    return value;
}

// Administrators: the bench's setting keys are in no module's rights table,
// which leaves them to the administrator alone.
void seed_accounts(const fs::path& db, int clients) {
    std::string hash = store::hash_password(PASSWORD);
    store::with_transaction(db, [&](store::Connection& conn) {
        for (int c = 0; c < clients; ++c)
            conn.execute("INSERT INTO users (email, password_hash, display_name, role, is_active, approval_status) "
                         "VALUES (?, ?, ?, ?, 1, ?)",
                         {email_of(c), hash, "Bench " + std::to_string(c), "admin", "approved"});
    });
}

int parse_count(int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a number\n", argv[i]);
        std::exit(2);
    }
    int value = std::atoi(argv[++i]);
    if (value < 1) {
        std::fprintf(stderr, "%s must be at least 1\n", argv[i - 1]);
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 50, writes = 200;
    std::string only;  // one backend of the two, for a profile of it
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--clients") clients = parse_count(argc, argv, i);
        else if (arg == "--writes") writes = parse_count(argc, argv, i);
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "Usage: bench_server_load [--clients N] [--writes N] [--only sqlite|postgresql]\n");
            return 2;
        }
    }
    // The heap as moravel-server and the desktop program set theirs, before any thread.
    keep_freed_heap_for_reuse();
    // Clients first, while this process has no thread yet.
    std::fflush(nullptr);
    std::vector<Worker> workers = fork_clients(clients, writes);

    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    std::string pg_url = bench::bench_postgres_url(pg);
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_load_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    const long requests = static_cast<long>(clients) * writes * 3;
    std::printf("server_load: %d clients, %d app settings and %d tech-pack records each, then every setting read "
                "back\n",
                clients, writes, writes);

    bool good = true;
    std::vector<std::pair<std::string, double>> ratios;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        if (!only.empty() && backend != only) continue;
        bench::use_bench_backend(backend, pg_url);
        fs::path run_dir = dir / backend;
        fs::create_directories(run_dir);
        std::printf("\n%s", backend.c_str());
        if (backend == "postgresql") {
            std::string fsync = postgres_setting(pg_url, "fsync");
            std::printf(" (fsync %s, synchronous_commit %s)%s", fsync.c_str(),
                        postgres_setting(pg_url, "synchronous_commit").c_str(),
                        fsync == "on" ? "" : ": NOT DURABLE, the ratio means little");
        }
        std::printf("\n");

        double floor_rps = 0;
        {
            FloorServer floor(run_dir / "floor.sqlite3", backend == "postgresql" ? pg_url : std::string());
            if (!prepare(workers, "echo", floor.port())) return 1;
            std::printf("bare server with one durable commit per write:\n");
            auto [rps, counts] = timed_run(workers, requests);
            print_counts("requests", counts);
            floor_rps = rps;
            // A floor that refused work would be no floor.
            good = good && counts.failed == 0 && counts.mismatched == 0;
        }

        double server_rps = 0;
        {
            server::ServerOptions options = bench::bench_server_options(run_dir, run_dir / "data" / "moravel.sqlite3");
            options.max_connections_per_peer = 0;  // every client is on loopback
            server::MoravelServer server(options);
            int port = server.start_background();
            seed_accounts(options.db_path, clients);
            if (!prepare(workers, "server", port)) return 1;
            std::printf("moravel-server:\n");
            auto [rps, counts] = timed_run(workers, requests);
            server_rps = rps;
            print_counts("requests", counts);
            broadcast(workers, "verify");
            Counts records = sum_counts(collect(workers));
            print_counts("answers checked and records read back", records);

            // The store itself holds exactly what was written.
            auto stored = store::list_tech_pack_records(options.db_path);
            long bench_records = 0;
            for (const auto& row : stored)
                if (starts_with_ci(record_text(row, "style_code"), "BENCHC")) ++bench_records;
            std::printf("  stored tech-pack records: %ld of %ld\n", bench_records, static_cast<long>(clients) * writes);
            good = good && counts.failed == 0 && counts.mismatched == 0 && records.failed == 0 &&
                   records.mismatched == 0 && records.ok == static_cast<long>(clients) * writes * 4 &&
                   bench_records == static_cast<long>(clients) * writes;
            server.stop();
        }
        std::printf("requests per second: moravel-server %.0f, durable-commit floor %.0f\n", server_rps, floor_rps);
        ratios.emplace_back(backend, server_rps / floor_rps);
        good = good && server_rps >= 0.8 * floor_rps;
    }
    broadcast(workers, "quit");
    for (auto& w : workers) {
        std::fclose(w.to);
        std::fclose(w.from);
        waitpid(w.pid, nullptr, 0);
    }

    std::printf("\n");
    for (const auto& [backend, ratio] : ratios) std::printf("ratio %s: %.2f (target 0.80)\n", backend.c_str(), ratio);
    std::printf("%s\n", good ? "no write lost, changed or refused; every ratio meets its target"
                             : "FAILED: a write lost, changed or refused, or a ratio under its target");
    if (!std::getenv("MORAVEL_BENCH_KEEP")) fs::remove_all(dir);
    return good ? 0 : 1;
}
