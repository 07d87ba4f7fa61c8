/*
 * Sets one workflow status on several orders, then works out the audit rows and the list's
 * versions that follow from it. run_quick_status takes the orders one at a time through the source
 * it is given: read, compare, build the payload, save. Its result is the only link to the later
 * steps: quick_status_audit_rows and versions_after_quick_status work from it without touching the
 * source. A failing order is noted by its id and the run goes on with the next.
 */
#include "domain/orders/quick_status.h"

#include "core/text.h"
#include "core/whole_number.h"

#include <algorithm>
#include <map>
#include <memory>

namespace moravel::domain::orders {

Record status_save_payload(const Record& detail, std::string_view status) {
    Record header = detail.is_object() && detail.contains("header") && detail["header"].is_object()
                        ? Record(detail["header"])
                        : Record::object();
    Record payload = parsed_raw_json(header);
    // The detail's lines step in only when the parsed record has no items array. An empty array
    // counts as present and stays empty.
    if (!payload.contains("items") || !payload["items"].is_array()) {
        Json items = Json::array();
        if (detail.is_object() && detail.contains("items") && detail["items"].is_array())
            for (const auto& line : detail["items"])
                if (line.is_object()) items.push_back(line);
        payload["items"] = std::move(items);
    }
    // A record read back without its own order number takes the stored one.
    if (trim(json_text(payload.value("po_number", Json()))).empty())
        payload["po_number"] = trim(json_text(header.value("po_number", Json(""))));
    payload["status"] = std::string(status);
    // The flag comes from the header, so one already in the parsed record is overwritten.
    payload["is_active"] = parse_active_flag(header.value("is_active", Json()), true);
    return payload;
}

// Keeps the first of each repeated id: 5, 0, 5, -2, 3 gives 5, 3.
std::vector<std::int64_t> quick_status_targets(const std::vector<std::int64_t>& order_ids) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id : order_ids)
        if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return ids;
}

QuickStatusResult run_quick_status(const std::vector<std::int64_t>& order_ids, std::string_view target_status,
                                   const QuickStatusSource& source) {
    QuickStatusResult result;
    result.target_status = std::string(target_status);
    for (std::int64_t order_id : quick_status_targets(order_ids)) {
        try {
            auto detail = source.fetch_detail(order_id);
            if (!detail) {
                result.failed.push_back(std::to_string(order_id));
                continue;
            }
            Record header = (*detail)["header"].is_object() ? Record((*detail)["header"]) : Record::object();
            // Only the stored status is trimmed and lower-cased, so the target must come in lower
            // case to match. An order that already has it is skipped and appears in neither the
            // updated nor the failed lists.
            std::string current = to_lower_ascii(trim(json_text(header.value("status", Json()))));
            if (current == target_status) continue;
            Record payload = status_save_payload(*detail, target_status);
            std::int64_t saved = source.save_version(order_id, payload);
            // Counted only once the save has returned, so a save that throws lands in `failed`
            // alone.
            ++result.updated_count;
            result.updated_order_ids.push_back(order_id);
            // Braced values are evaluated left to right, so po_number is read before the header is
            // moved away. Keep the move last.
            result.updated_versions.push_back(
                {order_id, saved, trim(json_text(header.value("po_number", Json("")))), std::move(header)});
        } catch (const std::exception& error) {
            result.failed.push_back(std::to_string(order_id) + ": " + error.what());
        }
    }
    return result;
}

std::vector<QuickStatusAudit> quick_status_audit_rows(const QuickStatusResult& result) {
    std::vector<QuickStatusAudit> rows;
    for (const auto& version : result.updated_versions) {
        // With order 12 saved as 15 the key is "15"; with a saved id of 0 it falls back to "12".
        // The label uses the same id when the PO number is empty.
        std::int64_t key = version.saved_order_id > 0 ? version.saved_order_id : version.order_id;
        std::string label = version.po_number.empty() ? std::to_string(key) : version.po_number;
        rows.push_back({std::to_string(key), label,
                        "Quick status PO " + version.po_number + ": " + result.target_status,
                        Record{{"header", version.header_before}},
                        Record{{"header", Record{{"status", result.target_status}}}}});
    }
    return rows;
}

QuickStatusVersions versions_after_quick_status(const Records& versions, const QuickStatusResult& result,
                                                std::string_view now_text) {
    QuickStatusVersions out;
    out.versions = versions;
    if (result.target_status.empty() || result.updated_order_ids.empty()) return out;
    // Searches the list as it grows, so rows appended for earlier orders are found too.
    auto index_of = [&](std::int64_t id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < out.versions.size(); ++i)
            if (id > 0 && row_order_id(out.versions[i]) == id) return i;
        return std::nullopt;
    };
    // Holds old and new ids alike, so the last loop sets the status on both rows of a moved order.
    std::vector<std::int64_t> updated = result.updated_order_ids;
    for (const auto& version : result.updated_versions) {
        if (version.order_id <= 0) continue;
        std::int64_t new_id = version.saved_order_id > 0 ? version.saved_order_id : version.order_id;
        if (new_id != version.order_id) {
            out.moved_ids.emplace_back(version.order_id, new_id);
            updated.push_back(new_id);
        }
        auto old_at = index_of(version.order_id);
        if (!old_at) continue;
        // A full copy, because the push_back below may reallocate the list. Order 12 saved as 15
        // keeps row 12 and gains a row 15 built from it.
        Record copy = out.versions[*old_at];
        copy["id"] = new_id;
        copy["status"] = result.target_status;
        copy["updated_at"] = std::string(now_text);
        // A row already under the new id is overwritten key by key, and keys that only it has
        // remain. When the id did not change, this is the old row itself.
        if (auto new_at = index_of(new_id)) {
            for (auto& [key, value] : copy.items()) out.versions[*new_at][key] = value;
        } else {
            out.versions.push_back(std::move(copy));
        }
    }
    for (auto& row : out.versions)
        if (std::find(updated.begin(), updated.end(), row_order_id(row)) != updated.end())
            row["status"] = result.target_status;
    return out;
}

}  // namespace moravel::domain::orders
