#pragma once
// Sample records through the server (the local server in local mode). The twelve tracked
// fields of every record saved through a server are also kept in the app
// setting "sample_record_overrides", from which they are restored when the
// server's sample store answers without them.
#include "core/record.h"
#include "core/task_runner.h"
#include "data/context.h"
#include "data/list_source.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data {

class EntityHistory;
using RecordList = std::vector<Record>;

inline constexpr std::array<const char*, 12> SAMPLE_TRACKED_FIELDS = {
    "bom_item_id",        "bom_item_name", "bom_composition", "material_checklist",
    "sample_suggestion",  "sample_item_styles", "quantity_unit", "total_quantity",
    "sewer_pic",          "sewer_assignments",  "product_status", "sample_quality"};

struct SampleSourceHooks {
    std::function<RecordList()> sample_rows;  // the in-memory sample list
    EntityHistory* history = nullptr;
    std::function<Record(const Record&)> prepare_record;  // uploads one record's image
    std::function<bool(const Record&)> needs_image_sync;
    std::function<void(const std::string& scope)> request_image_sync;
};

struct SampleSaveOptions {
    bool upload_images = false;
    bool queue_image_sync = true;
    bool record_history = true;
    bool persist_overrides = true;
};

// Rows to write as a whole list (see data/list_source.h); the samples' reads go through `samples::SampleStore`.
using SampleRecordsRead = ListRead;

Record default_sample_record();
RecordList normalize_sample_records(const Json& value);

RecordList save_sample_records_to_source(const DataContext& ctx, const SampleRecordsRead& records,
                                         const SampleSourceHooks& hooks = {}, const SampleSaveOptions& options = {});
Record save_sample_record_to_source(const DataContext& ctx, const Json& record, const SampleSourceHooks& hooks = {},
                                    const SampleSaveOptions& options = {});
int delete_sample_record_from_source(const DataContext& ctx, const std::string& record_id);

Record normalize_sample_record_overrides(const Json& value);
Record load_sample_record_overrides_from_source(const DataContext& ctx);
Record save_sample_record_overrides_to_source(const DataContext& ctx, const Json& overrides);
RecordList apply_sample_record_overrides(const DataContext& ctx, const Json& records,
                                         const std::optional<Record>& overrides = std::nullopt);
Record build_sample_record_overrides_payload(const Json& records);
// Stores one record's tracked fields on `lane` (the runner's cache-writes lane); returns at once.
void persist_sample_record_override_async(const TaskLane& lane, const DataContext& ctx, const Json& record);

}  // namespace moravel::data
