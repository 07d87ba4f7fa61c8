#pragma once
// The record gateways of accounts and permissions (orders and costing imports
// are in order_gateways.h): each call goes to the server (the local server
// ensured first in local mode), with fixed fallbacks while it fails.
// Reads fall back silently; writes report the server's failure unchanged.
#include "core/permissions.h"
#include "core/record.h"
#include "data/context.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

// The failure is the server's answer with this status.
bool is_http_error(const std::exception& error, int code);
// A server is in use; in local mode the local server was ensured first.
bool use_server_ensured(const DataContext& ctx);
// Local mode, or no server in use: the local store alone.
bool local_store_only(const DataContext& ctx);

std::optional<Record> fetch_user_by_email_from_source(const DataContext& ctx, std::string_view email);
RecordList fetch_users_from_source(const DataContext& ctx);
PermissionSettings fetch_permission_settings_from_source(const DataContext& ctx);
PermissionSettings save_permission_settings_to_source(const DataContext& ctx, const Json& settings);

}  // namespace moravel::data
