#pragma once
// One function per operation of the central server's API. Each takes the
// server settings first, blocks, and fails with the request core's texts
// (server_api.h) except where a result says "nothing".
#include "core/record.h"
#include "net/server_api.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::net {

using RecordList = std::vector<Record>;

// Reply shapes: `items` objects (others dropped), `items` as trimmed non-empty
// texts, and `item` when it is an object (else an empty map).
RecordList reply_items(const Record& reply);
std::vector<std::string> reply_style_codes(const Record& reply);
Record reply_item(const Record& reply);

// ---- Authentication, accounts and permissions ----

// The signed-in user: the reply's `user` with `_session` (when the reply has a
// session object) and `session_token`; nothing on "HTTP 401" or when the reply
// has no user object.
std::optional<Record> authenticate_user(const ServerSettings& settings, std::string_view email,
                                        std::string_view password, bool force_takeover = false);
Record heartbeat_user_session(const ServerSettings& settings, std::string_view email, std::string_view session_token);
Record logout_user_session(const ServerSettings& settings, std::string_view email, std::string_view session_token);
Record register_user(const ServerSettings& settings, std::string_view email, std::string_view password,
                     std::string_view display_name = "", std::string_view role = "");
Record create_password_reset_token(const ServerSettings& settings, std::string_view email,
                                   std::string_view expires_at);
std::optional<Record> get_password_reset_token(const ServerSettings& settings, std::string_view token);
Record update_password_with_token(const ServerSettings& settings, std::string_view token, std::string_view password);
RecordList fetch_users(const ServerSettings& settings);
std::optional<Record> fetch_user_by_email(const ServerSettings& settings, std::string_view email);
Record update_user_role(const ServerSettings& settings, std::string_view email, std::string_view role);
Record update_user_active_status(const ServerSettings& settings, std::string_view email, bool is_active);
Record update_user_approval_status(const ServerSettings& settings, std::string_view email,
                                   std::string_view approval_status, std::string_view approved_by = "");
Record update_user_password(const ServerSettings& settings, std::string_view email, std::string_view password);
Record delete_users(const ServerSettings& settings, const Json& emails);
Record fetch_permission_settings(const ServerSettings& settings);
Record save_permission_settings(const ServerSettings& settings, const Json& permissions);

// ---- Server folders (the e-mail is the signed-in user's) ----

Record fetch_folder_contents(const ServerSettings& settings, std::string_view email, std::string_view path = "");
// Writes the file's bytes to `destination` (replacing it; nothing is written
// on failure) and returns it.
std::filesystem::path download_server_file(const ServerSettings& settings, std::string_view path,
                                           const std::filesystem::path& destination, std::string_view email = "");
Record delete_server_path(const ServerSettings& settings, std::string_view email, std::string_view path);
Record create_server_folder(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                            std::string_view folder_name, bool overwrite = false);
Record upload_server_file(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                          const std::filesystem::path& source_path, bool overwrite = false,
                          std::string_view relative_path = "");

// ---- App settings and tech packs ----

// The stored value (a stored null is null); `fallback` for an unset key.
std::optional<Json> fetch_app_setting(const ServerSettings& settings, std::string_view setting_key,
                                      const std::optional<Json>& fallback = std::nullopt);
Json save_app_setting(const ServerSettings& settings, std::string_view setting_key, const Json& value);
RecordList fetch_tech_pack_records(const ServerSettings& settings);
RecordList save_tech_pack_records(const ServerSettings& settings, const RecordList& rows);
Record save_tech_pack_record(const ServerSettings& settings, const Record& row);
Record save_tech_pack_record_patch(const ServerSettings& settings, std::string_view style_code, const Record& changes);
std::vector<std::string> fetch_tech_pack_hidden_styles(const ServerSettings& settings);
std::vector<std::string> save_tech_pack_hidden_styles(const ServerSettings& settings,
                                                      const std::vector<std::string>& style_codes);
// Chunked upload and the completing call: {status, job_id, error, ...}.
Record import_tech_pack_source_file(const ServerSettings& settings, const std::filesystem::path& file_path,
                                    std::string_view target_style_code = "");
RecordList fetch_tech_pack_import_jobs(const ServerSettings& settings, const std::vector<std::string>& job_ids);

// ---- BOM items, samples and human resources ----

RecordList fetch_bom_items(const ServerSettings& settings);
Record save_bom_item(const ServerSettings& settings, const Record& row);
Record delete_bom_item(const ServerSettings& settings, std::string_view item_id);
RecordList fetch_sample_records(const ServerSettings& settings);
RecordList save_sample_records(const ServerSettings& settings, const RecordList& rows);
Record save_sample_record(const ServerSettings& settings, const Record& row);
Record delete_sample_record(const ServerSettings& settings, std::string_view record_id);
RecordList fetch_hr_employees(const ServerSettings& settings);
RecordList save_hr_employees(const ServerSettings& settings, const RecordList& rows);
Record save_hr_employee(const ServerSettings& settings, const Record& row);
RecordList fetch_hr_attendance_records(const ServerSettings& settings);
RecordList save_hr_attendance_records(const ServerSettings& settings, const RecordList& rows);
Record save_hr_attendance_record(const ServerSettings& settings, const Record& row);
Record hr_attendance_check_in(const ServerSettings& settings, const Record& employee, std::string_view actor_email);
Record hr_attendance_check_out(const ServerSettings& settings, const Record& employee, std::string_view actor_email);

// ---- Purchase orders and costing ----

RecordList fetch_orders(const ServerSettings& settings, long long limit = 5000);
// One page of the order list (limit kept within 1..5000) after the cursor of
// the page before (none: the first); next_cursor is empty after the last page.
struct OrderPage {
    RecordList items;
    std::string next_cursor;
};
OrderPage fetch_order_page(const ServerSettings& settings, long long limit, std::string_view cursor = "");
// Every stored version, page by page to the end.
RecordList fetch_all_orders(const ServerSettings& settings, long long page_size = 5000);
// POST /api/orders/{id}/update with `order`: overwrites that stored version.
Record update_purchase_order(const ServerSettings& settings, long long order_id, const Record& purchase_order);
std::optional<Record> fetch_order_detail(const ServerSettings& settings, long long order_id);
Record import_purchase_order(const ServerSettings& settings, const Record& purchase_order);
Record update_purchase_order_source_file(const ServerSettings& settings, long long order_id,
                                         std::string_view source_pdf = "");
Record delete_purchase_order(const ServerSettings& settings, long long order_id);
RecordList fetch_costing_imports(const ServerSettings& settings);
Record import_costing(const ServerSettings& settings, const Json& costing_payload);
Record import_costing_worksheet(const ServerSettings& settings, const Json& costing_payload);
// `source_row_number`: a number or a numeric text; 0 when empty.
Record update_costing_worksheet_row(const ServerSettings& settings, std::string_view source_workbook,
                                    std::string_view source_sheet, const Json& source_row_number,
                                    const Record& updates);
// Each key: an object passes unchanged; a triple [collection, season,
// style_code] becomes that object (missing values empty).
Record delete_costing_styles(const ServerSettings& settings, const Json& style_keys);

// The content type of a file name by its extension; "application/octet-stream" when unknown.
std::string guess_content_type(std::string_view filename);

}  // namespace moravel::net
