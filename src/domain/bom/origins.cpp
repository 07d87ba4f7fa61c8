/*
 * Decides, for each import origin, which stored BOM item an incoming one replaces and which fields
 * survive the replacement. bom_batch_rules packs these decisions into callbacks for the store:
 * match keys pair stored and incoming items, the keep step merges each pair, and a content
 * comparison tells whether two items differ. Tech-pack and FDS merges start from the incoming item
 * and copy stored fields back, whereas the bulk merges start from the stored item and copy
 * incoming fields over it. The field tables below drive those merges, so adding a field to an
 * import means choosing its table.
 */
#include "domain/bom/origins.h"

#include "core/ids.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/bulk_fabric.h"
#include "domain/bom/record.h"

#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace moravel::domain::bom {

namespace {

constexpr const char* TECH_PACK_VERSION = "TP";
constexpr const char* FDS_VERSION = "FDS";

// Purchasing fields a regenerated tech-pack item keeps.
constexpr const char* TECH_PACK_KEPT[] = {"waste_percent", "supplier_item_code", "moq", "moq_unit", "moq_charge",
                                          "moq_charge_unit", "mcq", "mcq_unit", "mcq_charge", "mcq_charge_unit",
                                          "lead_time", "lead_time_unit", "standard_price", "currency",
                                          "purchase_note"};
// Fields a newer data sheet of the same article leaves as the users set them.
constexpr const char* FDS_KEPT[] = {"position_of_use", "trim_size_um", "waste_percent", "default_supplier",
                                    "supplier_item_code", "moq_charge", "moq_charge_unit", "mcq_charge",
                                    "mcq_charge_unit", "status", "created_at"};
// Fields a bulk fabric import sets; every other one keeps the stored value.
constexpr const char* BULK_FABRIC_SET[] = {
    "bom_version", "bom_name", "item_name", "section", "color", "color_code", "composition", "item_type",
    "article_ref", "spec_summary", "width_value", "width_unit", "gsm_value", "gsm_unit", "waste_percent",
    "status", "source_section", "source_section_index", "source_item_index", "source_payload_json"};

// Fields a bulk trims import sets; the others (prices, supplier, notes) stay as users set them.
constexpr const char* BULK_TRIMS_SET[] = {
    "style_code", "source_style_code", "bom_version", "bom_name", "item_code", "item_name", "item_type",
    "section", "article_ref", "description", "color", "qty_per_garment", "trim_size_um", "length_value",
    "length_unit", "waste_percent", "spec_summary", "uom", "purchase_uom", "source_section",
    "source_section_index", "source_item_index", "source_payload_json"};
// Of those, the ones whose change sends an item back to "checking"; where
// in which workbook a row stood does not.
constexpr const char* BULK_TRIMS_CONTENT[] = {
    "style_code", "bom_version", "item_code", "item_name", "item_type", "section", "article_ref",
    "description", "color", "qty_per_garment", "trim_size_um", "length_value", "length_unit",
    "waste_percent", "uom", "purchase_uom"};

std::string item_text(const Record& item, const char* key) { return record_trimmed(item, key); }

std::string version_of(const Record& item) { return item_text(item, "bom_version"); }

// A separator after each part keeps the borders apart: AB with C and A with BC give different
// keys.
std::string join_key(std::initializer_list<std::string> parts) {
    std::string key;
    for (const auto& part : parts) key += part + '\x1f';
    return key;
}

// Writes equal numbers alike, so 5, 5.0 and 5.00 all become 5. The decimal point stops the zero
// stripping, which is why 10.000000 ends as 10 and not 1. Text that is not a number is only
// upper-cased.
std::string bulk_fabric_waste_text(const std::string& text) {
    auto number = parse_decimal(text);
    if (!number) return to_upper_text(text);
    std::string fixed = fixed_decimal_text(*number, 6);
    while (!fixed.empty() && fixed.back() == '0') fixed.pop_back();
    if (!fixed.empty() && fixed.back() == '.') fixed.pop_back();
    return fixed;
}

// Gives eleven parts: the leading code, nine fields and the waste. Their number and order must
// stay in step with the carried signature that incoming_bulk_signature accepts, or the stored and
// incoming keys stop matching.
std::vector<std::string> signature_of(const Record& item, std::string first) {
    std::vector<std::string> signature = {to_upper_text(trim(first))};
    for (const char* key : {"item_name", "section", "composition", "color", "color_code", "width_value",
                            "width_unit", "gsm_value", "gsm_unit"})
        signature.push_back(to_upper_text(item_text(item, key)));
    signature.push_back(bulk_fabric_waste_text(to_upper_text(item_text(item, "waste_percent"))));
    return signature;
}

// Without a leading code there is nothing reliable to match on, so the key is empty even if other
// parts are filled.
std::string signature_key(const std::vector<std::string>& signature) {
    if (signature.empty() || signature.front().empty()) return {};
    std::string key;
    for (const auto& text : signature) key += text + '\x1f';
    return key;
}

// The incoming bulk fabric item's signature: the one its payload carries, else its own fields.
std::vector<std::string> incoming_bulk_signature(const Record& incoming) {
    // The payload also holds every source row of the material: only its signature is kept while it is read.
    std::string text = trim(record_text(incoming, "source_payload_json"));
    // Parsing is set not to throw: broken JSON comes back as discarded and is treated like an
    // empty payload.
    Json payload = text.empty() ? Json::object()
                                : Json::parse(
                                      text,
                                      [](int depth, Json::parse_event_t event, Json& parsed) {
                                          // Refusing a top-level key also drops its value, so the
                                          // large row data never builds up in memory.
                                          return !(depth == 1 && event == Json::parse_event_t::key &&
                                                   parsed != "material_signature");
                                      },
                                      false);
    if (payload.is_discarded() || !payload.is_object()) payload = Json::object();
    auto carried = payload.find("material_signature");
    // A carried signature of another length is ignored, and the key is then made from the item's
    // own fields.
    if (carried != payload.end() && carried->is_array() && carried->size() == 11) {
        std::vector<std::string> signature;
        for (const auto& text : *carried) signature.push_back(to_upper_text(trim(json_text(text))));
        return signature;
    }
    std::string first = item_text(incoming, "article_ref");
    if (first.empty()) first = item_text(incoming, "item_code");
    return signature_of(incoming, first);
}

// Every style that used the material, with this workbook's: sorted, each once.
std::string style_union(const Record& stored, const Record& incoming, const char* key) {
    return bulk_fabric_join_style_codes({record_text(stored, key), record_text(incoming, key)});
}

}  // namespace

// Reverses bom_origin_text, ignoring ASCII case and outer spaces; an unknown name gives no value
// instead of a default origin.
std::optional<BomOrigin> bom_origin_from_text(std::string_view text) {
    std::string name = to_lower_ascii(trim(text));
    if (name == "tech_pack") return BomOrigin::TechPack;
    if (name == "fds") return BomOrigin::Fds;
    if (name == "bulk_fabric") return BomOrigin::BulkFabric;
    if (name == "bulk_trims") return BomOrigin::BulkTrims;
    return std::nullopt;
}

const char* bom_origin_text(BomOrigin origin) {
    switch (origin) {
        case BomOrigin::TechPack: return "tech_pack";
        case BomOrigin::Fds: return "fds";
        case BomOrigin::BulkFabric: return "bulk_fabric";
        case BomOrigin::BulkTrims: return "bulk_trims";
    }
    return "";
}

const char* bom_origin_action(BomOrigin origin) {
    switch (origin) {
        case BomOrigin::TechPack: return "action.bom.generate_from_tech_pack";
        case BomOrigin::Fds: return "action.bom.import_fds";
        case BomOrigin::BulkFabric: return "action.bom.import_bulk_fabric";
        case BomOrigin::BulkTrims: return "action.bom.import_bulk_trims";
    }
    return "";
}

// Uses the article reference as the leading part and the item code only when that is blank, the
// same choice the incoming side makes when its payload carries no signature.
std::vector<std::string> bulk_fabric_existing_material_signature(const Record& item) {
    std::string first = item_text(item, "article_ref");
    if (first.empty()) first = item_text(item, "item_code");
    return signature_of(item, first);
}

// Builds the key a stored item is found by; an empty one means it offers nothing to match.
// Tech-pack and FDS items need the same style, version and item code, bulk fabrics the same
// material signature, and bulk trims the same item id.
std::string bom_stored_match_key(BomOrigin origin, const Record& stored) {
    switch (origin) {
        case BomOrigin::TechPack:
        case BomOrigin::Fds: {
            std::string code = item_text(stored, "item_code");
            if (code.empty()) return {};
            // FDS codes match regardless of case, so ab-1 and AB-1 are one item, while tech-pack
            // codes keep them apart.
            if (origin == BomOrigin::Fds) code = to_upper_text(code);
            return join_key({normalize_style_identifier(stored.value("style_code", Json())), version_of(stored), code});
        }
        case BomOrigin::BulkFabric:
            // Items of other versions get no key, so a bulk fabric import cannot match and
            // overwrite them even when the material is the same.
            if (version_of(stored) != BULK_FABRIC_BOM_VERSION) return {};
            return signature_key(bulk_fabric_existing_material_signature(stored));
        case BomOrigin::BulkTrims: return item_text(stored, "item_id");
    }
    return {};
}

std::string bom_incoming_match_key(BomOrigin origin, const Record& incoming) {
    switch (origin) {
        case BomOrigin::TechPack:
        // Using the stored-side function for both sides guarantees that the two keys are formed
        // alike.
        case BomOrigin::Fds: return bom_stored_match_key(origin, incoming);
        case BomOrigin::BulkFabric: return signature_key(incoming_bulk_signature(incoming));
        case BomOrigin::BulkTrims: return item_text(incoming, "item_id");
    }
    return {};
}

// Can be repeated without piling up text. "Call first" with surcharge "USD 50" gains a second
// line, "SURCHARGE FOR UNDER MOQ/MCQ: USD 50"; merging the same surcharge again finds it in the
// note and changes nothing. An empty surcharge leaves the trimmed note alone.
std::string merge_fds_purchase_note(std::string_view existing_note, std::string_view surcharge_note) {
    std::string existing = trim(existing_note);
    std::string surcharge = trim(surcharge_note);
    if (surcharge.empty()) return existing;
    std::string line = "SURCHARGE FOR UNDER MOQ/MCQ: " + surcharge;
    if (existing.empty()) return line;
    if (existing.find(line) != std::string::npos || existing.find(surcharge) != std::string::npos) return existing;
    return existing + "\n" + line;
}

// Merges an incoming item with its stored match, or prepares it as new when there is none. Neither
// argument is changed.
Record keep_from_stored_bom_item(BomOrigin origin, const std::optional<Record>& stored, const Record& incoming) {
    Record result = incoming;
    if (!stored) {
        // New bulk fabrics enter as approved, and blank units become M; units that came with the
        // item stay.
        if (origin == BomOrigin::BulkFabric) {
            result["status"] = "approved";
            for (const char* key : {"uom", "purchase_uom"})
                if (item_text(result, key).empty()) result[key] = "M";
        }
        return result;
    }
    const Record& old = *stored;
    // A field the stored item lacks is written as empty text, so the stored side wins even when it
    // has no value and the incoming one does not slip through.
    auto keep = [&](const char* key) { result[key] = old.value(key, Json("")); };
    // Identity and creation time stay with the stored item, so a later import does not turn it
    // into a different one.
    keep("item_id");
    keep("bom_id");
    keep("created_at");
    switch (origin) {
        case BomOrigin::TechPack:
            for (const char* key : TECH_PACK_KEPT) keep(key);
            // Here the incoming unit wins when there is one; the stored unit only fills a gap.
            if (item_text(incoming, "purchase_uom").empty()) keep("purchase_uom");
            break;
        case BomOrigin::Fds: {
            for (const char* key : FDS_KEPT) keep(key);
            if (item_text(incoming, "uom").empty()) keep("uom");
            Record payload = load_bom_source_payload(record_text(incoming, "source_payload_json"));
            Json fds = payload.value("fds", Json::object());
            std::string surcharge = fds.is_object() ? trim(json_text(fds.value("surcharge_note", Json()))) : "";
            // The note starts from the stored one, so users' text survives and only the sheet's
            // surcharge line is added. A payload whose fds entry is not an object counts as having
            // no surcharge.
            result["purchase_note"] = merge_fds_purchase_note(record_text(old, "purchase_note"), surcharge);
            break;
        }
        case BomOrigin::BulkFabric: {
            // Starting over from the stored item discards the copy made above. item_code is not
            // among the fields set next, so a matched fabric keeps the code it already has.
            result = old;
            for (const char* key : BULK_FABRIC_SET) result[key] = incoming.value(key, Json(""));
            result["status"] = "approved";
            for (const char* key : {"uom", "purchase_uom"})
                if (item_text(result, key).empty()) result[key] = "M";
            // Styles are joined instead of replaced, because one fabric can serve several styles
            // and an import names only its own.
            result["style_code"] = style_union(old, incoming, "style_code");
            result["source_style_code"] = style_union(old, incoming, "source_style_code");
            // Requirement figures come from the incoming item, and those it lacks are blanked, so
            // figures from before the import do not linger.
            for (const char* key : BOM_REQUIREMENT_FIELDS) result[key] = incoming.value(key, Json(""));
            break;
        }
        case BomOrigin::BulkTrims: {
            bool changed = false;
            // Compares trimmed text, not numbers: a quantity going from 2 to 2.0 counts as a
            // change and sends the item back to checking.
            for (const char* key : BULK_TRIMS_CONTENT)
                changed = changed || item_text(old, key) != item_text(incoming, key);
            // Unchanged rows leave the stored item alone, status included.
            if (!changed) return old;
            result = old;
            for (const char* key : BULK_TRIMS_SET) result[key] = incoming.value(key, Json(""));
            result["status"] = "checking";
            break;
        }
    }
    return result;
}

// Reduces a text to upper-case letters, digits and single hyphens: " Navy / Blue " becomes
// NAVY-BLUE. Leading and trailing separators are dropped, and text made of nothing else gives an
// empty token. Bytes from 0x80 up are kept so that non-ASCII letters in UTF-8 are not cut apart.
std::string bulk_fabric_code_token(std::string_view text) {
    std::string token;
    for (char c : to_upper_text(trim(text))) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
        if (keep) token += c;
        else if (!token.empty() && token.back() != '-') token += '-';
    }
    while (!token.empty() && token.back() == '-') token.pop_back();
    return token;
}

// Offers codes for a new fabric from the plainest to the most specific: article F100 in Navy Blue
// gives F100, F100-NAVY-BLUE and the latter with six hex digits added. Those digits hash the
// signature, so the same material gets the same code each time. Without a colour the first two are
// equal, and without an article or item code there are none.
std::vector<std::string> bulk_fabric_item_code_candidates(const Record& item) {
    std::string base = to_upper_text(item_text(item, "article_ref"));
    if (base.empty()) base = to_upper_text(item_text(item, "item_code"));
    if (base.empty()) return {};
    std::string colour = item_text(item, "color");
    if (colour.empty()) colour = item_text(item, "color_code");
    std::string token = bulk_fabric_code_token(colour);
    std::string candidate = token.empty() ? base : base + "-" + token;
    std::string digest = to_upper_ascii(sha1_hex(join(incoming_bulk_signature(item), "|")).substr(0, 6));
    return {base, candidate, candidate + "-" + digest};
}

// Fills the callbacks for one batch. They capture their data by value or shared pointer, so the
// rules stay usable after this call returns and the options are gone.
store::BomBatchRules bom_batch_rules(BomOrigin origin, const Json& options) {
    store::BomBatchRules rules;
    rules.stored_key = [origin](const Record& stored) { return bom_stored_match_key(origin, stored); };
    rules.incoming_key = [origin](const Record& incoming) { return bom_incoming_match_key(origin, incoming); };
    rules.keep = [origin](const std::optional<Record>& stored, Record incoming) {
        // A new item is kept as it came, but for a bulk fabric one; moved, not copied.
        if (!stored && origin != BomOrigin::BulkFabric) return incoming;
        return keep_from_stored_bom_item(origin, stored, incoming);
    };
    rules.same = [](const Record& stored, const Record& item) { return same_bom_item_content(stored, item); };
    rules.whole_versions = origin == BomOrigin::BulkFabric;
    if (origin == BomOrigin::BulkFabric) rules.new_item_codes = bulk_fabric_item_code_candidates;
    // Options that are not an object are read as having no sheet, which leaves the duplicate check
    // unset.
    const Json sheet = options.is_object() ? options.value("fds_sheet", Json()) : Json();
    if (origin == BomOrigin::Fds && sheet.is_object()) {
        std::string article = trim(json_text(sheet.value("article", Json())));
        std::string date = trim(json_text(sheet.value("fds_date", Json())));
        rules.duplicate_batch = [article, date](store::Connection& conn) {
            return store::bom_fds_sheet_stored(conn, article, date);
        };
    }
    // A folder's sheets in one batch: {"fds_sheets": [{"article", "fds_date", "items"}]}, in the items' order.
    const Json sheets = options.is_object() ? options.value("fds_sheets", Json()) : Json();
    if (origin == BomOrigin::Fds && sheets.is_array()) {
        // Maps each document key back to the article and date as written, since the key holds the
        // article upper-cased. The callback below shares ownership of the map.
        auto keys = std::make_shared<std::map<std::string, std::pair<std::string, std::string>>>();
        for (const auto& sheet : sheets) {
            if (!sheet.is_object()) throw std::invalid_argument("fds_sheets must be a list of sheets.");
            std::string article = trim(json_text(sheet.value("article", Json())));
            std::string date = trim(json_text(sheet.value("fds_date", Json())));
            Json count = sheet.value("items", Json());
            // A missing count is refused as well, because it reads as null. Zero is allowed; a
            // negative number would turn into a huge size in the conversion below.
            if (!count.is_number_integer() || count.get<long long>() < 0)
                throw std::invalid_argument("fds_sheets must count each sheet's items.");
            std::string key;
            // A sheet without an article or date keeps an empty key and is not put in the map, so
            // it is never reported as already stored.
            if (!article.empty() && !date.empty()) {
                key = to_upper_text(article) + "\x1f" + date;
                keys->emplace(key, std::make_pair(article, date));
            }
            // Every sheet is listed, even one without a key, because the counts mark off the
            // items: counts of 3 and 2 give the first three items to the first sheet and the next
            // two to the second.
            rules.documents.push_back({count.get<std::size_t>(), key});
        }
        // Returns those of the wanted keys whose sheet the store already has; keys not in the map
        // are passed over.
        rules.stored_documents = [keys](store::Connection& conn, const std::vector<std::string>& wanted) {
            std::set<std::string> stored;
            for (const auto& key : wanted)
                if (auto it = keys->find(key); it != keys->end())
                    if (store::bom_fds_sheet_stored(conn, it->second.first, it->second.second)) stored.insert(key);
            return stored;
        };
    }
    return rules;
}

// Compares the text of the BOM item fields, leaving out both timestamps and bom_id, so a
// difference in those alone does not count as changed content. Keys outside the field list are not
// looked at.
bool same_bom_item_content(const Record& a, const Record& b) {
    for (const char* key : BOM_ITEM_FIELDS) {
        std::string_view name = key;
        if (name == "updated_at" || name == "created_at" || name == "bom_id") continue;
        if (record_text(a, key) != record_text(b, key)) return false;
    }
    return true;
}

}  // namespace moravel::domain::bom
