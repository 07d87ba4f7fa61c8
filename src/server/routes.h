#pragma once
// Route groups of moravel-server, each in its own unit.
#include "server/api.h"
#include "server/server.h"

namespace moravel::server {

void register_app_setting_routes(ApiRouter& router, const ServerOptions& options);
void register_shared_file_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options);
void register_folder_routes(ApiRouter& router, const ServerOptions& options);

// Resolves a session token to its signed-in account (active and approved, the
// session neither ended nor expired).
std::optional<Record> resolve_session(const std::filesystem::path& db_path, const std::string& token);

}  // namespace moravel::server
