#pragma once
// Tech-pack import jobs on the server: each uploaded PDF waits in the shared
// folder as a queued job; a few reader threads per server process claim jobs
// from the database, read each file in a child process with a time and memory
// limit (each thread keeps its own child from file to file), and merge the
// record into its style.
#include <filesystem>
#include <memory>

namespace moravel::server {

struct ServerOptions;

struct TechPackJobOptions {
    int readers = 2;              // files this process reads at once; 0: it reads none
    int read_seconds = 120;       // a read taking longer is stopped
    int read_memory_mb = 1024;    // the reader's address space
    int lease_seconds = 60;       // a running job not renewed this long lost its process
    int poll_milliseconds = 1000; // how often idle readers look for jobs other processes queued
    // The program started with --read-tech-pack; empty: moravel-server beside this program.
    std::filesystem::path reader_program;
};

// The reader for a program at `self`: moravel-server beside it, else `self` when
// it is moravel-server; any other program started with --read-tech-pack would run
// itself again, each copy starting more, so it gets the bare name (looked up on
// PATH; a missing reader fails the job with its message).
std::filesystem::path reader_program_for(const std::filesystem::path& self);

// The folder below the shared folder where uploads wait for their job.
std::filesystem::path tech_pack_import_folder(const std::filesystem::path& shared_dir);

class TechPackJobRunner {
public:
    explicit TechPackJobRunner(const ServerOptions& options);
    ~TechPackJobRunner();
    TechPackJobRunner(const TechPackJobRunner&) = delete;
    TechPackJobRunner& operator=(const TechPackJobRunner&) = delete;

    // Creates the job table and starts the reader threads (once the store is ready).
    void start();
    void stop();
    // A job was queued: an idle reader looks at once.
    void wake();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The child process: `moravel-server --read-tech-pack MEMORY_MB [SERVER_PID]`
// reads one request line {"pdf", "previews"} after another on its input and
// answers each with one line on its output, {"record": ...} or {"error": text}
// ({"error_kind": "memory"} before it ends when memory ran out). It ends at
// the end of its input, or when the server process ends.
int run_tech_pack_reader_child(int argc, char** argv);

}  // namespace moravel::server
