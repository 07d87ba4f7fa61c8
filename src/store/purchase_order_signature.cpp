/*
 * Reduces a purchase-order record to one canonical text, so that two records with the same
 * compared content give equal strings. The record is first cut down to a payload of identity,
 * header and item lines with normalized values; a small JSON writer then prints that payload in
 * pure ASCII with sorted keys. Fields outside the two lists, such as the status or the source
 * file, never reach the text. Changing a list, the normalization or the writer can change the
 * signature of an unchanged document, which then no longer matches a key stored earlier.
 */
#include "store/purchase_order_signature.h"

#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace moravel::store {

namespace {

// A field that is not listed here plays no part in duplicate detection. Adding one changes the
// text of each record, even of those without the field, because an absent field still enters the
// payload as an empty text.
const char* const HEADER_FIELDS[] = {
    "po_number",         "po_date",          "po_time",          "simple_domestic_pt", "dept_number",
    "vendor_name",       "vendor_address",   "vendor_attention", "vendor_email",       "buyer_name",
    "buyer_email",       "shipping_address", "mailing_address",  "ship_to_name",       "ship_to_address",
    "mark_for",          "store_number",     "order_date",       "ship_date",          "cancel_date",
    "duns",              "duvidu_code",      "purchase_disc",    "post_dist",          "co_op",
    "fob_point",         "terms",            "as_of",            "rtv",                "reference_number",
    "new_store_disc",    "freight_allowance", "total_packs_ordered", "total_units",    "total_cost",
    "total_qty",         "special_instructions",
};

const char* const ITEM_FIELDS[] = {"sku", "mfg_style", "mfg_color", "size_desc", "description", "upc",
                                   "cost_unit", "comp", "retail", "pack_qty", "total_packs", "total_units"};

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A blank is only remembered when met and written as one space before the next other character, so
// runs at either end leave nothing: "  A \n B " becomes "A B".
std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    for (unsigned char c : text) {
        if (is_blank(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out += static_cast<char>(c);
    }
    return out;
}

// A missing key and a key with blank text give the same empty text, while a stored null stays null
// and so counts as different content.
Json field_of(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end()) return Json("");
    return normalize_purchase_order_duplicate_value(*it);
}

// The mask keeps the value to four digits, so a character above U+FFFF must be split into a
// surrogate pair before it comes here.
void append_hex4(std::string& out, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value & 0xFFFFu);
    out += buffer;
}

// One UTF-8 sequence at `i`; an invalid byte reads as U+FFFD.
unsigned next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A refused sequence costs one byte only: reading goes on at the next byte, so a valid
    // character behind a bad lead byte is kept.
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    unsigned cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (int k = 1; k < length; ++k) {
        unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Over-long forms, surrogates and values past U+10FFFF are not characters.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(length);
    return cp;
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20) append_hex4(out, c);
                    else out += static_cast<char>(c);
            }
            continue;
        }
        unsigned cp = next_code_point(text, i);
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            append_hex4(out, 0xD800 + (cp >> 10));
            append_hex4(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_hex4(out, cp);
        }
    }
    out += '"';
}

void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            std::vector<const std::pair<const std::string, Json>*> members;
            for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
            // Sorting pointers by key makes the text independent of the order in which the object
            // holds its members, without copying a value.
            std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i) out += ',';
                append_string(out, members[i]->first);
                out += ':';
                append_value(out, members[i]->second);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            // Entries keep their order, so the same lines in another order give another signature.
            for (const auto& entry : value) {
                if (!first) out += ',';
                first = false;
                append_value(out, entry);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        default:
            // Numbers, booleans and null are printed bare, so the number 5 and the text "5" stay
            // different content.
            out += value.dump();
    }
}

}  // namespace

Json normalize_purchase_order_duplicate_value(const Json& value) {
    if (value.is_string()) return collapse_white_space(value.get_ref<const std::string&>());
    if (value.is_number() || value.is_boolean() || value.is_null()) return value;
    return trim(json_text(value));
}

Json canonical_purchase_order_payload_for_duplicate_check(const Json& record) {
    Json payload = Json::object();
    if (!record.is_object()) return payload;
    // Both values stand in the header list too, so this part alone never tells two records apart.
    payload["identity"] = Json{{"po_number", field_of(record, "po_number")},
                               {"simple_domestic_pt", field_of(record, "simple_domestic_pt")}};
    Json header = Json::object();
    for (const char* key : HEADER_FIELDS) header[key] = field_of(record, key);
    payload["header"] = std::move(header);
    Json items = Json::array();
    // A missing list, one of another type and an empty one all give [], and an entry that is no
    // map leaves no trace.
    if (auto it = record.find("items"); it != record.end() && it->is_array()) {
        for (const auto& line : *it) {
            if (!line.is_object()) continue;
            Json entry = Json::object();
            for (const char* key : ITEM_FIELDS) entry[key] = field_of(line, key);
            items.push_back(std::move(entry));
        }
    }
    payload["items"] = std::move(items);
    return payload;
}

std::string canonical_json_text(const Json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

std::string purchase_order_duplicate_signature(const Json& record) {
    if (!record.is_object()) return {};
    return canonical_json_text(canonical_purchase_order_payload_for_duplicate_check(record));
}

}  // namespace moravel::store
