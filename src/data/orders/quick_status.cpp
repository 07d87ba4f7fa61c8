#include "data/orders/quick_status.h"

#include "core/text.h"
#include "core/whole_number.h"
#include "data/order_gateways.h"

#include <algorithm>
#include <map>
#include <memory>

namespace moravel::data::orders {

domain::orders::QuickStatusSource quick_status_source(const data::DataContext& ctx) {
    const data::DataContext* context = &ctx;
    // The header each version had when the run read it: the base of its
    // status patch. A run reads and saves on its one thread.
    auto read = std::make_shared<std::map<std::int64_t, Record>>();
    auto header_of = [](const Record& detail) {
        return detail.contains("header") && detail["header"].is_object() ? Record(detail["header"]) : Record::object();
    };
    return {
        [context, read, header_of](std::int64_t id) {
            auto detail = data::fetch_order_detail_from_source(*context, id);
            if (detail) (*read)[id] = header_of(*detail);
            return detail;
        },
        // Only the status (and the active flag) travel, with the values read:
        // whatever else another user changed of the order stays.
        [context, read, header_of](std::int64_t id, Record& payload) -> std::int64_t {
            Record header = Record::object();
            if (auto it = read->find(id); it != read->end()) header = it->second;
            else if (auto detail = data::fetch_order_detail_from_source(*context, id)) header = header_of(*detail);
            data::patch_purchase_order_status_in_source(*context, id, header, json_text(payload.value("status", Json())),
                                                        parse_active_flag(payload.value("is_active", Json()), true));
            return id;
        },
    };
}

}  // namespace moravel::data::orders
