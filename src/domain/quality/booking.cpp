/*
 * Holds the rules a booking must meet before it is stored, worked out from the records passed in
 * and with no state kept between calls. Selected orders are reduced to one style group, and to at
 * most one factory and one buyer. The inspection type is judged against earlier records that share
 * a production order. Refusals come back as message keys, which a separate function turns into
 * text, and report numbers are built as a base plus a suffix when the base is taken.
 */
#include "domain/quality/booking.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/quality/records.h"

#include <algorithm>

namespace moravel::quality {

namespace {

std::string sorted_join(const std::set<std::string>& values) {
    return join(std::vector<std::string>(values.begin(), values.end()), ", ");
}

}  // namespace

// The row's own code comes from `style`, else `style_code`; the parent comes from `parent`, else
// `parent_summary`. A parent whose code comes out empty leaves the row in its own group.
std::string qa_style_group_key(const Json& row) {
    if (!row.is_object()) return {};
    std::string style_text = qa_field_text(row, "style");
    std::string style = normalize_style_identifier(style_text.empty() ? row.value("style_code", Json()) : Json(style_text));
    std::string parent = qa_field_text(row, "parent");
    if (parent.empty()) parent = qa_field_text(row, "parent_summary");
    parent = trim(parent);
    std::string parent_code = normalize_style_identifier(parent);
    if (to_lower_ascii(parent) == "lead" || (!parent_code.empty() && parent_code == style)) return style;
    return parent_code.empty() ? style : parent_code;
}

// The first broken rule is the one reported, in the order selection, style group, factory, buyer.
// The sets drop duplicates and sort, so a message lists each differing value once.
QaBookingRowsCheck validate_inspection_booking_rows(const std::vector<Record>& rows) {
    QaBookingRowsCheck check;
    if (rows.empty()) {
        check.message_key = "qa_booking_select_po_warning";
        return check;
    }
    std::set<std::string> groups, factories, buyers;
    for (const auto& row : rows) {
        if (std::string group = qa_style_group_key(row); !group.empty()) groups.insert(group);
        if (std::string factory = trim(qa_field_text(row, "factory")); !factory.empty()) factories.insert(factory);
        if (std::string buyer = trim(qa_field_text(row, "buyer")); !buyer.empty()) buyers.insert(buyer);
    }
    // No group at all is refused as well as several, which also makes `*groups.begin()` below
    // valid. Blank factories and buyers are not collected, so those two checks refuse only
    // differing names.
    if (groups.size() != 1) {
        check.message_key = "qa_booking_style_group_warning";
        check.values["styles"] = sorted_join(groups);
        return check;
    }
    if (factories.size() > 1) {
        check.message_key = "qa_booking_factory_warning";
        check.values["factories"] = sorted_join(factories);
        return check;
    }
    if (buyers.size() > 1) {
        check.message_key = "qa_booking_buyer_warning";
        check.values["buyers"] = sorted_join(buyers);
        return check;
    }
    check.valid = true;
    check.values["style_group"] = *groups.begin();
    return check;
}

std::set<std::string> qa_production_record_ids(const Json& record) {
    std::set<std::string> ids;
    if (!record.is_object()) return ids;
    auto lines = record.find("production_orders");
    if (lines == record.end() || !lines->is_array()) return ids;
    for (const auto& line : *lines) {
        if (!line.is_object()) continue;
        std::string id = trim(qa_field_text(line, "production_record_id"));
        if (!id.empty()) ids.insert(id);
    }
    return ids;
}

// Earlier records count as related when they share at least one production order with the booking.
// Types other than Final and Re-Final are allowed whatever the history.
std::string validate_inspection_type_history(std::string_view inspection_type,
                                             const std::set<std::string>& production_record_ids,
                                             const std::vector<Record>& existing_rows) {
    std::vector<const Record*> related;
    for (const auto& row : existing_rows) {
        std::set<std::string> ids = qa_production_record_ids(row);
        if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return production_record_ids.count(id) > 0; }))
            related.push_back(&row);
    }
    if (inspection_type == "Final") {
        // A related Final blocks another one only while its status is one of these three; with any
        // other status it does not.
        for (const Record* row : related) {
            std::string status = qa_field_text(*row, "status");
            if (qa_field_text(*row, "inspection_type") == "Final" &&
                (status == "Booked" || status == "Confirmed" || status == "In Progress"))
                return "qa_final_active_warning";
        }
        return {};
    }
    if (inspection_type == "Re-Final") {
        std::vector<const Record*> finals;
        for (const Record* row : related) {
            std::string type = qa_field_text(*row, "inspection_type");
            if (type == "Final" || type == "Re-Final") finals.push_back(row);
        }
        // Times are compared as text, which gives time order for stamps of the form
        // YYYY-MM-DDTHH:MM:SS.
        auto stamp = [](const Record* row) {
            std::string updated = qa_field_text(*row, "updated_at");
            return updated.empty() ? qa_field_text(*row, "created_at") : updated;
        };
        std::stable_sort(finals.begin(), finals.end(),
                         [&](const Record* a, const Record* b) { return stamp(a) > stamp(b); });
        // Only the newest Final or Re-Final decides: a rejected Final followed by a Re-Final with
        // another result refuses a further Re-Final. No earlier one at all is refused too.
        if (finals.empty() || to_lower_ascii(trim(qa_field_text(*finals.front(), "result"))) != "reject")
            return "qa_refinal_requires_reject";
        return {};
    }
    return {};
}

std::string qa_booking_message_text(std::string_view message_key, const Json& /*values*/) {
    if (message_key == "qa_final_active_warning" || message_key == "qa_refinal_requires_reject")
        return "The inspection type is not valid for the selected PO history.";
    if (message_key.empty()) return {};
    return "The selected Production Orders cannot be booked together.";
}

std::string qa_report_number_base(std::string_view style_group, std::string_view factory_code,
                                  std::string_view booking_date) {
    std::string date;
    for (char c : trim(booking_date))
        if (c != '-') date += c;
    return trim(style_group) + "-" + trim(factory_code) + "-" + date;
}

// Numbering starts at 2 because the bare base counts as the first. The lowest free suffix is
// taken: with the base and -03 used, the result is -02.
std::string next_qa_report_number(std::string_view base, const std::set<std::string>& used) {
    std::string number(base);
    if (!used.count(number)) return number;
    for (int suffix = 2;; ++suffix) {
        std::string digits = std::to_string(suffix);
        if (digits.size() < 2) digits = "0" + digits;
        number = std::string(base) + "-" + digits;
        if (!used.count(number)) return number;
    }
}

}  // namespace moravel::quality
