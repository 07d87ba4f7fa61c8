#pragma once
// Quick Status: the workflow status of several orders set in one run on a
// worker. Each save goes to the version that was read, by its id; the data
// source sends only the status (and active flag) with the values it read.
#include "core/record.h"
#include "domain/orders/versions.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::domain::orders {

inline constexpr const char* QUICK_STATUS_CHOICES[] = {"draft", "checking", "approved"};

struct QuickStatusVersion {
    std::int64_t order_id = 0;        // the id the order had
    std::int64_t saved_order_id = 0;  // the id the save gave, 0 when none
    std::string po_number;
    Record header_before;
};

struct QuickStatusResult {
    std::string target_status;
    int updated_count = 0;
    std::vector<std::int64_t> updated_order_ids;
    std::vector<QuickStatusVersion> updated_versions;
    std::vector<std::string> failed;
};

// What a run reads and writes; the data-source functions by default.
struct QuickStatusSource {
    std::function<std::optional<Record>(std::int64_t order_id)> fetch_detail;
    // Stores the payload's status and active flag on the version `order_id`
    // (quick_status_source: as a patch against the header its fetch read,
    // nothing else of the order); the stored id.
    std::function<std::int64_t(std::int64_t order_id, Record& payload)> save_version;
};

// The payload of a status save: the stored reader record (raw_json; the
// detail's lines when it has none) with status and is_active set. Store
// columns never enter it.
Record status_save_payload(const Record& detail, std::string_view status);

// The positive ids without repeats, in order.
std::vector<std::int64_t> quick_status_targets(const std::vector<std::int64_t>& order_ids);

// The worker's whole run: blocking, touching nothing but the source.
QuickStatusResult run_quick_status(const std::vector<std::int64_t>& order_ids, std::string_view target_status,
                                   const QuickStatusSource& source);

// One audit row of a saved order: key, label, summary and the before/after maps.
struct QuickStatusAudit {
    std::string entity_key;
    std::string entity_label;
    std::string summary;  // "Quick status PO {po_number}: {target_status}"
    Record before;
    Record after;
};
std::vector<QuickStatusAudit> quick_status_audit_rows(const QuickStatusResult& result);

// The versions after a run, as the list keeps them until the next reload:
// each saved row under its new id with the target status and `now_text` as
// updated_at. `moved_ids` pairs each old id with its new one.
struct QuickStatusVersions {
    Records versions;
    std::vector<std::pair<std::int64_t, std::int64_t>> moved_ids;
};
QuickStatusVersions versions_after_quick_status(const Records& versions, const QuickStatusResult& result,
                                                std::string_view now_text);

}  // namespace moravel::domain::orders
