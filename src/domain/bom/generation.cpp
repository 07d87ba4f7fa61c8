/*
 * Turns the BOM sections of a tech-pack row into BOM item records, and turns the outcomes of
 * saving them into audit rows. build_bom_items_from_tech_pack_row walks sections and items, asks
 * build_tech_pack_bom_item_variants for the colour variants of an item, and makes one record per
 * variant with a numbered item code. Nothing here writes to the store: the records go back to the
 * caller, and bom_batch_audit_texts later reads the outcomes of the upsert. Two smaller helpers
 * settle which styles to generate and how candidates are ordered for a search.
 */
#include "domain/bom/generation.h"

#include "core/change_summary.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/bom/origins.h"
#include "domain/bom/record.h"
#include "domain/bom/units.h"
#include "store/bom.h"
#include "store/entity_history.h"

#include <algorithm>
#include <map>
#include <set>

namespace moravel::domain::bom {

namespace {

namespace tp = domain::techpack;

std::string gen_text(const Json& map, std::string_view key) { return tp::bom_text(map, key); }

// Skipping empty parts keeps separators from doubling or dangling: "Black", "" and "B01" joined
// with " | " give "Black | B01", and parts that are all empty give an empty text.
std::string joined_non_empty(std::initializer_list<std::string> parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// A section that is no object or has no colorways list gives an empty list, which the split test
// below reads as nothing to split. Blank names are dropped and so do not count toward the two
// colourways a split needs.
std::vector<std::string> section_colorways(const Json& section) {
    std::vector<std::string> colorways;
    if (!section.is_object() || !section.contains("colorways") || !section["colorways"].is_array()) return colorways;
    for (const auto& value : section["colorways"])
        if (std::string text = trim(json_text(value)); !text.empty()) colorways.push_back(text);
    return colorways;
}

// Upper-cased because the split test looks for DTM and for upper-cased colourway words. The space
// between the fields keeps a word from forming across two of them.
std::string item_search_text(const Json& item) {
    std::vector<std::string> parts;
    for (const char* key : {"component", "article_ref", "description", "composition", "position", "comments"})
        parts.push_back(to_upper_text(json_text(item.value(key, Json()))));
    return join(parts, " ");
}


}  // namespace

// Compares the trimmed, upper-cased name, so " trim " gives Trims and TRM. A name outside the list
// is no failure: it falls to Other and OTH.
BomSectionKind bom_section_kind(std::string_view section_name) {
    std::string upper = to_upper_text(trim(section_name));
    if (upper == "MATERIAL") return {"Fabric", "MAT"};
    if (upper == "TRIM") return {"Trims", "TRM"};
    if (upper == "LABELS") return {"Label", "LBL"};
    if (upper == "PACKAGING") return {"Packaging", "PKG"};
    if (upper == "ARTWORK") return {"Artwork", "ART"};
    return {"Other", "OTH"};
}

std::string build_bom_item_code(std::string_view style_code, std::string_view section_name, int number) {
    // Padding stops at three digits: 7 gives 007, while 1000 stays whole.
    std::string digits = std::to_string(number);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    return std::string(style_code) + "-" + bom_section_kind(section_name).code + "-" + digits;
}

std::string build_bom_spec_summary(const Json& item, std::string_view qty_um) {
    return joined_non_empty({gen_text(item, "description"), gen_text(item, "composition"),
                             gen_text(item, "trim_size_um"), trim(qty_um)},
                            " | ");
}

std::string build_bom_variant_spec_summary(const Json& item, std::string_view qty_um, std::string_view color,
                                           std::string_view color_code) {
    // The base summary joins as one part, so an item without details gives just the colour and its
    // code, with no separator in front.
    return joined_non_empty({build_bom_spec_summary(item, qty_um), trim(color), trim(color_code)}, " | ");
}

bool tech_pack_bom_item_needs_color_split(std::string_view section_name, const Json& item,
                                          const std::vector<std::string>& colorways) {
    // With fewer than two colourways a split would give one item anyway, so this comes before the
    // other tests and holds for MATERIAL sections too.
    if (colorways.size() < 2) return false;
    if (to_upper_text(trim(section_name)) == "MATERIAL") return true;
    std::string text = item_search_text(item);
    if (text.find("DTM") != std::string::npos) return true;
    if (tp::tech_pack_bom_item_has_colorway_data(item)) return true;
    // One shared word is enough: the colourway OFF WHITE splits an item whose description mentions
    // WHITE.
    for (const auto& colorway : colorways)
        for (const auto& word : split_words(to_upper_text(colorway)))
            if (text.find(word) != std::string::npos) return true;
    return false;
}

std::vector<BomColorVariant> build_tech_pack_bom_item_variants(const Record& row, std::string_view section_name,
                                                               const Json& item,
                                                               const std::vector<std::string>& colorways) {
    // An unsplit item still gives one variant, with its colour fields empty, so the caller's loop
    // makes exactly one record for it.
    if (!tech_pack_bom_item_needs_color_split(section_name, item, colorways)) return {BomColorVariant{}};
    auto lookup = tp::get_tech_pack_color_lookup(row);
    std::vector<BomColorVariant> variants;
    for (std::size_t i = 0; i < colorways.size(); ++i) {
        const std::string& colorway = colorways[i];
        std::string default_name;
        // The lookup is searched by the upper-cased colourway. A miss leaves the default name
        // empty and the colourway still gets its variant.
        if (auto it = lookup.find(to_upper_text(colorway)); it != lookup.end())
            default_name = gen_text(it->second, "color_name");
        int position = static_cast<int>(i);
        std::string primary = tp::get_tech_pack_bom_color_primary_line(section_name, item, default_name, position);
        std::string secondary = tp::get_tech_pack_bom_color_secondary_line(item, position);
        // The computed lines are handed to the override calls, so these steps must stay after the
        // two above. Trimming comes last because the empty test below has to see a blank text as
        // empty.
        primary = trim(tp::get_tech_pack_bom_color_override(item, colorway, "primary", primary));
        secondary = trim(tp::get_tech_pack_bom_color_override(item, colorway, "secondary", secondary));
        BomColorVariant variant;
        // Without a primary line the colourway's own name stands in: NAVY with no primary line and
        // the secondary line N10 gives the label "NAVY | N10".
        variant.color = primary.empty() ? colorway : primary;
        variant.color_code = secondary;
        variant.variant_label = joined_non_empty({variant.color, variant.color_code}, " | ");
        variants.push_back(std::move(variant));
    }
    return variants;
}

std::vector<Record> build_bom_items_from_tech_pack_row(const Record& row, const techpack::ThumbnailLookup& lookup,
                                                       const std::string& now) {
    std::vector<Record> records;
    const Json bom_data = row.value("bom_data", Json::array());
    // A missing bom_data was read as an empty list; a value of another type ends here with no
    // records.
    if (!bom_data.is_array()) return records;
    std::string style = gen_text(row, "style_code");
    Json overview = row.value("overview_data", Json::object());
    // A value of another type is replaced by an empty object, so the season and collection
    // fallbacks below find nothing in it instead of failing.
    if (!overview.is_object()) overview = Json::object();
    std::string season = gen_text(row, "season");
    if (season.empty()) season = gen_text(overview, "season");
    std::string collection = gen_text(row, "collection");
    if (collection.empty()) collection = gen_text(overview, "brand");
    // Built once for the row, since the display texts of its items all use the same set.
    auto tokens = tp::build_tech_pack_bom_color_token_set(row);
    std::map<std::string, int> numbers;
    int section_index = -1;
    for (const auto& section : bom_data) {
        if (!section.is_object()) continue;
        // Counted after the object test, so an entry that is no object takes no index, while a
        // section without an items list still does. The item index below follows the same rule.
        ++section_index;
        std::string section_name = gen_text(section, "section");
        BomSectionKind kind = bom_section_kind(section_name);
        auto colorways = section_colorways(section);
        const Json items = section.value("items", Json::array());
        if (!items.is_array()) continue;
        int item_index = -1;
        for (const auto& item : items) {
            if (!item.is_object()) continue;
            ++item_index;
            tp::BomDisplayTexts shown = tp::tech_pack_bom_display_texts(section_name, item, tokens);
            std::string qty_um = gen_text(item, "qty_um");
            auto [quantity, unit] = parse_qty_and_uom(qty_um);
            // The thumbnail lookup gets the item's place counted from 1, while source_item_index
            // below counts from 0.
            std::string image = tp::resolve_tech_pack_bom_item_thumbnail_path(row, section, item, item_index + 1, lookup);
            std::string base_name = shown.component.empty() ? shown.description : shown.component;
            for (const auto& variant : build_tech_pack_bom_item_variants(row, section_name, item, colorways)) {
                // The count runs per section name regardless of case, across sections of the same
                // name, and each variant takes a number. A first MATERIAL item split into two
                // colourways gets 001 and 002, and the next item starts at 003.
                int number = ++numbers[to_upper_text(section_name)];
                // Starting from the default payload gives the fields not set below their default
                // values.
                Record record = default_bom_item_payload();
                record["style_code"] = style;
                record["bom_version"] = TECH_PACK_BOM_VERSION;
                record["bom_name"] = TECH_PACK_BOM_NAME;
                record["season"] = season;
                record["collection"] = collection;
                record["item_code"] = build_bom_item_code(style, section_name, number);
                // The trim matters when the base name is empty, as the label would otherwise start
                // with a space. "Zipper" with the label "Black | B01" becomes "Zipper Black |
                // B01".
                record["item_name"] = variant.variant_label.empty() ? base_name
                                                                    : trim(base_name + " " + variant.variant_label);
                record["item_type"] = kind.item_type;
                record["section"] = section_name;
                record["article_ref"] = gen_text(item, "article_ref");
                record["color"] = variant.color;
                record["color_code"] = variant.color_code;
                record["description"] = trim(shown.description);
                record["composition"] = trim(shown.composition);
                record["position_of_use"] = gen_text(item, "position");
                record["spec_summary"] = build_bom_variant_spec_summary(item, qty_um, variant.color, variant.color_code);
                record["uom"] = unit;
                record["qty_per_garment"] = quantity;
                record["trim_size_um"] = gen_text(item, "trim_size_um");
                record["tech_comment"] = trim(shown.comments);
                record["default_supplier"] = gen_text(item, "supplier");
                // An empty unit keeps the stored purchase unit (the upsert keeps it).
                record["purchase_uom"] = unit;
                record["image_path"] = image;
                record["status"] = "draft";
                record["source_style_code"] = style;
                record["source_section"] = section_name;
                record["source_section_index"] = std::to_string(section_index);
                record["source_item_index"] = std::to_string(item_index);
                // Variants of one item carry the same payload and the same source indexes, so
                // these fields lead back to the source item but do not tell its variants apart.
                record["source_payload_json"] = dump_json(item);
                record["created_at"] = now;
                records.push_back(std::move(record));
            }
        }
    }
    return records;
}

std::vector<std::string> bom_generation_styles(const std::vector<std::string>& ticked, const std::string& selected) {
    // Ticked entries that normalise to the same code collapse into one, and the set gives them
    // back sorted.
    std::set<std::string> styles;
    for (const auto& style : ticked)
        if (auto code = normalize_style_identifier(style); !code.empty()) styles.insert(code);
    // The selected style counts only when no ticked entry survives normalising, so ticks that come
    // out empty do not block it.
    if (!styles.empty()) return {styles.begin(), styles.end()};
    if (auto code = normalize_style_identifier(selected); !code.empty()) return {code};
    return {};
}

std::vector<std::string> filter_bom_generation_style_candidates(const std::vector<std::string>& candidates,
                                                                std::string_view search) {
    std::string query = to_lower_text(trim(search));
    // Sorting a copy first keeps both groups below in order, since codes are appended as they
    // come. For the search "b1", the candidates AB10 and B12 give B12 and then AB10.
    std::vector<std::string> sorted = candidates;
    std::sort(sorted.begin(), sorted.end());
    if (query.empty()) return sorted;
    std::vector<std::string> starting, containing;
    for (const auto& code : sorted) {
        std::string lower = to_lower_text(code);
        if (lower.starts_with(query))
            starting.push_back(code);
        else if (lower.find(query) != std::string::npos)
            containing.push_back(code);
    }
    starting.insert(starting.end(), containing.begin(), containing.end());
    return starting;
}

std::vector<store::EntityHistoryTexts> bom_batch_audit_texts(const std::vector<store::BomUpsertOutcome>& outcomes,
                                                             const Record& actor) {
    const std::string email = record_trimmed(actor, "email");
    const std::string name = record_trimmed(actor, "display_name");
    // One time for the batch: its items are saved in one transaction.
    const std::string changed_at = now_local_text();
    // Stands in for the previous state of an item that was just created, so the comparison below
    // has something to compare with in both cases.
    static const Json no_item;
    std::vector<store::EntityHistoryTexts> rows;
    rows.reserve(outcomes.size());
    for (const auto& outcome : outcomes) {
        // Outcomes with another result, such as refused or unchanged, leave no audit row.
        if (outcome.result != "stored") continue;
        const char* action = outcome.before ? "update" : "create";
        auto decision = should_record_entity_history(action, outcome.before ? *outcome.before : no_item,
                                                     outcome.item, std::nullopt);
        // Even a stored item goes without a row when the comparison of its two states finds
        // nothing to record.
        if (!decision.record) continue;
        std::string code = record_trimmed(outcome.item, "item_code");
        // The reference is good until the next emplace_back; the reserve above also keeps the rows
        // from being moved as the list grows.
        store::EntityHistoryTexts& row = rows.emplace_back();
        row.scope = "bom";
        row.entity_key = record_trimmed(outcome.item, "item_id");
        row.entity_label = code.empty() ? record_trimmed(outcome.item, "item_name") : code;
        row.action = action;
        row.user_email = email;
        // An actor without a display name appears under the email address, so the name is empty
        // only when both are.
        row.user_display_name = name.empty() ? email : name;
        row.changed_at = changed_at;
        row.summary = "Saved BOM item " + code;
        row.details = std::move(decision.details);
    }
    return rows;
}

std::vector<Record> bom_batch_audit_rows(const std::vector<store::BomUpsertOutcome>& outcomes, const Record& actor) {
    std::vector<Record> rows;
    // The texts are moved out of a temporary list that nothing reads afterwards, so the long
    // detail lines are not copied.
    for (auto& texts : bom_batch_audit_texts(outcomes, actor)) {
        Json details = Json::array();
        auto& lines = details.get_ref<Json::array_t&>();
        lines.reserve(texts.details.size());
        for (auto& line : texts.details) lines.emplace_back(std::move(line));
        Record& row = rows.emplace_back(Record::object());
        // Fields are appended straight to the vector beneath the ordered object, which skips the
        // search for an existing key. The keys must therefore differ from one another, and the
        // reserve must follow if a field is added.
        auto& fields = row.get_ref<Record::object_t&>();
        fields.reserve(10);
        // The id is made here, so building the rows twice from the same outcomes gives different
        // ids.
        fields.Container::emplace_back("history_id", new_hex_id());
        fields.Container::emplace_back("scope", std::move(texts.scope));
        fields.Container::emplace_back("entity_key", std::move(texts.entity_key));
        fields.Container::emplace_back("entity_label", std::move(texts.entity_label));
        fields.Container::emplace_back("action", std::move(texts.action));
        fields.Container::emplace_back("user_email", std::move(texts.user_email));
        fields.Container::emplace_back("user_display_name", std::move(texts.user_display_name));
        fields.Container::emplace_back("changed_at", std::move(texts.changed_at));
        fields.Container::emplace_back("summary", std::move(texts.summary));
        fields.Container::emplace_back("details", std::move(details));
    }
    return rows;
}

std::string bom_generation_done_text(std::size_t generated) {
    return "Generated " + std::to_string(generated) + " BOM item(s) from Tech Pack.";
}

}  // namespace moravel::domain::bom
