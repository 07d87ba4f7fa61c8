#pragma once
// The options of a bench's own moravel-server: a free port, quiet, and every
// folder inside the run's folder.
#include "core/paths.h"
#include "server/server.h"

#include <filesystem>

namespace moravel::bench {

inline server::ServerOptions bench_server_options(const std::filesystem::path& dir,
                                                  const std::filesystem::path& db_path) {
    server::ServerOptions options;
    options.port = 0;
    options.db_path = db_path;
    options.shared_dir = dir / "shared";
    options.folders_root = dir / "root";
    options.log_requests = false;
    options.paths = make_runtime_paths(dir / "program", dir / "root");
    return options;
}

}  // namespace moravel::bench
