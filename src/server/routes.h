#pragma once
// Route groups of moravel-server, each in its own unit.
#include "server/api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <initializer_list>

namespace moravel::server {

void register_app_setting_routes(ApiRouter& router, const ServerOptions& options);
void register_shared_file_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options);
void register_folder_routes(ApiRouter& router, const ServerOptions& options);
void register_auth_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options);

// The chunked upload shared by the shared-file and tech-pack import routes.
// A chunk request holds one chunk and the form fields around it.
inline constexpr std::size_t UPLOAD_CHUNK_REQUEST_BYTES = 131072 + 16 * 1024;
struct UploadMeta {
    std::string bucket;
    std::string filename;
    int total_chunks = 0;
    std::string owner;               // the uploading account
    std::uintmax_t reserved = 0;     // bytes held of the owner's quota while it is under way
    // The hold is a row of the database that lapses an hour after the last
    // chunk (false: an upload begun before, held until the daily clean-up).
    bool lapses = false;
};
// Checks one chunk (id, name, counts, size: 400 or 413; quota and free space:
// 507) and keeps it in `uploads`.
void receive_upload_chunk(ApiRequest& request, httplib::Response& res, const std::filesystem::path& uploads,
                          const std::string& bucket, const ServerOptions& options);
// The caller's upload; 400 for a malformed id, 404 when there is no such upload of theirs.
UploadMeta read_upload_meta(const ApiRequest& request, const std::filesystem::path& uploads,
                            const std::string& upload_id);
// Moves the joined chunks to `target` (a temporary file renamed over it) and
// drops the rest of the upload; returns the size. A file that `stays` counts
// to its owner's quota.
std::uintmax_t join_upload(const std::filesystem::path& uploads, const std::string& upload_id, const UploadMeta& meta,
                           const std::filesystem::path& target, const ServerOptions& options, bool stays);
// Drops the caller's unfinished upload of `bucket` (any bucket when empty) and
// gives back the quota it held (404 when there is none).
void abort_upload(const ApiRequest& request, const std::filesystem::path& uploads, const std::string& upload_id,
                  const std::string& bucket, const ServerOptions& options);
// "/shared/{bucket}/{name}" with the name percent-encoded, and its full address on this server.
std::string shared_file_path(const std::string& bucket, const std::string& stored_name);
std::string shared_file_address(const ServerOptions& options, const std::string& path);

// Refuses (403) a write of an app setting that the caller's rights do not cover.
void require_setting_right(const ApiRequest& request, const std::filesystem::path& db_path, const std::string& key);
// App setting holding the SMTP host an administrator saved last.
extern const char* const MAIL_HOST_SET_BY_ADMIN_KEY;
// Keys of one per-item family (a prefix key such as "bom_item_consumption:")
// that one account may make: far above any factory's items of one kind.
inline constexpr std::int64_t MAX_PER_ITEM_SETTING_KEYS = 100000;
// The server's count of the family's keys the account has made.
std::string per_item_setting_count_key(std::string_view family, const std::string& email);
// A setting's body beyond its value: the key and the JSON around them.
inline constexpr std::size_t SETTING_BODY_ENVELOPE_BYTES = 64u * 1024u;

// Resolves a session token to its signed-in account (active and approved, the
// session neither ended nor expired).
std::optional<Record> resolve_session(const std::filesystem::path& db_path, const std::string& token);
// The same with the account's own permission rows, in one statement.
std::optional<SignedInAccount> resolve_signed_in_account(const std::filesystem::path& db_path,
                                                         const std::string& token);
// A session this process resolved before (not expired since), as it read
// then, with the statement that checks it is unchanged; nothing when it must
// be resolved.
std::optional<RecalledSession> recall_signed_in_account(const std::filesystem::path& db_path,
                                                        const std::string& token);
void forget_recalled_session(const std::filesystem::path& db_path, const std::string& token);
// As resolve_signed_in_account, its statement sent now and its answer taken
// when the returned call is made (once).
std::function<std::optional<SignedInAccount>()> resolve_signed_in_account_ahead(const std::filesystem::path& db_path,
                                                                                const std::string& token);

}  // namespace moravel::server

namespace moravel::server {
// Refuses (403) an account whose permissions do not allow the action.
void require_action(const ApiRequest& request, const std::filesystem::path& db_path, std::string_view action_key);
// The same for a write that several commands of the client send: any one of the actions will do.
void require_action(const ApiRequest& request, const std::filesystem::path& db_path,
                    std::initializer_list<std::string_view> any_of);
// Whether the account may take any one of the actions.
bool allows_action(const ApiRequest& request, const std::filesystem::path& db_path,
                   std::initializer_list<std::string_view> any_of);
// Whether the account may set prices and consumption on costing-form lines (the syncs of a save).
bool allows_costing_line_fields(const ApiRequest& request, const std::filesystem::path& db_path);
void register_tech_pack_routes(ApiRouter& router, const ServerOptions& options);
void register_tech_pack_merge_routes(ApiRouter& router, const ServerOptions& options);
// Audit rows and latest editors.
void register_history_routes(ApiRouter& router, const ServerOptions& options);
}  // namespace moravel::server

namespace moravel::server {
void register_record_routes(ApiRouter& router, const ServerOptions& options);
void register_bom_routes(ApiRouter& router, const ServerOptions& options);
void register_bom_item_list_routes(ApiRouter& router, const ServerOptions& options);
void register_hr_routes(ApiRouter& router, const ServerOptions& options);
// Quality inspections and the defect library.
void register_qa_routes(ApiRouter& router, const ServerOptions& options);
// Production order overlays and the factory list.
void register_production_routes(ApiRouter& router, const ServerOptions& options);
// Material documents, their sums and the automatic orders of shared materials.
void register_material_routes(ApiRouter& router, const ServerOptions& options);
// The shared people lists (registered with the HR routes).
void register_shared_list_routes(ApiRouter& router, const ServerOptions& options);
// Body helpers shared by the record routes.
// One stored record at most (pictures travel as shared files, not inside records),
// and the records of one whole-list save.
inline constexpr std::size_t MAX_RECORD_BYTES = 8u * 1024u * 1024u;
inline constexpr std::size_t MAX_BATCH_RECORDS = 10000;
Json items_json(const std::vector<Record>& rows);
// Lists that grow answer in pages: a page ends before its records pass
// LIST_PAGE_BYTES (it holds one record at least, itself within
// MAX_RECORD_BYTES) or at LIST_PAGE_ROWS, and names the `next_cursor` the
// client sends for the next page (null after the last).
inline constexpr std::size_t LIST_PAGE_BYTES = 4u * 1024u * 1024u;
inline constexpr std::size_t LIST_PAGE_ROWS = 2000;
// The `cursor` query value as the list's key: text, or a whole number for
// lists keyed by number (400 otherwise); null for the first page.
Json page_cursor_text(const ApiRequest& request);
Json page_cursor_number(const ApiRequest& request);
Json page_reply(const store::RecordPage& page);
const Json& body_list(const Json& body, const char* name);
// The named object; 413 for one beyond MAX_RECORD_BYTES.
const Json& body_object(const Json& body, const char* name);
// 413 for a record beyond MAX_RECORD_BYTES.
void require_record_size(const Json& record);
// The named list, which a whole-list save must carry (400 when it is missing;
// 413 beyond MAX_BATCH_RECORDS records or for a record beyond MAX_RECORD_BYTES).
const Json& required_list(const Json& body, const char* name);
// A whole-list save that drops stored rows needs the kind's delete action: the
// store asks this inside the save's transaction, against the rows stored then.
store::RemovalCheck removal_right(const ApiRequest& request, const std::filesystem::path& db_path,
                                  std::string_view delete_action);
}  // namespace moravel::server

namespace moravel::server {
void register_order_routes(ApiRouter& router, const ServerOptions& options);
}  // namespace moravel::server

namespace moravel::server {
void register_costing_form_routes(ApiRouter& router, const ServerOptions& options);
void register_costing_registry_routes(ApiRouter& router, const ServerOptions& options);
void register_costing_asset_routes(ApiRouter& router, const ServerOptions& options);
}  // namespace moravel::server

namespace moravel::server {
class TechPackJobRunner;
void register_tech_pack_job_routes(ApiRouter& router, const ServerOptions& options, TechPackJobRunner& runner);
}  // namespace moravel::server
