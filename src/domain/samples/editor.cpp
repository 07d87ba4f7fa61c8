/*
 * Turns a stored sample record into the values of an edit dialog and turns those values back into
 * a record, with the type-ahead, colour and sewer helpers the dialog needs between the two.
 * sample_editor_values_from_record loads, build_sample_save checks and writes, and
 * sample_dialog_form chains both so that sample_edit_cells can compare like with like. Derived
 * fields (total, baby styles, sewer text) are left out of the edit cells, and
 * complete_sample_record works them out again from the fields they depend on. Nothing here keeps
 * mutable state or reads a clock: ids, times and number proposals come in as arguments.
 */
#include "domain/samples/editor.h"

#include "core/style_code.h"
#include "core/text.h"
#include "store/samples.h"

#include <algorithm>

namespace moravel::domain::samples {

namespace {

// Missing key, null and a record that is no object all read as "", so callers need no checks of
// their own. Values that are not strings go through truthy_text before the trim.
std::string editor_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    return trim(it->is_string() ? it->get<std::string>() : truthy_text(*it));
}

// Only the text is lowered here; the query must arrive lowered, or capitals in it never match. An
// empty query is contained in everything.
bool editor_contains(std::string_view text, const std::string& lowered_query) {
    return to_lower_text(text).find(lowered_query) != std::string::npos;
}

// Sorts by score, then by lowered label. The query may come in any case, since score_style_option
// lowers it itself.
std::vector<SampleStyleOption> editor_by_score(std::vector<SampleStyleOption> found, std::string_view query) {
    std::vector<std::pair<std::pair<int, std::string>, SampleStyleOption>> keyed;
    keyed.reserve(found.size());
    for (auto& option : found)
        keyed.push_back({{score_style_option(option, query), to_lower_text(option.label)}, std::move(option)});
    // Compares the keys alone, so options need no ordering of their own; being stable, the sort
    // leaves options with equal score and label in list order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SampleStyleOption> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    return sorted;
}

// Keeps list order; ranking is left to editor_by_score. A match in the label alone is enough to
// get in, and it then scores 3.
std::vector<SampleStyleOption> editor_containing(const std::vector<SampleStyleOption>& options, const std::string& lowered) {
    std::vector<SampleStyleOption> found;
    for (const auto& option : options)
        if (editor_contains(option.style_code, lowered) || editor_contains(option.style_name, lowered) ||
            editor_contains(option.label, lowered))
            found.push_back(option);
    return found;
}

// Gives one line per row, blanks included. Dropping a blank would shift the lines below it and
// break the match between the joined columns of a saved record.
std::vector<std::string> editor_lines(const std::vector<SampleItemRow>& rows, std::string SampleItemRow::*field) {
    std::vector<std::string> lines;
    for (const auto& row : rows) lines.push_back(row.*field);
    return lines;
}

}  // namespace

const char* sample_editor_action(SampleEditorMode mode) {
    switch (mode) {
    case SampleEditorMode::edit:
        return "action.samples.edit";
    case SampleEditorMode::copy:
        return "action.samples.copy";
    default:
        return "action.samples.new";
    }
}

const char* sample_editor_mode_name(SampleEditorMode mode) {
    switch (mode) {
    case SampleEditorMode::edit:
        return "edit";
    case SampleEditorMode::copy:
        return "copy";
    default:
        return "new";
    }
}

// ---- style type-ahead

int score_style_option(const SampleStyleOption& option, std::string_view query) {
    // Lower is better: 0 code starts with the query, 1 name starts with it, 2 code contains it, 3
    // anything else. For "12", code "12A" gives 0, name "12 pleats" gives 1, code "A12" gives 2,
    // and a name with "12" further in gives 3.
    const std::string q = to_lower_text(query);
    if (q.empty()) return 3;
    if (to_lower_text(option.style_code).starts_with(q)) return 0;
    if (to_lower_text(option.style_name).starts_with(q)) return 1;
    if (editor_contains(option.style_code, q)) return 2;
    return 3;
}

std::vector<SampleStyleOption> style_suggestions(const std::vector<SampleStyleOption>& options, std::string_view text,
                                                 std::size_t limit) {
    const std::string query = trim(text);
    std::vector<SampleStyleOption> shown;
    // With nothing typed there is nothing to rank, so the head of the list is shown in its own
    // order.
    if (query.empty()) {
        shown.assign(options.begin(), options.begin() + static_cast<std::ptrdiff_t>(std::min(limit, options.size())));
        return shown;
    }
    shown = editor_by_score(editor_containing(options, to_lower_text(query)), query);
    // The cut comes after the ranking; cutting earlier could lose the best matches.
    if (shown.size() > limit) shown.resize(limit);
    return shown;
}

std::optional<SampleStyleOption> find_style_option(const std::vector<SampleStyleOption>& options, std::string_view text) {
    // Works in two steps: a label equal to the text wins, else the best ranked option that
    // contains it. A fragment therefore resolves to a style too, and only text found in no code,
    // name or label gives none.
    const std::string query = to_lower_text(trim(text));
    if (query.empty()) return std::nullopt;
    // Where two options share a label, the later one is kept.
    std::optional<SampleStyleOption> equal;
    for (const auto& option : options)
        if (to_lower_text(option.label) == query) equal = option;
    if (equal) return equal;
    std::vector<SampleStyleOption> found = editor_by_score(editor_containing(options, query), query);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::string style_label_for_code(const std::vector<SampleStyleOption>& options, std::string_view code) {
    // A code without an option is shown as its normalized self, so the caller gets "" only for a
    // blank code.
    const std::string normalized = normalize_style_text(code);
    if (normalized.empty()) return {};
    if (auto option = find_sample_style_option(options, normalized)) return option->label;
    return normalized;
}

// Maps each normalized code to its position in the list; try_emplace keeps the first position when
// a code repeats. The positions hold only for this list as it stands, so build the index again
// after the list changes.
StyleOptionIndex index_style_options(const std::vector<SampleStyleOption>& options) {
    StyleOptionIndex index;
    index.reserve(options.size());
    for (std::size_t at = 0; at < options.size(); ++at) index.try_emplace(normalize_style_text(options[at].style_code), at);
    return index;
}

std::string style_label_for_code(const std::vector<SampleStyleOption>& options, const StyleOptionIndex& index,
                                 std::string_view code) {
    const std::string normalized = normalize_style_text(code);
    if (normalized.empty()) return {};
    // As find_sample_style_option looks the code up.
    const std::string key = normalize_style_text(normalized);
    if (key.empty()) return normalized;
    auto it = index.find(key);
    // The size test covers an index made from a longer list. It cannot notice a list of enough
    // length in another order, which would give the wrong label.
    return it == index.end() || it->second >= options.size() ? normalized : options[it->second].label;
}

std::string resolve_row_style_code(const std::vector<SampleStyleOption>& options, std::string_view text) {
    // The lookup accepts fragments, so a partly typed row style becomes the code of its best
    // match; text that matches nothing is kept as a code of its own.
    if (auto option = find_style_option(options, text)) return normalize_style_text(option->style_code);
    return normalize_style_text(text);
}

// ---- colours

std::vector<std::string> color_options_for_row(const std::vector<std::string>& colors) {
    // Drops blanks and repeats that differ only in case, keeping the first spelling: " Red", "RED"
    // and "" give just "Red". folded runs beside out so that each key is worked out once.
    std::vector<std::string> out;
    std::vector<std::string> folded;
    for (const auto& color : colors) {
        std::string text = trim(color);
        if (text.empty()) continue;
        std::string key = fold_case(text);
        if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
        folded.push_back(std::move(key));
        out.push_back(std::move(text));
    }
    // The list handed back is never empty, so a row has at least this one entry to offer.
    if (out.empty()) out.push_back(SAMPLE_COLOR_AVAILABLE);
    return out;
}

std::vector<std::string> filter_color_options(const std::vector<std::string>& options, std::string_view typed) {
    // Typed text that equals no option goes in front of the matches, so a new colour can be picked
    // as well. With "Red" and "Dark Red", typing "re" gives "re", "Red", "Dark Red"; typing "red"
    // gives the two options only.
    const std::string text = trim(typed);
    const std::string folded = fold_case(text);
    if (folded.empty()) return options;
    std::vector<std::string> out;
    bool equal = false;
    for (const auto& option : options) {
        const std::string key = fold_case(option);
        if (key == folded) equal = true;
        if (key.find(folded) != std::string::npos) out.push_back(option);
    }
    if (!equal) out.insert(out.begin(), text);
    return out;
}

void add_colors(std::vector<std::string>& list, const std::vector<std::string>& colors) {
    for (const auto& color : colors) {
        const std::string key = fold_case(trim(color));
        if (key.empty()) continue;
        // Looks through the growing list, so repeats within the added colours are caught as well
        // as those already there.
        const bool present =
            std::any_of(list.begin(), list.end(), [&](const std::string& have) { return fold_case(trim(have)) == key; });
        if (!present) list.push_back(trim(color));
    }
}

// ---- sewers

void sync_single_sewer_quantity_default(std::vector<SewerRow>& rows, std::string_view item_total) {
    // The total can be given to a sewer only when there is exactly one; with more rows the split
    // is the user's.
    if (rows.size() != 1) return;
    SewerRow& row = rows.front();
    const std::string total = trim(item_total);
    if (trim(row.sewer).empty() || total.empty()) return;
    const std::string quantity = trim(row.quantity);
    // Overwrites only a blank or the number filled in last time. When the total goes from 10 to
    // 12, a row holding 10 with auto_quantity 10 becomes 12, while a typed 8 stays 8.
    if (quantity.empty() || quantity == trim(row.auto_quantity)) {
        row.quantity = total;
        row.auto_quantity = total;
    }
}

void refresh_single_sewer_auto_quantity_state(std::vector<SewerRow>& rows, std::string_view item_total) {
    if (rows.size() != 1) return;
    SewerRow& row = rows.front();
    // Changes the marker, never the quantity. A quantity equal to the total counts as filled in,
    // so sync_single_sewer_quantity_default will follow later totals; a different one leaves the
    // marker as it was.
    const std::string quantity = trim(row.quantity);
    if (quantity.empty()) row.auto_quantity.clear();
    else if (quantity == trim(item_total)) row.auto_quantity = quantity;
}

std::string sewer_total(const std::vector<SewerRow>& rows) {
    std::vector<std::string> quantities;
    // Quantities of rows without a sewer are left out, just as build_sample_save drops those rows.
    for (const auto& row : rows)
        if (!trim(row.sewer).empty()) quantities.push_back(row.quantity);
    return calculate_sample_quantity_total(quantities);
}

std::string product_status_for(std::string_view finishing_date, std::string_view status) {
    // A finishing date overrides whatever status was chosen. Loading and saving both go through
    // here, so the dialog and the record agree.
    return trim(finishing_date).empty() ? trim(status) : std::string("done");
}

// ---- the save

bool sample_item_row_incomplete(const SampleItemRow& row) {
    // A row must have colour, size and quantity all filled or all blank; one or two of them is
    // incomplete. The style does not count, and a quantity counts only if the parser finds a
    // number part in it.
    const bool color = !trim(row.color).empty(), size = !trim(row.size).empty();
    const bool quantity = !parse_sample_quantity_and_unit(row.quantity).first.empty();
    const int filled = int(color) + int(size) + int(quantity);
    return filled > 0 && filled < 3;
}

SampleSaveBuild build_sample_save(const SampleEditorValues& values, SampleEditorMode mode, const Record& source,
                                  const std::vector<SampleStyleOption>& options, std::string_view new_id,
                                  std::string_view now, std::string_view next_number) {
    SampleSaveBuild build;
    // A picked style goes before the typed text, which is looked up only when nothing was picked.
    // Each refusal below returns before the record is set, so callers must test refusal before
    // using record.
    std::optional<SampleStyleOption> chosen = values.selected_style;
    if (!chosen) chosen = find_style_option(options, values.style_text);
    if (!chosen) {
        build.refusal = SAMPLE_NO_STYLE_REFUSAL;
        build.refusal_tab = "basic";
        return build;
    }
    const std::string main_code = normalize_style_text(chosen->style_code);

    std::vector<SampleItemRow> items;
    for (const auto& row : values.items) {
        SampleItemRow item;
        item.style = resolve_row_style_code(options, row.style);
        // A row without a style belongs to the main style, which also keeps it out of the baby
        // styles further down.
        if (item.style.empty()) item.style = main_code;
        item.color = trim(row.color);
        item.size = trim(row.size);
        auto [number, parsed_unit] = parse_sample_quantity_and_unit(row.quantity);
        item.quantity = number;
        item.unit = normalize_sample_quantity_unit(row.unit, parsed_unit);
        // Checks the cleaned item, not the typed row. Wholly blank rows pass and stay in the list,
        // each taking a line in the joined columns.
        if (sample_item_row_incomplete(item)) {
            build.refusal = SAMPLE_ITEM_ROW_REFUSAL;
            build.refusal_tab = "basic";
            return build;
        }
        items.push_back(std::move(item));
    }
    const std::vector<std::string> quantities = editor_lines(items, &SampleItemRow::quantity);
    const std::string item_total = calculate_sample_quantity_total(quantities);

    std::vector<SewerAssignment> sewers;
    // A row without a sewer name is dropped together with its quantity.
    for (const auto& row : values.sewers)
        if (!trim(row.sewer).empty()) sewers.push_back({trim(row.sewer), trim(row.quantity)});
    // A lone sewer takes the whole item total. If that total is blank too, the check that follows
    // refuses the save; with two or more sewers each needs its own quantity.
    if (sewers.size() == 1 && sewers.front().quantity.empty()) sewers.front().quantity = item_total;
    for (const auto& sewer : sewers)
        if (sewer.quantity.empty()) {
            build.refusal = SAMPLE_SEWER_REFUSAL;
            build.refusal_tab = "processes";
            return build;
        }

    const bool edit = mode == SampleEditorMode::edit;
    // Starts from the defaults, not from the source: an edit takes over only the id and creation
    // time, and other source fields not set below are lost.
    Record record = store::default_sample_record_payload();
    record["record_id"] = edit ? editor_text(source, "record_id") : std::string(new_id);
    record["created_at"] = edit ? editor_text(source, "created_at") : std::string(now);
    record["updated_at"] = std::string(now);
    std::string number = trim(values.request_number);
    // Must be worked out before the blank number is replaced, as the blank is what marks it as
    // proposed. In an edit it is false in any case.
    build.request_number_proposed = !edit && (values.request_number_proposed || number.empty());
    if (number.empty()) number = std::string(next_number);
    record["request_number"] = number;
    record["style"] = main_code;
    record["style_code"] = main_code;
    record["style_name"] = chosen->style_name;
    std::vector<std::string> babies;
    // Rows of another style than the main one make up the baby styles. Both sides are normalized
    // codes, so a plain comparison will do.
    for (const auto& item : items)
        if (item.style != main_code) babies.push_back(item.style);
    record["baby_styles"] = format_sample_baby_styles(babies);
    record["image"] = chosen->image;
    record["description"] = trim(values.description);
    record["mr_pic"] = trim(values.mr_pic);
    record["pattern_pic"] = trim(values.pattern_pic);
    record["ie_pic"] = trim(values.ie_pic);
    // The readable text and the serialized assignments come from the same list, so they cannot
    // disagree.
    record["sewer_pic"] = format_sample_sewer_pic(sewers);
    record["sewer_assignments"] = serialize_sample_sewer_assignments(sewers);
    record["material_date"] = trim(values.material_date);
    record["bom_item_id"] = "";
    record["bom_item_name"] = trim(values.bom_item_name);
    record["bom_composition"] = trim(values.bom_composition);
    record["material_checklist"] = serialize_sample_material_checklist(values.checklist);
    record["sample_suggestion"] = trim(values.suggestion);
    record["deadline"] = trim(values.deadline);
    record["sample_type"] = trim(values.sample_type);
    record["sample_quality"] = trim(values.sample_quality);
    // Five parallel columns, where line n of each belongs to row n. Rows red/S/2 and blue/M/3 give
    // "red\nblue", "S\nM" and "2\n3"; all five must be written from the same items.
    record["sample_item_styles"] = join(editor_lines(items, &SampleItemRow::style), "\n");
    record["color"] = join(editor_lines(items, &SampleItemRow::color), "\n");
    record["size"] = join(editor_lines(items, &SampleItemRow::size), "\n");
    record["quantity"] = join(quantities, "\n");
    record["quantity_unit"] = join(editor_lines(items, &SampleItemRow::unit), "\n");
    record["total_quantity"] = item_total;
    record["cutting_date"] = trim(values.cutting_date);
    record["sewing_date"] = trim(values.sewing_date);
    record["finishing_date"] = trim(values.finishing_date);
    record["sending_date"] = trim(values.sending_date);
    record["product_status"] = product_status_for(values.finishing_date, values.product_status);
    record["fit_evals_status"] = trim(values.fit_evals_status);
    record["upload_comment_date"] = trim(values.upload_comment_date);
    record["buyer_comment_date"] = trim(values.buyer_comment_date);
    record["remark"] = trim(values.remark);
    build.record = std::move(record);
    return build;
}

SampleEditorValues sample_editor_values_from_record(const Record& record, const std::vector<SampleStyleOption>& options) {
    SampleEditorValues values;
    std::string code = editor_text(record, "style_code");
    if (code.empty()) code = editor_text(record, "style");
    values.request_number = editor_text(record, "request_number");
    values.selected_style = find_sample_style_option(options, code);
    // A style missing from the options keeps the text of the record, so the dialog still shows it
    // although nothing is selected.
    values.style_text = values.selected_style ? values.selected_style->label : editor_text(record, "style");
    values.description = editor_text(record, "description");
    values.mr_pic = editor_text(record, "mr_pic");
    values.pattern_pic = editor_text(record, "pattern_pic");
    values.ie_pic = editor_text(record, "ie_pic");
    values.material_date = editor_text(record, "material_date");
    values.deadline = editor_text(record, "deadline");
    values.sample_type = editor_text(record, "sample_type");
    values.sample_quality = editor_text(record, "sample_quality");
    values.cutting_date = editor_text(record, "cutting_date");
    values.sewing_date = editor_text(record, "sewing_date");
    values.finishing_date = editor_text(record, "finishing_date");
    values.sending_date = editor_text(record, "sending_date");
    values.product_status = product_status_for(values.finishing_date, editor_text(record, "product_status"));
    values.fit_evals_status = editor_text(record, "fit_evals_status");
    values.upload_comment_date = editor_text(record, "upload_comment_date");
    values.buyer_comment_date = editor_text(record, "buyer_comment_date");
    values.bom_item_name = editor_text(record, "bom_item_name");
    values.bom_composition = editor_text(record, "bom_composition");
    values.remark = editor_text(record, "remark");
    values.suggestion = editor_text(record, "sample_suggestion");
    const std::string main = values.selected_style ? normalize_style_text(values.selected_style->style_code)
                                                   : normalize_style_text(code);
    for (SampleItemRow row : build_sample_item_rows_from_record(record, main)) {
        // Rows show labels while the record holds codes; resolve_row_style_code turns them back on
        // saving, where an equal label goes before a partial match.
        row.style = style_label_for_code(options, row.style);
        values.items.push_back(std::move(row));
    }
    const Json assignments = record.is_object() ? record.value("sewer_assignments", Json("")) : Json("");
    for (const auto& sewer : normalize_sample_sewer_assignments(assignments, editor_text(record, "sewer_pic")))
        values.sewers.push_back({sewer.sewer, sewer.quantity, ""});
    // Leaves one blank row to type into when no sewer is stored.
    if (values.sewers.empty()) values.sewers.push_back({});
    // Needs the items and sewers loaded first. A stored quantity equal to the total is marked as
    // filled in, so it keeps following the total after reopening.
    refresh_single_sewer_auto_quantity_state(values.sewers,
                                             calculate_sample_quantity_total(editor_lines(values.items, &SampleItemRow::quantity)));
    values.checklist = normalize_sample_material_checklist(record.is_object() ? record.value("material_checklist", Json(""))
                                                                              : Json(""));
    return values;
}

Record sample_dialog_form(const Record& record, const std::vector<SampleStyleOption>& options) {
    // Gives the record as the dialog would save it untouched, so that comparing it with a later
    // save does not report differences that come from cleaning alone.
    SampleEditorValues values = sample_editor_values_from_record(record, options);
    std::vector<SampleStyleOption> known = options;
    if (!values.selected_style) {
        std::string code = editor_text(record, "style_code");
        if (code.empty()) code = editor_text(record, "style");
        // Stands in for a style the options lack, since build_sample_save refuses without one. Its
        // label is the code, the same text the rows show for an unknown style.
        SampleStyleOption own{normalize_style_text(code), editor_text(record, "style_name"), normalize_style_text(code),
                              editor_text(record, "image"), editor_text(record, "description")};
        values.selected_style = own;
        // Rows are resolved by text, so the option must be in the list as well. Without it a row
        // "A1" could turn into a listed "A12", which contains it; with it the equal label wins.
        known.push_back(own);
    }
    // The blank arguments are harmless in an edit except that updated_at comes out blank, and so
    // does a request number that was blank before.
    SampleSaveBuild build = build_sample_save(values, SampleEditorMode::edit, record, known, "", "", "");
    // A stored record may break the rules of the dialog, for instance with a half-filled item row;
    // it is then used normalized instead.
    if (!build.refusal.empty()) return store::normalize_sample_record(record);
    return build.record;
}

const std::vector<std::pair<std::string, std::string>>& sample_edit_fields() {
    // The order here is the order of the edit cells. Fields that share a label appear under one
    // name, and a field missing from this list is never reported as changed.
    static const std::vector<std::pair<std::string, std::string>> fields = {
        {"request_number", "Request #"},
        {"style", "Style *"},
        {"style_code", "Style *"},
        {"style_name", "Style *"},
        {"image", "Image"},
        {"description", "Description"},
        {"mr_pic", "MR PIC"},
        {"sample_type", "Sample Type"},
        {"sample_quality", "Sample Quality"},
        {"sample_item_styles", SAMPLE_ITEM_ROWS_LABEL},
        {"color", SAMPLE_ITEM_ROWS_LABEL},
        {"size", SAMPLE_ITEM_ROWS_LABEL},
        {"quantity", SAMPLE_ITEM_ROWS_LABEL},
        {"quantity_unit", SAMPLE_ITEM_ROWS_LABEL},
        {"deadline", "Deadline"},
        {"material_date", "Material Date"},
        {"bom_item_name", "FABRIC"},
        {"bom_composition", "FABRIC COMPOSITION"},
        {"material_checklist", "MATERIAL (NPL)"},
        {"pattern_pic", "Pattern P.I.C"},
        {"sewer_assignments", "Sewer P.I.C"},
        {"ie_pic", "IE P.I.C"},
        {"cutting_date", "Cutting date"},
        {"sewing_date", "Sewing date"},
        {"finishing_date", "Finishing date"},
        {"sending_date", "Sending Date"},
        {"product_status", "Product status"},
        {"upload_comment_date", "Upload comment date"},
        {"buyer_comment_date", "Buyer comment date"},
        {"fit_evals_status", "Fit evals status"},
        {"remark", "Remark"},
        {"sample_suggestion", "Suggestion"},
    };
    return fields;
}

RecordEdits sample_edit_cells(const Record& loaded, const Record& opened, const Record& saved) {
    static const std::vector<std::string> ITEM_FIELDS = {"sample_item_styles", "color", "size", "quantity",
                                                         "quantity_unit"};
    auto changed = [&](const std::string& field) {
        // Compares trimmed text, so missing, null and blank count as equal.
        return editor_text(saved, field.c_str()) != editor_text(opened, field.c_str());
    };
    const bool items_changed = std::any_of(ITEM_FIELDS.begin(), ITEM_FIELDS.end(), changed);
    RecordEdits edits;
    for (const auto& [field, label] : sample_edit_fields()) {
        const bool item = std::find(ITEM_FIELDS.begin(), ITEM_FIELDS.end(), field) != ITEM_FIELDS.end();
        // Item columns go together: a change in one sends all five, because their lines match by
        // position and a lone column could end up beside rows of another length.
        if (item ? !items_changed : !changed(field)) continue;
        auto base = loaded.is_object() ? loaded.find(field) : loaded.end();
        // The base is the value as loaded, not the cleaned one of the opened form; an absent field
        // gives null.
        Json base_value = loaded.is_object() && base != loaded.end() ? *base : Json();
        edits.cells.push_back({Json::array({field}), std::move(base_value), editor_text(saved, field.c_str()), label});
    }
    return edits;
}

// ---- the server's side

Record complete_sample_record(const Json& value) {
    // Normalizing comes first because the steps below read style_code and sewer_assignments as
    // strings.
    Record record = store::normalize_sample_record(value);
    const std::vector<std::string> quantities = split_sample_multiline_field_preserve_blanks(record["quantity"]);
    const bool any_quantity =
        std::any_of(quantities.begin(), quantities.end(), [](const std::string& q) { return !trim(q).empty(); });
    // Without any quantity the stored total stands, rather than being replaced by an empty sum.
    if (any_quantity) record["total_quantity"] = calculate_sample_quantity_total(quantities);
    const std::string main = record["style_code"].get<std::string>();
    const std::vector<std::string> styles = split_sample_multiline_field(record["sample_item_styles"]);
    // Baby styles are rebuilt only when the record lists item styles; otherwise the stored text is
    // kept.
    if (!styles.empty()) {
        std::vector<std::string> babies;
        for (const auto& style : styles) {
            const std::string code = normalize_style_text(style);
            if (!code.empty() && code != main) babies.push_back(code);
        }
        record["baby_styles"] = format_sample_baby_styles(babies);
    }
    const std::string assignments = record["sewer_assignments"].get<std::string>();
    if (!assignments.empty()) {
        const std::vector<SewerAssignment> sewers = normalize_sample_sewer_assignments(Json(assignments));
        // Assignments that yield no sewer leave the stored sewer text alone.
        if (!sewers.empty()) record["sewer_pic"] = format_sample_sewer_pic(sewers);
    }
    return record;
}

std::string next_free_sample_request_number(std::string_view proposed, const std::vector<std::string>& taken) {
    const std::string number = trim(proposed);
    const bool free = std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return trim(t) == number; });
    const std::string month = sample_request_month_key(number);
    // A number that is not taken is kept as proposed, and so is a taken one from which no month
    // can be read, since there is no month to number within.
    if (free || month.empty()) return number;
    Records records;
    for (const auto& text : taken) records.push_back(Record{{"request_number", text}});
    // The month key is read as four digits of year and two of month: "202608" gives 2026 and 8.
    // The day is only a filler, and the new number stays in the month of the proposed one,
    // whatever today is.
    const CalendarDate date{std::stoi(month.substr(0, 4)), std::stoi(month.substr(4, 2)), 1};
    return make_sample_request_number(date, records);
}

}  // namespace moravel::domain::samples
