/*
 * Turns one fabric sheet, a JSON object with a list of variants, into draft BOM items, and words
 * the result of an import. Sheet-level fields are copied to each item, while code, colour, price
 * and purchase unit come from the variant. The item id is derived from version and item code, so
 * importing the same pair again gives the same id. The remaining functions give a sheet its
 * comparison key and build the closing message from the result's counts and lines.
 */
#include "domain/bom/fds_import.h"

#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/import_files.h"
#include "domain/bom/record.h"

namespace fs = std::filesystem;

namespace moravel::domain::bom {

namespace {

std::string fds_text(const Json& map, const char* key) {
    return map.is_object() ? trim(json_text(map.value(key, Json()))) : std::string();
}

// Empty parts are skipped, so no separator is doubled or left at an end: "", "Jersey", "Navy"
// joined by a space gives "Jersey Navy".
std::string fds_joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Each line starts with its own line break, so the result can follow a heading directly. Lines
// beyond BOM_IMPORT_SHOWN_ISSUES are dropped.
std::string fds_lines_shown(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < BOM_IMPORT_SHOWN_ISSUES; ++i) out += "\n" + lines[i];
    return out;
}

}  // namespace

// Trimming and upper-casing come before the hash, so " ab1 " and "AB1" give one id. The style is
// not part of the hashed text. The 40 hex digits of the SHA-1 are cut to 32. Changing the prefix,
// the separator or the case rule would give items already imported new ids.
std::string stable_fds_bom_item_id(std::string_view bom_version, std::string_view item_code) {
    return sha1_hex("FDS|" + to_upper_text(trim(bom_version)) + "|" + to_upper_text(trim(item_code))).substr(0, 32);
}

// Builds the parts in a fixed order, then drops those that are empty or just "/". With commodity
// "Knit", description "/", weight "180" and unit "GSM", and nothing else filled, the result is
// "Knit | 180 GSM".
std::string format_fds_spec_summary(const Json& fds, const Json& variant) {
    std::vector<std::string> parts = {fds_text(fds, "commodity"), fds_text(fds, "description"),
                                      fds_text(fds, "content"), fds_text(fds, "construction")};
    std::string gsm = fds_text(fds, "gsm_value"), gsm_unit = fds_text(fds, "gsm_unit");
    // Either half may be missing; trim removes the space that would be left beside the other.
    if (!gsm.empty() || !gsm_unit.empty()) parts.push_back(trim(gsm + " " + gsm_unit));
    std::string width = fds_text(fds, "width_value"), width_unit = fds_text(fds, "width_unit");
    if (!width.empty() || !width_unit.empty()) parts.push_back(trim(width + " " + width_unit));
    if (std::string colour = fds_text(variant, "color"); !colour.empty()) parts.push_back("Color: " + colour);
    parts.push_back(fds_text(variant, "print_type"));
    std::vector<std::string> kept;
    for (auto& part : parts)
        if (!part.empty() && part != "/") kept.push_back(std::move(part));
    return fds_joined(kept, " | ");
}

// Items come out in variant order. A blank version falls back to FDS_BOM_VERSION and a blank date
// to the sheet's own fds_date. A sheet that is not an object, or whose variants are not a list,
// gives no items.
std::vector<Record> build_bom_items_from_fds_data(const Json& fds, std::string_view style_code,
                                                  std::string_view bom_version, std::string_view fds_date,
                                                  const std::string& now) {
    std::vector<Record> items;
    if (!fds.is_object()) return items;
    std::string style = normalize_style_identifier(Json(std::string(style_code)));
    std::string version = trim(bom_version).empty() ? std::string(FDS_BOM_VERSION) : trim(bom_version);
    std::string date = trim(fds_date).empty() ? fds_text(fds, "fds_date") : trim(fds_date);
    Json variants = fds.value("variants", Json::array());
    if (!variants.is_array()) return items;
    std::string section = fds_text(fds, "section");
    std::string description = fds_text(fds, "description");
    // The payload {"fds": the record, "variant": one variant}: the record's text is written once per sheet.
    std::string payload_head = "{\"fds\":" + dump_bom_source_payload(fds) + ",\"variant\":";
    std::size_t index = 0;
    for (const auto& variant : variants) {
        // Counted before the skips below, so source_item_index is the place in the sheet's list,
        // not among the items built: if the first of three variants has no code, the other two get
        // "1" and "2".
        std::size_t position = index++;
        if (!variant.is_object()) continue;
        std::string code = to_upper_text(fds_text(variant, "item_code"));
        // The id is made from the code, so variants without one would all share a single id within
        // a version.
        if (code.empty()) continue;
        Record item = default_bom_item_payload();
        item["item_id"] = stable_fds_bom_item_id(version, code);
        item["bom_id"] = "";
        item["style_code"] = style;
        item["bom_version"] = version;
        item["bom_name"] = FDS_BOM_NAME;
        item["item_code"] = code;
        // The name starts with the description, or with the article when there is none, followed
        // by print type and colour.
        item["item_name"] = fds_joined({description.empty() ? fds_text(fds, "article") : description,
                                        fds_text(variant, "print_type"), fds_text(variant, "color")},
                                       " ");
        item["item_type"] = "Fabric";
        item["section"] = section.empty() ? "Fabric" : section;
        item["article_ref"] = fds_text(fds, "article");
        item["color"] = fds_text(variant, "color");
        item["color_code"] = fds_text(variant, "color_code");
        item["description"] = description;
        item["composition"] = fds_text(fds, "content");
        item["spec_summary"] = format_fds_spec_summary(fds, variant);
        item["uom"] = fds_text(variant, "purchase_uom");
        item["purchase_uom"] = fds_text(variant, "purchase_uom");
        item["standard_price"] = fds_text(variant, "price");
        item["currency"] = fds_text(variant, "currency");
        for (const char* key : {"width_value", "width_unit", "gsm_value", "gsm_unit", "moq", "moq_unit", "mcq",
                                "mcq_unit", "lead_time", "lead_time_unit", "sample_lead_time", "sample_lead_time_unit"})
            item[key] = fds_text(fds, key);
        item["tech_comment"] = fds_text(fds, "construction");
        std::string surcharge = fds_text(fds, "surcharge_note");
        item["purchase_note"] = surcharge.empty() ? std::string() : "SURCHARGE FOR UNDER MOQ/MCQ: " + surcharge;
        item["fds_date"] = date;
        // An imported item starts as a draft, whatever the sheet holds.
        item["status"] = "draft";
        item["source_style_code"] = style;
        item["source_section"] = "FDS";
        item["source_section_index"] = "0";
        item["source_item_index"] = std::to_string(position);
        // The brace closes the object opened in payload_head, so the two must be changed together.
        item["source_payload_json"] = payload_head + dump_bom_source_payload(variant) + "}";
        item["created_at"] = now;
        items.push_back(std::move(item));
    }
    return items;
}

// Empty when article or date is missing, which means the sheet has no key; two such sheets must
// not be taken as equal. The article is compared without regard to case, the date as written. The
// control character keeps the two parts apart.
std::string fds_sheet_key(const Json& fds) {
    std::string article = to_upper_text(fds_text(fds, "article"));
    std::string date = fds_text(fds, "fds_date");
    if (article.empty() || date.empty()) return {};
    return article + "\x1f" + date;
}

std::string fds_import_status_text(const FdsImportResult& result) {
    return "Imported " + std::to_string(result.saved_total) + " FDS BOM item(s) from " +
           std::to_string(result.imported_files) + " file(s).";
}

// The flag is true exactly when there are issue or duplicate lines to show. With issues present,
// duplicates are listed ahead of them under the one heading, and the line limit counts both. When
// no file was imported and there is nothing to list, the text is empty.
std::pair<std::string, bool> fds_import_closing(const FdsImportResult& result) {
    std::string first = fds_import_status_text(result);
    if (!result.issue_lines.empty()) {
        std::vector<std::string> lines = result.duplicate_lines;
        lines.insert(lines.end(), result.issue_lines.begin(), result.issue_lines.end());
        return {first + "\n\nIssues:" + fds_lines_shown(lines), true};
    }
    if (!result.duplicate_lines.empty()) return {first + "\n\nSkipped duplicates:" + fds_lines_shown(result.duplicate_lines), true};
    if (result.imported_files > 0) return {first, false};
    return {"", false};
}

}  // namespace moravel::domain::bom
