/*
 * Builds the rows of the costing list and answers how they are shown, filtered and sorted. Each
 * style row is expanded into one list row per stored costing form, or a single default one, and
 * all of these share the same style object. The texts for cells, field filters and the all-fields
 * search are computed once at expansion, so a row's option, status and update time must be set
 * before that and the texts don't follow later changes. Style rows keep their variants apart from
 * the other fields, as pointers with a colour label, and put them back only when a full record is
 * asked for.
 */
#include "domain/costing/costing_list.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "store/costing_form_records.h"

#include <algorithm>
#include <optional>

namespace moravel::domain::costing {

namespace {

const Json& value_in(const Json& map, std::string_view key) {
    // A missing key and a map that is no object both read as this shared null, so callers can
    // chain lookups without checks. Otherwise the reference points into the map and lives only as
    // long as it does.
    static const Json none;
    if (!map.is_object()) return none;
    auto it = map.find(key);
    return it == map.end() ? none : *it;
}

std::string trimmed_text(const Json& value) { return value.is_null() ? std::string() : trim(json_text(value)); }

bool style_row_active(const Record& row) { return parse_active_flag(value_in(row, "is_active"), true); }

std::vector<std::string> all_fields_list() {
    std::vector<std::string> fields;
    for (const auto& option : costing_filter_field_options())
        if (option.key != ALL_FIELDS_KEY) fields.emplace_back(option.key);
    return fields;
}

// The text a filter compares: "active"/"inactive" for the flag, else the display form.
std::string filter_text_of(const CostingListRow& row, std::string_view key) {
    if (key == "is_active") return style_row_active(*row.style) ? "active" : "inactive";
    return fold_case(trim(display_value(row.field(key))));
}

// Needs the row's style, option, status and updated_at in place. Cells line up with
// costing_columns() and filter texts with costing_all_filter_fields(), so both are found by index.
void build_caches(CostingListRow& row) {
    const auto& columns = costing_columns();
    row.cells.reserve(columns.size());
    for (const auto& column : columns) {
        std::string_view key = column.key;
        // This column has no text, but its empty cell keeps the later cells at their column's
        // index.
        if (key == "select_flag") row.cells.emplace_back();
        else if (key == "option") row.cells.push_back(row.option);
        else if (key == "status") row.cells.push_back(display_value(Json(row.status)));
        else if (key == "updated_at") row.cells.push_back(display_value(Json(row.updated_at)));
        else row.cells.push_back(costing_cell_text(*row.style, key));
    }
    const auto& fields = costing_all_filter_fields();
    row.filter_texts.reserve(fields.size());
    std::string hay;
    for (const auto& key : fields) {
        row.filter_texts.push_back(filter_text_of(row, key));
        // The all-fields text shows the flag as its word, so "active" is in "inactive" too.
        if (!hay.empty()) hay += ' ';
        hay += row.filter_texts.back();
    }
    // The description and picture are never the label: the items as stored serve.
    for (std::size_t i = 0; i < row.style->variant_count(); ++i) {
        const Json& variant = row.style->variant_item(i);
        hay += ' ';
        hay += fold_case(display_value(value_in(variant, "description")));
        // The first variant with a non-blank picture path supplies the row's picture; later ones
        // are no longer looked at.
        if (row.image_path.empty()) {
            const Json& path = value_in(variant, "image_path");
            if (path.is_string()) row.image_path = trim(path.get<std::string>());
        }
    }
    row.haystack = std::move(hay);
}

// Gives the index into a row's filter_texts, or nothing for a key that isn't a filter field and so
// has no cached text.
std::optional<std::size_t> all_field_position(std::string_view key) {
    const auto& fields = costing_all_filter_fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key) return i;
    return std::nullopt;
}

Json color_label_of(std::uint32_t label) { return Json("Color " + std::to_string(label)); }

// An item as a row shows it, entry by entry, without making the labelled copy.
class ShownItem {
public:
    ShownItem(const Json& item, std::uint32_t label)
        : fields_(item.get_ref<const Record::object_t&>()),
          label_(label ? color_label_of(label) : Json()),
          labelled_(label != 0),
          appended_(label && fields_.find("color_label") == fields_.end()) {}
    std::size_t size() const { return fields_.size() + (appended_ ? 1 : 0); }
    // Valid for positions below size(). The one position past the stored fields is the label's,
    // for an item that has no color_label of its own.
    const std::string& key(std::size_t at) const { return at < fields_.size() ? fields_.begin()[at].first : COLOR_LABEL; }
    const Json& value(std::size_t at) const {
        // The label replaces a stored color_label where it stands, or is the extra last entry,
        // just as StyleRow::labelled() places it.
        if (at >= fields_.size() || (labelled_ && fields_.begin()[at].first == COLOR_LABEL)) return label_;
        return fields_.begin()[at].second;
    }

private:
    static inline const std::string COLOR_LABEL = "color_label";
    const Record::object_t& fields_;
    Json label_;
    bool labelled_;
    bool appended_;
};

// Compares what the variants show and not how they are held: an item storing "Color 2" with label
// 0 equals one storing another color_label with label 2, if the rest agrees. Entry order counts,
// as it does when two ordered records are compared.
bool same_variant(const CostingVariant& a, const CostingVariant& b) {
    // Rows that share their items end here, without reading the items.
    if (a.item == b.item && a.label == b.label) return true;
    if (!a.label && !b.label) return *a.item == *b.item;
    // A label has no effect on an item that is no object, so these compare as stored; ShownItem
    // can't take them.
    if (!a.item->is_object() || !b.item->is_object())
        return StyleRow::labelled(*a.item, a.label) == StyleRow::labelled(*b.item, b.label);
    const ShownItem mine(*a.item, a.label), theirs(*b.item, b.label);
    if (mine.size() != theirs.size()) return false;
    for (std::size_t at = 0; at < mine.size(); ++at)
        if (mine.key(at) != theirs.key(at) || mine.value(at) != theirs.value(at)) return false;
    return true;
}

}  // namespace

// Takes a "variants" array out of the fields and remembers where it stood: from {a, variants, b}
// the fields keep a and b, and variants_at_ is 1. A "variants" value that is no array stays an
// ordinary field.
StyleRow::StyleRow(Record row) : Record(std::move(row)) {
    if (!is_object()) return;
    auto& fields = get_ref<Record::object_t&>();
    for (std::size_t at = 0; at < fields.size(); ++at) {
        if (fields.begin()[at].first != "variants" || !fields.begin()[at].second.is_array()) continue;
        // The array moves to the heap before pointers to its items are taken. Moving the shared
        // pointer into owner_ later leaves the items where they are, and copies of the row keep
        // them alive together.
        auto items = std::make_shared<Json>(std::move(fields.begin()[at].second));
        fields.erase(fields.begin() + std::ptrdiff_t(at));
        variants_.reserve(items->size());
        for (const Json& item : *items) variants_.push_back({&item, 0});
        owner_ = std::move(items);
        variants_at_ = at;
        break;
    }
}

// The variants are raw pointers, so the owner must keep their items alive. With variants_at_ set
// to the number of fields, record() puts the variants last.
StyleRow::StyleRow(Record fields, std::vector<CostingVariant> variants, std::shared_ptr<const void> owner)
    : Record(std::move(fields)), variants_(std::move(variants)), owner_(std::move(owner)), variants_at_(size()) {}

Json StyleRow::labelled(const Json& item, std::uint32_t label) {
    // Label 0 and items that are no object come back as plain copies.
    if (!label || !item.is_object()) return item;
    // The label goes into the copy as it is made: the map keeps its keys in a
    // list, which a later insertion would search and grow.
    const auto& source = item.get_ref<const Record::object_t&>();
    Json copy = Record::object();
    auto& fields = copy.get_ref<Record::object_t&>();
    fields.reserve(source.size() + 1);
    bool placed = false;
    for (const auto& [key, value] : source) {
        // A stored color_label gives way to the new one at its own position, so the order of the
        // keys doesn't change; without one the label is added at the end.
        if (key == "color_label") {
            fields.emplace_back(key, color_label_of(label));
            placed = true;
        } else {
            fields.emplace_back(key, value);
        }
    }
    if (!placed) fields.emplace_back("color_label", color_label_of(label));
    return copy;
}

Json StyleRow::variant(std::size_t i) const { return labelled(*variants_[i].item, variants_[i].label); }

Json StyleRow::variants_json() const {
    // A row without variants gives null and not an empty array, so the two stay distinct.
    if (!has_variants()) return Json();
    Json list = Json::array();
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(variants_.size());
    for (std::size_t i = 0; i < variants_.size(); ++i) items.push_back(variant(i));
    return list;
}

Record StyleRow::record() const {
    const Record& own = *this;
    if (!has_variants() || !own.is_object()) return own;
    const auto& fields = own.get_ref<const Record::object_t&>();
    Record row = Record::object();
    auto& made = row.get_ref<Record::object_t&>();
    made.reserve(fields.size() + 1);
    // Runs one step past the last field so that variants can also come last. With fields a and b
    // and variants_at_ 1 the steps give a, then variants and b, then nothing. If fields were
    // removed since and the position lies beyond the end, the last step still places the variants.
    for (std::size_t at = 0; at <= fields.size(); ++at) {
        if (at == variants_at_ || (at == fields.size() && variants_at_ > fields.size()))
            made.emplace_back("variants", variants_json());
        if (at < fields.size()) made.emplace_back(fields.begin()[at].first, fields.begin()[at].second);
    }
    return row;
}

bool StyleRow::same_as(const StyleRow& other) const {
    if (variants_at_ != other.variants_at_ || variants_.size() != other.variants_.size()) return false;
    // The casts compare the plain fields with the record's own operator; the variants aren't among
    // them and are compared one by one below, after the cheaper checks have passed.
    if (static_cast<const Record&>(*this) != static_cast<const Record&>(other)) return false;
    for (std::size_t i = 0; i < variants_.size(); ++i)
        if (!same_variant(variants_[i], other.variants_[i])) return false;
    return true;
}

// The order here is the order of each row's cells. Keys other than select_flag, option, status and
// updated_at are read from the style, so a new column for a value of the form needs its own branch
// in build_caches().
const std::vector<CostingColumn>& costing_columns() {
    static const std::vector<CostingColumn> columns = {
        {"created_at", "create_time_column", 145, 'c'},
        {"select_flag", "tree_export", 60, 'c'},
        {"collection", "costing_collection_column", 120, 'l'},
        {"season", "costing_season_column", 110, 'c'},
        {"dept_number", "costing_dept_column", 70, 'c'},
        {"mj_class", "costing_mj_class_column", 80, 'c'},
        {"sub_class", "costing_sub_class_column", 80, 'c'},
        {"buyer", "buyer_name", 90, 'l'},
        {"style_code", "costing_style_column", 100, 'l'},
        {"description", "costing_description_column", 220, 'l'},
        {"fabrication", "costing_fabrication_column", 140, 'l'},
        {"manf_color", "costing_manf_color_column", 120, 'l'},
        {"color_code", "costing_color_code_column", 90, 'c'},
        {"product_type", "costing_product_type_column", 110, 'l'},
        {"ticket_type", "costing_ticket_type_column", 110, 'l'},
        {"packing_type", "costing_packing_type_column", 90, 'c'},
        {"size_range", "costing_size_range_column", 90, 'c'},
        {"size_scale", "costing_size_scale_column", 90, 'c'},
        {"allocation_multiple", "costing_allocation_multiple_column", 120, 'c'},
        {"min_qty", "costing_min_column", 70, 'r'},
        {"max_qty", "costing_max_column", 70, 'r'},
        {"inner_pack", "costing_inner_column", 90, 'c'},
        {"outer_pack", "costing_master_pack_column", 90, 'c'},
        {"hanger_supplier", "costing_hanger_supplier_column", 130, 'l'},
        {"hanger_type", "costing_hanger_type_column", 110, 'l'},
        {"item_retail", "costing_item_retail_column", 90, 'r'},
        {"po_number", "costing_po_number_column", 110, 'l'},
        {"total_units", "costing_total_units_column", 90, 'r'},
        {"is_active", "active_status", 90, 'c'},
        {"status", "status", 90, 'c'},
        {"option", "costing_option_column", 90, 'c'},
        {"updated_at", "revised_time_column", 145, 'c'},
        {"latest_user", "latest_user_column", 140, 'l'},
    };
    return columns;
}

const ListOptions& costing_sort_key_options() {
    static const ListOptions options = {
        {"collection", "costing_collection_column"}, {"season", "costing_season_column"},
        {"dept_number", "costing_dept_column"}, {"mj_class", "costing_mj_class_column"},
        {"sub_class", "costing_sub_class_column"}, {"buyer", "buyer_name"},
        {"style_code", "costing_style_column"}, {"manf_color", "costing_manf_color_column"},
        {"color_code", "costing_color_code_column"}, {"product_type", "costing_product_type_column"},
        {"ticket_type", "costing_ticket_type_column"}, {"packing_type", "costing_packing_type_column"},
        {"fabrication", "costing_fabrication_column"}, {"size_range", "costing_size_range_column"},
        {"size_scale", "costing_size_scale_column"}, {"allocation_multiple", "costing_allocation_multiple_column"},
        {"min_qty", "costing_min_column"}, {"max_qty", "costing_max_column"},
        {"inner_pack", "costing_inner_column"}, {"outer_pack", "costing_master_pack_column"},
        {"hanger_supplier", "costing_hanger_supplier_column"}, {"hanger_type", "costing_hanger_type_column"},
        {"item_retail", "costing_item_retail_column"}, {"po_number", "costing_po_number_column"},
        {"total_units", "costing_total_units_column"}, {"description", "costing_description_column"},
        {"is_active", "active_status"}, {"status", "status"}, {"option", "costing_option_column"},
    };
    return options;
}

// Each entry except the all-fields one also becomes a cached filter text and a part of the
// all-fields search, in this order. A key added here is therefore searched without further code;
// latest_user is not listed, so a search doesn't look at it.
const ListOptions& costing_filter_field_options() {
    static const ListOptions options = {
        {ALL_FIELDS_KEY, "samples_filter_all_option"}, {"collection", "costing_collection_column"},
        {"season", "costing_season_column"}, {"dept_number", "costing_dept_column"},
        {"mj_class", "costing_mj_class_column"}, {"sub_class", "costing_sub_class_column"},
        {"buyer", "buyer_name"}, {"style_code", "costing_style_column"},
        {"description", "costing_description_column"}, {"fabrication", "costing_fabrication_column"},
        {"manf_color", "costing_manf_color_column"}, {"color_code", "costing_color_code_column"},
        {"product_type", "costing_product_type_column"}, {"ticket_type", "costing_ticket_type_column"},
        {"packing_type", "costing_packing_type_column"}, {"total_units", "costing_total_units_column"},
        {"allocation_multiple", "costing_allocation_multiple_column"}, {"min_qty", "costing_min_column"},
        {"max_qty", "costing_max_column"}, {"inner_pack", "costing_inner_column"},
        {"outer_pack", "costing_master_pack_column"}, {"size_range", "costing_size_range_column"},
        {"size_scale", "costing_size_scale_column"}, {"hanger_supplier", "costing_hanger_supplier_column"},
        {"hanger_type", "costing_hanger_type_column"}, {"item_retail", "costing_item_retail_column"},
        {"po_number", "costing_po_number_column"}, {"is_active", "active_status"},
        {"status", "status"}, {"option", "costing_option_column"},
        {"created_at", "create_time_column"}, {"updated_at", "revised_time_column"},
    };
    return options;
}

// These fields take a from/to range in costing_row_matches_filter(). They are filter fields too,
// so without a range they match by text.
const std::set<std::string, std::less<>>& costing_date_filter_fields() {
    static const std::set<std::string, std::less<>> fields = {"created_at", "updated_at"};
    return fields;
}

const std::vector<std::string>& costing_all_filter_fields() {
    static const std::vector<std::string> fields = all_fields_list();
    return fields;
}

std::string costing_cell_text(const Record& style_row, std::string_view key) {
    if (key == "is_active") return style_row_active(style_row) ? "Active" : "Inactive";
    // The column key differs from the field it shows: the text comes from latest_user_display.
    if (key == "latest_user") return display_value(value_in(style_row, "latest_user_display"));
    std::string text = display_value(value_in(style_row, key));
    // Line breaks become " | ", which keeps a description on one line of the list.
    if (key == "description") text = replace_all(std::move(text), "\n", " | ");
    return text;
}

Record CostingListRow::record() const {
    Record row = style ? style->record() : Record::object();
    // The style's own key must be saved before the next line replaces it with the key that
    // includes the option. Without a style it is null.
    row["base_group_key"] = value_in(row, "group_key");
    row["group_key"] = group_key;
    row["option"] = option;
    row["option_name"] = option_name;
    row["status"] = status;
    row["updated_at"] = updated_at;
    return row;
}

Json CostingListRow::field(std::string_view key) const {
    // These three hold the form's values with the fallbacks already applied, so they win over
    // fields of the same name in the style.
    if (key == "option") return Json(option);
    if (key == "status") return Json(status);
    if (key == "updated_at") return Json(updated_at);
    return style ? value_in(*style, key) : Json();
}

Json costing_list_group_key(const Json& style_group_key, const std::string& option) {
    Json key = Json::array();
    if (style_group_key.is_array())
        for (const Json& part : style_group_key) key.push_back(part);
    while (key.size() < 3) key.push_back("");
    key.push_back("option:" + option);
    return key;
}

std::string costing_list_row_id(const Json& group_key) { return group_key.dump(); }

std::vector<CostingListRow> expand_costing_items_by_option(const std::vector<StyleRowPtr>& style_rows,
                                                           const CostingFormSnapshot* forms) {
    std::vector<CostingListRow> rows;
    rows.reserve(style_rows.size());
    const Record default_form = default_costing_form_record();
    for (const StyleRowPtr& style : style_rows) {
        // Null entries and rows that are no object give no list row, so positions in the result
        // need not match those in style_rows.
        if (!style || !style->is_object()) continue;
        const CostingFormSnapshot::StyleForms* style_forms =
            forms ? forms->find(store::costing_form_style_key(value_in(*style, "style_code"))) : nullptr;
        auto add = [&](const Json& form) {
            CostingListRow row;
            row.style = style;
            row.option = trimmed_text(value_in(form, "option"));
            // A form with neither option nor name shows as option "1", named "Option 1".
            if (row.option.empty()) row.option = "1";
            row.option_name = trimmed_text(value_in(form, "option_name"));
            if (row.option_name.empty()) row.option_name = "Option " + row.option;
            std::string status = trimmed_text(value_in(form, "status"));
            // A blank status or update time in the form falls back to the style's value.
            if (status.empty()) status = trimmed_text(value_in(*style, "status"));
            row.status = normalize_workflow_status(Json(status), "draft");
            row.updated_at = trimmed_text(value_in(form, "updated_at"));
            if (row.updated_at.empty()) row.updated_at = trimmed_text(value_in(*style, "updated_at"));
            row.group_key = costing_list_group_key(value_in(*style, "group_key"), row.option);
            row.id = costing_list_row_id(row.group_key);
            // The size before the push is the index this row is about to get;
            // costing_row_position() reads it back.
            row.fields = Record{{"id", row.id}, {"row", rows.size()}};
            // Must come after the assignments above, since the cached texts include option, status
            // and update time.
            build_caches(row);
            rows.push_back(std::move(row));
        };
        if (style_forms && !style_forms->empty()) {
            // An entry that holds no form is passed over, and the default row is not made in its
            // place.
            for (const auto& entry : *style_forms)
                if (entry.form) add(*entry.form);
        } else {
            add(default_form);
        }
    }
    return rows;
}

bool costing_row_matches_filter(const CostingListRow& row, const ListFilter& filter) {
    const std::string field = trim(filter.field).empty() ? std::string(ALL_FIELDS_KEY) : trim(filter.field);
    const std::string from = trim(filter.from);
    const std::string to = trim(filter.to);
    // With either bound given, the range alone decides and the query text is ignored.
    if (costing_date_filter_fields().count(field) && (!from.empty() || !to.empty()))
        return is_within_date_range(row.field(field), from, to);
    const std::string query = fold_case(trim(filter.query));
    if (query.empty()) return true;
    // The query is folded in the same way as the cached texts, so case doesn't matter on either
    // side.
    if (field == ALL_FIELDS_KEY) return row.haystack.find(query) != std::string::npos;
    auto at = all_field_position(field);
    const std::string text = at ? row.filter_texts[*at] : filter_text_of(row, field);
    // Needs the whole word, because "active" is also found within "inactive".
    if (field == "is_active") return text == query;
    return text.find(query) != std::string::npos;
}

SortKey costing_sort_key(const CostingListRow& row, std::string_view key) {
    Json value = row.field(key);
    std::string text = value.is_boolean() ? (value.get<bool>() ? "true" : "false") : trimmed_text(value);
    // A flag that is missing or stored as something other than a boolean sorts by the state the
    // list shows for it.
    if (key == "is_active" && !value.is_boolean()) text = style_row_active(*row.style) ? "true" : "false";
    // A key of the first kind stands for a row without a value; the column's own
    // keys are of a later kind, so that it sorts before each of them.
    if (text.empty()) return DigitNumber{};
    SortKey parsed = parse_costing_sort_value(key, text);
    // A bare number would be of the same kind as the key for an empty value and mix with it.
    // Paired with an empty text it moves to a later kind, so a real 0 sorts after a blank, and the
    // numbers still compare by value among themselves.
    if (const auto* number = std::get_if<DigitNumber>(&parsed)) return std::pair<std::string, DigitNumber>{"", *number};
    return parsed;
}

std::size_t costing_row_position(const Record& fields) {
    const auto it = fields.find("row");
    // Anything but an unsigned number reads as 0, which is also the first row's position, so the
    // result can't tell a missing entry from the first row.
    return it != fields.end() && it->is_number_unsigned() ? it->get<std::size_t>() : 0;
}

// The positions set at expansion hold only for that order, so rows that were sorted or thinned out
// need numbering again before costing_row_position() is used on them. The id and the cached texts
// stay as they are.
void number_costing_rows(std::vector<CostingListRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].fields.is_object()) rows[i].fields = Record{{"id", rows[i].id}};
        rows[i].fields["row"] = i;
    }
}

}  // namespace moravel::domain::costing
