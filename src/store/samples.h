#pragma once
// Sample records: one JSON document per sample request.
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <array>
#include <filesystem>
#include <functional>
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

// One sample at a time, each in one transaction with its audit row. The
// caller hands in the sample rules (the store knows no feature's rules).
struct SampleWriteRules {
    // The stored form of a record: the 39 keys and the fields derived from the others.
    std::function<Record(const Json& record)> complete;
    // The number a create proposed, or the next free one of its month when a stored number takes it.
    std::function<std::string(const std::string& proposed, const std::vector<std::string>& taken)> free_number;
};
struct SampleActor {
    std::string email;
    std::string display_name;
};
// Stores a new sample under its record id. The same id again answers the
// stored record (a retried create stores nothing twice). A proposed request
// number that a stored sample holds becomes the month's next free one.
Record create_sample_record(const std::filesystem::path& db_path, const SampleWriteRules& rules, const Json& record,
                            bool number_proposed, const SampleActor& actor);
// Merges the cells into the stored sample (RecordEditConflict when a base
// moved on); throws SampleRecordMissing when it is gone.
Record edit_sample_record(const std::filesystem::path& db_path, const SampleWriteRules& rules,
                          const std::string& record_id, const RecordEdits& edits, const SampleActor& actor);
struct SampleDeletion {
    std::vector<std::string> deleted;  // already gone counts as deleted
    std::vector<Record> changed;       // stored since the time given: kept
};
// Deletes the samples whose stored update time is still the one given, in one transaction.
SampleDeletion delete_sample_records(const std::filesystem::path& db_path,
                                     const std::vector<std::pair<std::string, std::string>>& ids_and_times,
                                     const SampleActor& actor);
class SampleRecordMissing : public AppError {
public:
    using AppError::AppError;
};

// Rows of a report import, in one transaction: each is paired with the
// stored sample of its request number (the k-th row of a number with the k-th
// stored in creation order) and merges the changes `changes` gives; a row
// without a pair is created under its own id (a retry creates nothing twice).
// One audit row per created or changed sample; an equal row writes nothing.
struct SampleImportRules {
    std::function<Record(const Json& record)> complete;
    // The stored sample with the row's changes merged and completed (its id
    // and times the stored ones); none when the row changes nothing.
    std::function<std::optional<Record>(const Record& stored, const Record& imported)> merge;
};
struct SampleImportedRow {
    std::string status;  // "created", "changed" or "unchanged"
    Record item;         // as stored
};
std::vector<SampleImportedRow> import_sample_records(const std::filesystem::path& db_path, const SampleImportRules& rules,
                                                     const std::vector<Record>& rows, const SampleActor& actor);

// Moves the older app setting "sample_tracking_records" into the table, once per store.
void ensure_sample_records_storage_migrated(Connection& conn);

// Clients kept twelve fields of every sample they saved in the app setting
// "sample_record_overrides" and laid them over each load. Folded into the
// stored records once: a field a record holds empty takes the map's value, a
// value stored since stays. Returns the number of records changed.
int fold_sample_record_overrides(Connection& conn);

}  // namespace moravel::store
