/*
 * Defines which fields a report can offer, how each is labelled, and how ticked order rows become
 * export rows. Five field lists, one per scope, feed both report_field_keys, which gives the keys
 * to choose from, and a shared map that turns a key into its text key. LINE_ITEM_REPORT_FIELD_MAP
 * ties the two halves together: it tells whether a selection needs line items, and which line
 * value fills each such column. build_purchase_order_export_rows then makes one row per list row
 * or one per matching line, passing its values through report_display_value.
 */
#include "domain/orders/report_rows.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "domain/orders/versions.h"

#include <algorithm>
#include <map>
#include <set>

namespace moravel::domain::orders {

// Each pair is a report key and the text key of its label. The order here is the order
// report_field_keys returns. The item_ keys at the end must match those of
// LINE_ITEM_REPORT_FIELD_MAP, or the column is neither recognised as a line field nor filled from
// the lines.
const std::vector<ReportField> PURCHASE_ORDER_REPORT_FIELDS = {
    {"po_number", "po_number"},
    {"po_date", "po_date"},
    {"po_time", "po_time"},
    {"simple_domestic_pt", "simple_domestic_pt"},
    {"dept_number", "dept_number"},
    {"order_date", "order_date"},
    {"ship_date", "ship_date"},
    {"cancel_date", "cancel_date"},
    {"vendor_name", "vendor_name"},
    {"vendor_attention", "vendor_attention"},
    {"vendor_email", "vendor_email"},
    {"buyer_name", "buyer_name"},
    {"buyer_email", "buyer_email"},
    {"style", "tree_style"},
    {"season", "tech_pack_season_column"},
    {"duns", "duns"},
    {"duvidu_code", "duvidu_code"},
    {"terms", "terms"},
    {"fob_point", "fob_point"},
    {"freight_allowance", "freight_allowance"},
    {"total_packs_ordered", "total_packs_ordered"},
    {"total_units", "total_units"},
    {"total_cost", "total_cost"},
    {"total_qty", "total_qty"},
    {"store_number", "store_number"},
    {"mark_for", "mark_for"},
    {"ship_to_full", "ship_to_full"},
    {"shipping_address", "shipping_address"},
    {"mailing_address", "mailing_address"},
    {"vendor_address", "vendor_address"},
    {"source_pdf", "report_source_pdf"},
    {"created_at", "report_created_at"},
    {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"},
    {"item_sku", "report_item_sku"},
    {"item_style", "report_item_style"},
    {"item_color", "report_item_color"},
    {"item_size", "report_item_size"},
    {"item_description", "report_item_description"},
    {"item_upc", "report_item_upc"},
    {"item_cost", "report_item_cost"},
    {"item_comp", "report_item_comp"},
    {"item_retail", "report_item_retail"},
    {"item_pack_qty", "report_item_pack_qty"},
    {"item_total_packs", "report_item_total_packs"},
    {"item_total_units", "report_item_total_units"},
};
// A key may stand in several lists, but labels are looked up by key alone, without the scope. A
// shared key such as season or style_code therefore needs the same text key in every list: a
// different one in a later list would be ignored.
const std::vector<ReportField> COSTING_REPORT_FIELDS = {
    {"collection", "report_costing_collection"},
    {"season", "tech_pack_season_column"},
    {"dept_number", "dept_number"},
    {"mj_class", "costing_mj_class_column"},
    {"sub_class", "costing_sub_class_column"},
    {"style_code", "report_costing_style"},
    {"color_label", "report_costing_color"},
    {"manf_color", "costing_manf_color_column"},
    {"color_code", "costing_color_code_column"},
    {"product_type", "costing_product_type_column"},
    {"ticket_type", "costing_ticket_type_column"},
    {"packing_type", "costing_packing_type_column"},
    {"description", "report_costing_description"},
    {"fabrication", "costing_fabrication_column"},
    {"size_range", "costing_size_range_column"},
    {"size_scale", "costing_size_scale_column"},
    {"allocation_multiple", "costing_allocation_multiple_column"},
    {"min_qty", "costing_min_column"},
    {"max_qty", "costing_max_column"},
    {"inner_pack", "costing_inner_column"},
    {"outer_pack", "costing_master_pack_column"},
    {"hanger_supplier", "costing_hanger_supplier_column"},
    {"hanger_type", "costing_hanger_type_column"},
    {"item_retail", "report_item_retail"},
    {"po_number", "po_number"},
    {"total_units", "total_units"},
    {"source_pdf", "report_source_pdf"},
    {"created_at", "report_created_at"},
    {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"},
    {"image_path", "report_costing_image_path"},
    {"page_number", "report_costing_page_number"},
};
// For the "all" scope style_code already came from the costing list, so the first key this list
// adds is style_name.
const std::vector<ReportField> TECH_PACK_REPORT_FIELDS = {
    {"style_code", "report_costing_style"},
    {"style_name", "report_tech_pack_style_name"},
    {"season", "tech_pack_season_column"},
    {"collection", "report_costing_collection"},
    {"po_summary", "report_tech_pack_po_summary"},
    {"ihd", "po_ihd_column"},
    {"ex_fty_date_plan", "production_ex_fty_date_plan_column"},
    {"bom_summary", "tech_pack_bom_column"},
    {"construction_summary", "tech_pack_construction_column"},
    {"sample_summary", "report_tech_pack_sample_summary"},
    {"sample_quality", "samples_quality_column"},
    {"production_summary", "report_tech_pack_production_summary"},
    {"quality_summary", "report_tech_pack_quality_summary"},
    {"factory", "tech_pack_factory"},
    {"sample_stage", "report_tech_pack_sample_stage"},
    {"production_status", "report_tech_pack_production_status"},
    {"quality_status", "report_tech_pack_quality_status"},
    {"overview_notes", "tech_pack_overview_notes"},
    {"instructions_notes", "tech_pack_instructions_notes"},
    {"stitching_notes", "tech_pack_stitching_notes"},
    {"pom_notes", "tech_pack_pom_notes"},
    {"events_notes", "tech_pack_events_notes"},
    {"last_updated", "report_tech_pack_last_updated"},
    {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"},
    {"source_files", "report_tech_pack_source_files"},
    {"preview_images", "report_tech_pack_preview_images"},
    {"image_path", "report_costing_image_path"},
};
// ihd and ex_fty_date_plan stand in the tech-pack list as well, with the same text keys. Change
// them in both places. The key `image` here is separate from `image_path` in the costing and
// tech-pack lists.
const std::vector<ReportField> SAMPLES_REPORT_FIELDS = {
    {"created_at", "report_created_at"},
    {"request_number", "samples_request_column"},
    {"style", "tree_style"},
    {"parent_summary", "tech_pack_parent_column"},
    {"season", "tech_pack_season_column"},
    {"ihd", "po_ihd_column"},
    {"ex_fty_date_plan", "production_ex_fty_date_plan_column"},
    {"image", "samples_image_column"},
    {"description", "report_costing_description"},
    {"mr_pic", "samples_mr_pic_column"},
    {"pattern_pic", "samples_pattern_pic_column"},
    {"sewer_pic", "samples_sewer_pic_column"},
    {"ie_pic", "samples_ie_pic_column"},
    {"material_date", "samples_material_date_column"},
    {"deadline", "samples_deadline_column"},
    {"sample_type", "samples_type_column"},
    {"sample_quality", "samples_quality_column"},
    {"color", "samples_color_column"},
    {"size", "samples_size_column"},
    {"quantity", "samples_quantity_column"},
    {"total_quantity", "samples_total_quantity_column"},
    {"cutting_date", "samples_cutting_date_column"},
    {"sewing_date", "samples_sewing_date_column"},
    {"finishing_date", "samples_finishing_date_column"},
    {"sending_date", "samples_sending_date_column"},
    {"product_status", "samples_product_status_column"},
    {"fit_evals_status", "samples_fit_status_column"},
    {"upload_comment_date", "samples_upload_comment_date_column"},
    {"buyer_comment_date", "samples_buyer_comment_date_column"},
    {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"},
    {"remark", "samples_remark_column"},
};
// Report keys and text keys are separate sets of names: composition is labelled by the text key
// item_comp, which has nothing to do with the report key item_comp of the purchase-order list. The
// keys item_code, item_name and item_type are not in LINE_ITEM_REPORT_FIELD_MAP, so choosing them
// does not ask for line items.
const std::vector<ReportField> BOM_REPORT_FIELDS = {
    {"style_code", "report_costing_style"},
    {"bom_version", "bom_version_column"},
    {"item_code", "bom_item_code_column"},
    {"item_name", "bom_item_name_column"},
    {"item_type", "bom_item_type_column"},
    {"section", "bom_section_column"},
    {"article_ref", "bom_article_column"},
    {"color", "samples_color_column"},
    {"description", "report_costing_description"},
    {"composition", "item_comp"},
    {"position_of_use", "bom_position_column"},
    {"spec_summary", "bom_spec_summary_column"},
    {"uom", "bom_uom_column"},
    {"qty_per_garment", "bom_qty_per_garment_column"},
    {"trim_size_um", "bom_trim_size_um_column"},
    {"default_supplier", "bom_supplier_column"},
    {"purchase_uom", "bom_purchase_uom_column"},
    {"standard_price", "bom_standard_price_column"},
    {"currency", "bom_currency_column"},
    {"status", "active_status"},
    {"created_at", "report_created_at"},
    {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"},
};

// Pairs a report key with the field of the line that fills it, so item_cost is read from
// cost_unit. An entry added here does two things at once: selecting its key makes
// selected_report_uses_line_items true, and every line row of the export gets that column.
const std::vector<std::pair<std::string_view, std::string_view>> LINE_ITEM_REPORT_FIELD_MAP = {
    {"item_sku", "sku"},           {"item_style", "mfg_style"},     {"item_color", "mfg_color"},
    {"item_size", "size_desc"},    {"item_description", "description"}, {"item_upc", "upc"},
    {"item_cost", "cost_unit"},    {"item_comp", "comp"},           {"item_retail", "retail"},
    {"item_pack_qty", "pack_qty"}, {"item_total_packs", "total_packs"}, {"item_total_units", "total_units"},
};

namespace {

// This order decides where a shared key appears in the "all" scope and which list's text key is
// kept in the map. It holds pointers to the lists above, not copies, and a new list must be added
// here as well as to the scope names in report_field_keys.
const std::vector<const std::vector<ReportField>*>& scope_lists() {
    static const std::vector<const std::vector<ReportField>*> lists = {
        &PURCHASE_ORDER_REPORT_FIELDS, &COSTING_REPORT_FIELDS, &TECH_PACK_REPORT_FIELDS, &SAMPLES_REPORT_FIELDS,
        &BOM_REPORT_FIELDS};
    return lists;
}

// Field key -> text key, built once.
const std::map<std::string, std::string, std::less<>>& report_fields_map() {
    // A local static is initialised once even when several threads make the first call. It reads
    // the lists at that moment, so nothing may call it before they have been constructed at
    // start-up.
    static const auto map = [] {
        std::map<std::string, std::string, std::less<>> out;
        // emplace leaves an existing key alone, so the first text key entered wins, here and in
        // the loop below.
        for (const auto* list : scope_lists())
            for (const auto& field : *list) out.emplace(field.key, field.text_key);
        for (const auto& [key, text_key] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"created_at", "create_time_column"},
                 {"updated_at", "revised_time_column"},
                 {"latest_user", "latest_user_column"},
                 {"latest_user_display", "latest_user_column"},
                 {"status", "status"},
                 {"is_active", "active_status"}})
            out.emplace(key, text_key);
        return out;
    }();
    return map;
}

// Missing keys, null values and rows that are not objects all read as null, so callers need no
// checks of their own. The result is a reference into `row` or to the shared null, and must not
// outlive the row.
const Json& member(const Record& row, std::string_view key) {
    static const Json none;
    if (!row.is_object()) return none;
    auto it = row.find(key);
    return it == row.end() ? none : *it;
}

// A blank mfg_style counts as missing: with mfg_style "  " and style_code "AB1" the result is
// "AB1". It is empty when neither field has text.
std::string line_style(const Json& line) {
    std::string style = trim(json_text(member(line, "mfg_style")));
    if (style.empty()) style = trim(json_text(member(line, "style_code")));
    return style;
}

}  // namespace

// A key that occurs in several lists is kept at its first place. For "all", season stays where the
// purchase-order list has it and the costing list adds none. An unknown scope gives an empty list.
std::vector<std::string> report_field_keys(std::string_view scope) {
    std::vector<std::string> keys;
    auto add_list = [&](const std::vector<ReportField>& list) {
        for (const auto& field : list)
            if (std::find(keys.begin(), keys.end(), field.key) == keys.end()) keys.emplace_back(field.key);
    };
    if (scope == "purchase_order") add_list(PURCHASE_ORDER_REPORT_FIELDS);
    else if (scope == "costing") add_list(COSTING_REPORT_FIELDS);
    else if (scope == "tech_pack") add_list(TECH_PACK_REPORT_FIELDS);
    else if (scope == "samples") add_list(SAMPLES_REPORT_FIELDS);
    else if (scope == "bom") add_list(BOM_REPORT_FIELDS);
    else if (scope == "all")
        for (const auto* list : scope_lists()) add_list(*list);
    return keys;
}

// A key in none of the lists comes back unchanged, so the caller still gets a text key to look up.
std::string report_field_text_key(std::string_view field_key) {
    const auto& map = report_fields_map();
    auto it = map.find(field_key);
    return it == map.end() ? std::string(field_key) : it->second;
}

std::string report_field_label(std::string_view field_key, const TextCatalog& texts) {
    return texts.t(report_field_text_key(field_key));
}

// One line field is enough, whichever scope it was picked in: item_retail is also in the costing
// list and gives true there too. An empty selection gives false.
bool selected_report_uses_line_items(const std::vector<std::string>& selected_fields) {
    for (const auto& field : selected_fields)
        for (const auto& [key, item_field] : LINE_ITEM_REPORT_FIELD_MAP)
            if (field == key) return true;
    return false;
}

// Null and blank texts become "-". Numbers, flags, arrays and objects pass unchanged, so numeric
// columns stay numeric.
Json report_display_value(const Json& value) {
    if (value.is_null()) return "-";
    if (!value.is_string()) return value;
    // Puts a text of several lines on one: "A\nB" becomes "A | B". The blank check comes after
    // this, so a text of blanks and carriage returns also ends as "-".
    std::string text = replace_all(replace_all(value.get<std::string>(), "\r", " "), "\n", " | ");
    text = trim(text);
    if (text.empty()) return "-";
    return display_value(Json(text));
}

// Works on the top-level fields only; nested arrays and objects are carried over as they are. A
// row that is not an object gives an empty record.
Record normalize_report_record(const Record& row) {
    Record out = Record::object();
    if (!row.is_object()) return out;
    for (const auto& [key, value] : row.items()) out[key] = report_display_value(value);
    return out;
}

// The rows keep the order of `list_rows`, and the lines of a row keep the order of its detail.
// Without line mode no detail is read at all. An exception from `read_detail` is not caught here
// and ends the whole export.
std::vector<Record> build_purchase_order_export_rows(const std::vector<Record>& list_rows, bool line_item_mode,
                                                     const OrderDetailReader& read_detail) {
    std::vector<Record> rows;
    // One read per order, however many of its style rows are ticked.
    std::map<std::int64_t, std::optional<Record>> details;
    for (const auto& list_row : list_rows) {
        Record header = list_row;
        // Built from the raw row and before normalising, so that the address is not put together
        // from "-" placeholders.
        header["ship_to_full"] = build_ship_to_full(list_row);
        header = normalize_report_record(header);
        if (!line_item_mode) {
            rows.push_back(std::move(header));
            continue;
        }
        std::int64_t order_id = row_order_id(list_row);
        // An order whose read gave nothing is stored too, so it is not read again for its next
        // style row.
        auto found = details.find(order_id);
        if (found == details.end()) {
            std::optional<Record> detail;
            if (read_detail) detail = read_detail(order_id);
            found = details.emplace(order_id, std::move(detail)).first;
        }
        // These pointers lead into the detail kept in `details`. Map entries do not move when
        // others are added, and the pointers are used only within this pass.
        std::vector<const Json*> items;
        if (found->second) {
            const Json& list = member(*found->second, "items");
            // The same lines the detail window lists: styles compared as normalised codes too.
            const std::string style = to_upper_text(trim(json_text(member(list_row, "style"))));
            // Taken from the raw list row, since the normalised header would show "-" for an empty
            // style and then match no line.
            const std::string style_code = normalize_style_identifier(Json(style));
            if (list.is_array())
                for (const auto& line : list) {
                    if (!line.is_object()) continue;
                    const std::string own = to_upper_text(line_style(line));
                    // A row without a style takes every line. Otherwise a line stays when its
                    // upper-cased text is equal, so "ab12" finds "AB12", or when both normalise to
                    // the same code. The check for an empty code stops two styles that both
                    // normalise to nothing from matching each other.
                    if (!style.empty() && own != style &&
                        (style_code.empty() || normalize_style_identifier(Json(own)) != style_code))
                        continue;
                    items.push_back(&line);
                }
        }
        // An order without a detail or matching lines still gives its header row, so each list row
        // appears in the export at least once.
        if (items.empty()) {
            rows.push_back(std::move(header));
            continue;
        }
        for (const Json* line : items) {
            // Every line row starts from the full header. Three matching lines give three rows
            // that repeat the same order values, total_units included, and differ only in the
            // mapped item columns. A field the line lacks reads as null and shows "-".
            Record row = header;
            for (const auto& [key, item_field] : LINE_ITEM_REPORT_FIELD_MAP)
                row[std::string(key)] = report_display_value(member(*line, item_field));
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace moravel::domain::orders
