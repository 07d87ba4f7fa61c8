#pragma once
// One long-lived tech-pack reader process (`moravel-server --read-tech-pack`)
// that a reader thread of the server hands one file at a time, over a socket
// pair, one JSON line each way. A read past its time limit, or cancelled,
// kills the process; the next read starts a new one.
#include "core/record.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace moravel::server {

class TechPackReaderProcess {
public:
    TechPackReaderProcess(std::filesystem::path program, int memory_mb);
    ~TechPackReaderProcess();  // the process ends with its holder
    TechPackReaderProcess(const TechPackReaderProcess&) = delete;
    TechPackReaderProcess& operator=(const TechPackReaderProcess&) = delete;

    enum class Outcome {
        Reply,       // `reply` holds the reader's answer
        NotStarted,  // `error` says why
        Stopped,     // the process ended (crashed, was killed) before it answered
        TimedOut,
        Cancelled,
    };
    struct Result {
        Outcome outcome = Outcome::Stopped;
        Json reply;
        std::string error;
    };

    // Reads `pdf`, writing its images into `previews`. Only a Reply leaves the process running.
    Result read(const std::filesystem::path& pdf, const std::filesystem::path& previews,
                std::chrono::milliseconds time_limit, const std::atomic<bool>& cancel);
    // Starts the process now (when none runs), so the next read does not wait for its start.
    void start();
    // Kills the process, if one runs, and reaps it.
    void end();
    pid_t pid() const { return pid_; }

private:
    bool spawn(std::string& error);
    bool still_running();

    std::filesystem::path program_;
    int memory_mb_;
    pid_t pid_ = -1;
    int channel_ = -1;
};

}  // namespace moravel::server
