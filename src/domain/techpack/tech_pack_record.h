#pragma once
// The tech-pack record: its 38 keys, empty form, normaliser, the compaction
// applied before records and patches go to the server, and the save logs.
#include "core/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

// The record's keys in their order.
const std::vector<std::string>& tech_pack_record_keys();

Record default_tech_pack_record(const Json& style_code = "");
// Nothing (null) when the payload is no map or its style code normalises to empty.
Json normalize_tech_pack_record(const Json& payload);
// First record of each style code; anything but a list gives an empty list.
RecordList normalize_tech_pack_library(const Json& payload);

// The earliest creation time among the costing items of the style, or "".
std::string get_costing_style_created_at(const Json& costing_items, const Json& style_code);

// Texts trimmed; empty texts, lists and maps dropped, recursively. Null when nothing is left.
Json compact_tech_pack_source_value(const Json& value);
// The library compacted for the server, raw POM text dropped where table rows exist.
RecordList compact_tech_pack_rows_for_source(const Json& rows);

// Maps merge key by key, recursively; anything else in `changes` replaces whole.
Json merge_tech_pack_record_changes(const Json& base, const Json& changes);
// The patch compacted, keeping the explicit clears the user made.
Record compact_tech_pack_patch_changes_for_source(const Json& changes);

// One line each in tech_pack_save_debug.log / sample_save_debug.log; never fail.
void append_tech_pack_save_debug_log(std::string_view message);
void append_sample_save_debug_log(std::string_view message);
// The JSON size, -1 when the value cannot be written.
long long estimate_json_payload_bytes(const Json& value);
Record build_sample_save_debug_snapshot(const Json& row);
Record build_tech_pack_debug_summary(const Json& value);

}  // namespace moravel::data
