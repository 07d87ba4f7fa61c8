#pragma once
// Route groups of moravel-server, each in its own unit.
#include "server/api.h"
#include "server/server.h"

#include <initializer_list>

namespace moravel::server {

void register_app_setting_routes(ApiRouter& router, const ServerOptions& options);
void register_shared_file_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options);
void register_folder_routes(ApiRouter& router, const ServerOptions& options);
void register_auth_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options);

// Refuses (403) a write of an app setting that the caller's rights do not cover.
void require_setting_right(const ApiRequest& request, const std::filesystem::path& db_path, const std::string& key);
// App setting holding the SMTP host an administrator saved last.
extern const char* const MAIL_HOST_SET_BY_ADMIN_KEY;

// Resolves a session token to its signed-in account (active and approved, the
// session neither ended nor expired).
std::optional<Record> resolve_session(const std::filesystem::path& db_path, const std::string& token);

}  // namespace moravel::server

namespace moravel::server {
// Refuses (403) an account whose permissions do not allow the action.
void require_action(const ApiRequest& request, const std::filesystem::path& db_path, std::string_view action_key);
// The same for a write that several commands of the client send: any one of the actions will do.
void require_action(const ApiRequest& request, const std::filesystem::path& db_path,
                    std::initializer_list<std::string_view> any_of);
void register_tech_pack_routes(ApiRouter& router, const ServerOptions& options);
void register_tech_pack_merge_routes(ApiRouter& router, const ServerOptions& options);
}  // namespace moravel::server

namespace moravel::server {
void register_record_routes(ApiRouter& router, const ServerOptions& options);
// Body helpers shared by the record routes.
Json items_json(const std::vector<Record>& rows);
const Json& body_list(const Json& body, const char* name);
const Json& body_object(const Json& body, const char* name);
// The named list, which a whole-list save must carry (400 when it is missing).
const Json& required_list(const Json& body, const char* name);
// A whole-list save that drops stored rows (by `key`) needs the kind's delete action.
void require_removal_right(const ApiRequest& request, const std::filesystem::path& db_path,
                           const std::vector<Record>& stored, const std::vector<Record>& incoming, const char* key,
                           std::string_view delete_action);
}  // namespace moravel::server

namespace moravel::server {
void register_order_routes(ApiRouter& router, const ServerOptions& options);
}  // namespace moravel::server
