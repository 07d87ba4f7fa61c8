#pragma once
// Sample records: one JSON document per sample request.
#include "core/record.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moravel::store {

// The keys of a sample record, in order; every value is text.
inline constexpr std::array<const char*, 39> SAMPLE_RECORD_KEYS = {
    "record_id", "created_at", "updated_at", "request_number", "style", "style_code", "style_name",
    "baby_styles", "image", "description", "mr_pic", "pattern_pic", "sewer_pic", "ie_pic",
    "sewer_assignments", "material_date", "bom_item_id", "bom_item_name", "bom_composition",
    "material_checklist", "sample_suggestion", "deadline", "sample_type", "sample_quality",
    "sample_item_styles", "color", "size", "quantity", "quantity_unit", "total_quantity", "cutting_date",
    "sewing_date", "finishing_date", "sending_date", "product_status", "fit_evals_status",
    "upload_comment_date", "buyer_comment_date", "remark"};

inline constexpr const char* SAMPLE_RECORDS_MOVED_KEY = "sample_tracking_records_moved";

Record default_sample_record_payload();
// One record: the 39 keys as text, a new id when it has none, the style code
// made from `style_code` or `style`, "done" once a finishing date is set.
Record normalize_sample_record(const Json& value);
// A list of sample records; anything that is not a list gives an empty list,
// elements that are not maps are dropped.
std::vector<Record> normalize_sample_record_rows(const Json& value);

// Newest first.
std::vector<Record> list_sample_records(const std::filesystem::path& db_path);
// One page of the records by record id, after the id `after` (null: the first page).
RecordPage list_sample_records_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                    std::size_t max_rows);
// Replaces the whole collection; returns the stored list.
std::vector<Record> save_sample_records(const std::filesystem::path& db_path, const Json& records,
                                        const RemovalCheck& removal_check = {});
// The same save answering with the first page of the stored list, read in its
// transaction (see list_sample_records_page).
RecordPage save_sample_records_first_page(const std::filesystem::path& db_path, const Json& records,
                                          const RemovalCheck& removal_check, std::size_t byte_cap, std::size_t max_rows);
std::optional<Record> save_sample_record(const std::filesystem::path& db_path, const Json& record);
int delete_sample_record(const std::filesystem::path& db_path, std::string_view record_id);

// Moves the older app setting "sample_tracking_records" into the table, once per store.
void ensure_sample_records_storage_migrated(Connection& conn);

// Clients kept twelve fields of every sample they saved in the app setting
// "sample_record_overrides" and laid them over each load. Folded into the
// stored records once: a field a record holds empty takes the map's value, a
// value stored since stays. Returns the number of records changed.
int fold_sample_record_overrides(Connection& conn);

}  // namespace moravel::store
