#pragma once
// The constant tables that several modules share: report fields by scope,
// module order, role ranks, the permission action catalogue, list options,
// shared-list groups and a few sizes and defaults. Fixed at build time.
#include "core/list_helpers.h"
#include "core/permissions.h"

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel {

// A report field and the text key of its label.
struct ReportField {
    std::string_view key;
    std::string_view text_key;
};

inline constexpr ReportField PURCHASE_ORDER_REPORT_FIELDS[] = {
    {"po_number", "po_number"}, {"po_date", "po_date"}, {"po_time", "po_time"},
    {"simple_domestic_pt", "simple_domestic_pt"}, {"dept_number", "dept_number"}, {"order_date", "order_date"},
    {"ship_date", "ship_date"}, {"cancel_date", "cancel_date"}, {"vendor_name", "vendor_name"},
    {"vendor_attention", "vendor_attention"}, {"vendor_email", "vendor_email"}, {"buyer_name", "buyer_name"},
    {"buyer_email", "buyer_email"}, {"style", "tree_style"}, {"season", "tech_pack_season_column"},
    {"duns", "duns"}, {"duvidu_code", "duvidu_code"}, {"terms", "terms"}, {"fob_point", "fob_point"},
    {"freight_allowance", "freight_allowance"}, {"total_packs_ordered", "total_packs_ordered"},
    {"total_units", "total_units"}, {"total_cost", "total_cost"}, {"total_qty", "total_qty"},
    {"store_number", "store_number"}, {"mark_for", "mark_for"}, {"ship_to_full", "ship_to_full"},
    {"shipping_address", "shipping_address"}, {"mailing_address", "mailing_address"},
    {"vendor_address", "vendor_address"}, {"source_pdf", "report_source_pdf"},
    {"created_at", "report_created_at"}, {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"}, {"item_sku", "report_item_sku"},
    {"item_style", "report_item_style"}, {"item_color", "report_item_color"},
    {"item_size", "report_item_size"}, {"item_description", "report_item_description"},
    {"item_upc", "report_item_upc"}, {"item_cost", "report_item_cost"}, {"item_comp", "report_item_comp"},
    {"item_retail", "report_item_retail"}, {"item_pack_qty", "report_item_pack_qty"},
    {"item_total_packs", "report_item_total_packs"}, {"item_total_units", "report_item_total_units"},
};
inline constexpr ReportField COSTING_REPORT_FIELDS[] = {
    {"collection", "report_costing_collection"}, {"season", "report_costing_season"},
    {"dept_number", "costing_dept_column"}, {"mj_class", "costing_mj_class_column"},
    {"sub_class", "costing_sub_class_column"}, {"style_code", "report_costing_style"},
    {"color_label", "report_costing_color"}, {"manf_color", "costing_manf_color_column"},
    {"color_code", "costing_color_code_column"}, {"product_type", "costing_product_type_column"},
    {"ticket_type", "costing_ticket_type_column"}, {"packing_type", "costing_packing_type_column"},
    {"description", "report_costing_description"}, {"fabrication", "costing_fabrication_column"},
    {"size_range", "costing_size_range_column"}, {"size_scale", "costing_size_scale_column"},
    {"allocation_multiple", "costing_allocation_multiple_column"}, {"min_qty", "costing_min_column"},
    {"max_qty", "costing_max_column"}, {"inner_pack", "costing_inner_column"},
    {"outer_pack", "costing_master_pack_column"}, {"hanger_supplier", "costing_hanger_supplier_column"},
    {"hanger_type", "costing_hanger_type_column"}, {"item_retail", "costing_item_retail_column"},
    {"po_number", "costing_po_number_column"}, {"total_units", "costing_total_units_column"},
    {"source_pdf", "report_costing_source_pdf"}, {"created_at", "report_costing_created_at"},
    {"updated_at", "revised_time_column"}, {"latest_user", "latest_user_column"},
    {"image_path", "report_costing_image_path"}, {"page_number", "report_costing_page_number"},
};
inline constexpr ReportField TECH_PACK_REPORT_FIELDS[] = {
    {"style_code", "costing_style_column"}, {"style_name", "report_tech_pack_style_name"},
    {"season", "tech_pack_season_column"}, {"collection", "costing_collection"},
    {"po_summary", "report_tech_pack_po_summary"}, {"ihd", "po_ihd_column"},
    {"ex_fty_date_plan", "production_ex_fty_date_plan_column"}, {"bom_summary", "tech_pack_bom_column"},
    {"construction_summary", "tech_pack_construction_column"},
    {"sample_summary", "report_tech_pack_sample_summary"}, {"sample_quality", "samples_quality_column"},
    {"production_summary", "report_tech_pack_production_summary"},
    {"quality_summary", "report_tech_pack_quality_summary"}, {"factory", "tech_pack_factory"},
    {"sample_stage", "report_tech_pack_sample_stage"},
    {"production_status", "report_tech_pack_production_status"},
    {"quality_status", "report_tech_pack_quality_status"}, {"overview_notes", "tech_pack_overview_notes"},
    {"instructions_notes", "tech_pack_instructions_notes"}, {"stitching_notes", "tech_pack_stitching_notes"},
    {"pom_notes", "tech_pack_pom_notes"}, {"events_notes", "tech_pack_events_notes"},
    {"last_updated", "report_tech_pack_last_updated"}, {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"}, {"source_files", "report_tech_pack_source_files"},
    {"preview_images", "report_tech_pack_preview_images"}, {"image_path", "report_costing_image_path"},
};
inline constexpr ReportField SAMPLES_REPORT_FIELDS[] = {
    {"created_at", "create_time_column"}, {"request_number", "samples_request_column"},
    {"style", "samples_style_column"}, {"parent_summary", "tech_pack_parent_column"},
    {"season", "tech_pack_season_column"}, {"ihd", "po_ihd_column"},
    {"ex_fty_date_plan", "production_ex_fty_date_plan_column"}, {"image", "samples_image_column"},
    {"description", "samples_description_column"}, {"mr_pic", "samples_mr_pic_column"},
    {"pattern_pic", "samples_pattern_pic_column"}, {"sewer_pic", "samples_sewer_pic_column"},
    {"ie_pic", "samples_ie_pic_column"}, {"material_date", "samples_material_date_column"},
    {"deadline", "samples_deadline_column"}, {"sample_type", "samples_type_column"},
    {"sample_quality", "samples_quality_column"}, {"color", "samples_color_column"},
    {"size", "samples_size_column"}, {"quantity", "samples_quantity_column"},
    {"total_quantity", "samples_total_quantity_column"}, {"cutting_date", "samples_cutting_date_column"},
    {"sewing_date", "samples_sewing_date_column"}, {"finishing_date", "samples_finishing_date_column"},
    {"sending_date", "samples_sending_date_column"}, {"product_status", "samples_product_status_column"},
    {"fit_evals_status", "samples_fit_status_column"},
    {"upload_comment_date", "samples_upload_comment_date_column"},
    {"buyer_comment_date", "samples_buyer_comment_date_column"}, {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"}, {"remark", "samples_remark_column"},
};
inline constexpr ReportField BOM_REPORT_FIELDS[] = {
    {"style_code", "tech_pack_style_column"}, {"bom_version", "bom_version_column"},
    {"item_code", "bom_item_code_column"}, {"item_name", "bom_item_name_column"},
    {"item_type", "bom_item_type_column"}, {"section", "bom_section_column"},
    {"article_ref", "bom_article_column"}, {"color", "samples_color_column"},
    {"description", "samples_description_column"}, {"composition", "item_comp"},
    {"position_of_use", "bom_position_column"}, {"spec_summary", "bom_spec_summary_column"},
    {"uom", "bom_uom_column"}, {"qty_per_garment", "bom_qty_per_garment_column"},
    {"trim_size_um", "bom_trim_size_um_column"}, {"default_supplier", "bom_supplier_column"},
    {"purchase_uom", "bom_purchase_uom_column"}, {"standard_price", "bom_standard_price_column"},
    {"currency", "bom_currency_column"}, {"status", "active_status"}, {"created_at", "create_time_column"},
    {"updated_at", "revised_time_column"}, {"latest_user", "latest_user_column"},
};

// Scope key to its field list, in the order "purchase_order", "costing",
// "tech_pack", "samples", "bom", and last "all": every field of the five
// lists once, at its first occurrence.
const std::vector<std::pair<std::string_view, std::vector<ReportField>>>& REPORT_FIELDS_BY_SCOPE();
// The field list of a scope; empty for an unknown scope.
const std::vector<ReportField>& report_fields_for_scope(std::string_view scope);
bool is_report_scope(std::string_view scope);
// Field key to label text key over every scope in order, a later scope
// replacing an earlier entry; since "all" comes last, each field keeps the
// text key of its first occurrence.
std::map<std::string, std::string, std::less<>> report_field_label_keys();

// Label text keys of fields that every record kind has.
inline constexpr std::pair<std::string_view, std::string_view> COMMON_FIELD_TEXT_KEYS[] = {
    {"created_at", "create_time_column"}, {"updated_at", "revised_time_column"},
    {"latest_user", "latest_user_column"}, {"latest_user_display", "latest_user_column"},
    {"status", "status"}, {"is_active", "active_status"}};

// Purchase-order report fields that come from an order's line items: report
// field key to line item key. Any of them gives one report row per line item.
inline constexpr std::pair<std::string_view, std::string_view> LINE_ITEM_REPORT_FIELD_MAP[] = {
    {"item_sku", "sku"},          {"item_style", "mfg_style"},     {"item_color", "mfg_color"},
    {"item_size", "size_desc"},   {"item_description", "description"}, {"item_upc", "upc"},
    {"item_cost", "cost_unit"},   {"item_comp", "comp"},           {"item_retail", "retail"},
    {"item_pack_qty", "pack_qty"}, {"item_total_packs", "total_packs"}, {"item_total_units", "total_units"}};

inline constexpr std::string_view COSTING_WS_EXTRA_FIELDS_SETTING_KEY = "costing_ws_extra_fields";
inline constexpr std::string_view COSTING_WS_EXTRA_FIELD_KEYS[] = {
    "mj_class",     "sub_class",       "color_code",  "product_type", "ticket_type", "packing_type", "allocation_multiple",
    "min_qty",      "max_qty",         "hanger_supplier", "hanger_type", "item_retail", "po_number"};

// The modules with a sidebar button, in their default order; also the set of
// keys a stored order may contain.
inline constexpr std::array<std::string_view, 18> DEFAULT_MODULE_ORDER = {
    "dashboard", "purchase_order", "costing", "bom",   "purchasing", "warehouse", "tech_pack", "samples", "production",
    "qa",        "finance",        "hr",      "admin", "tool",       "setting",   "history",   "moderate", "user"};
inline constexpr auto ALL_MODULE_ORDER = DEFAULT_MODULE_ORDER;
// The modules whose permissions an administrator edits.
inline constexpr auto MANAGED_MODULE_KEYS = EDITABLE_MODULE_KEYS;
// The role pages of the sidebar, which permissions do not manage.
inline constexpr std::array<std::string_view, 3> ROLE_PAGE_KEYS = {"admin", "moderate", "user"};

// "user" 0, "moderate" 1, "admin" 2; any other role ranks as "user".
int role_rank(std::string_view role);

// The text key of an action's label; empty for a key the model does not define.
std::string permission_action_text_key(std::string_view action_key);
// The 74 action keys of the permission model with their label text keys.
const std::vector<std::pair<std::string_view, std::string>>& PERMISSION_ACTION_CATALOG();

const ListOptions& SORT_ORDER_OPTIONS();
// The purchase-order list's sort choices, also used under the name SORT_KEY_OPTIONS.
const ListOptions& PO_SORT_KEY_OPTIONS();
inline const ListOptions& SORT_KEY_OPTIONS() { return PO_SORT_KEY_OPTIONS(); }

// The account lists' filter and sort choices.
const ListOptions& ACCOUNT_FILTER_FIELD_OPTIONS();
const ListOptions& ACCOUNT_SORT_KEY_OPTIONS();
inline constexpr std::string_view ACCOUNT_DATE_FILTER_FIELDS[] = {"created_at", "updated_at"};
inline constexpr std::string_view ACCOUNT_ALL_FILTER_FIELDS[] = {"email",           "display_name", "role",
                                                                 "approval_status", "is_active",    "created_at",
                                                                 "updated_at"};

// The fixed groups of the shared people lists, in their default order.
struct SharedListGroup {
    std::string_view key;
    std::string_view text_key;
};
inline constexpr SharedListGroup SHARED_LIST_GROUPS[] = {
    {"mr", "shared_lists_group_mr"},
    {"pattern", "shared_lists_group_pattern"},
    {"sewer", "shared_lists_group_sewer"},
    {"ie", "shared_lists_group_ie"},
    {"fabric", "shared_lists_group_fabric"},
    {"trims", "shared_lists_group_trims"},
    {"production", "shared_lists_group_production"},
    {"qa", "shared_lists_group_qa"},
    {"accountant", "shared_lists_group_accountant"},
    {"hr", "shared_lists_group_hr"},
    {"costing", "shared_lists_group_costing"},
    {"sample_type", "shared_lists_group_sample_type"},
};

// The start-up loading window and overlay, and their progress bar, in pixels.
inline constexpr int LOADING_POPUP_WIDTH = 440;
inline constexpr int LOADING_POPUP_HEIGHT = 152;
inline constexpr int LOADING_PROGRESS_WIDTH = 395;
inline constexpr int LOADING_PROGRESS_HEIGHT = 16;
// Window icon files in the assets folder beside the program.
inline constexpr std::string_view WINDOW_ICON_PNG = "orlan_erp_app.png";
inline constexpr std::string_view WINDOW_ICON_ICO = "orlan_erp_app.ico";
// The download tool's folder when its settings name none.
inline constexpr std::string_view DEFAULT_DOWNLOAD_TECH_PACK_FOLDER = "D:\\download\\tech pack";

// The feature units in the order the application attaches them; a later unit
// replaces an earlier operation of the same name.
inline constexpr std::array<std::string_view, 14> MODULE_BINDING_ORDER = {
    "date_picker", "purchase_order", "costing_list", "bom",          "tech_pack_list", "samples",   "production",
    "qa",          "hr",             "history",      "supplier",     "translation",    "report_builder",
    "tech_pack_detail"};

}  // namespace moravel
