/*
 * Builds the choice lists of the BOM item window and applies its rules to the colour and
 * consumption rows. Choices are gathered from stored records, current rows and the field's own
 * text, normalised, then sorted and made unique by the two helpers at the top. Searches normalise
 * the typed text first and let every row pass when nothing is left of it. The "+" functions change
 * the caller's rows in place, while the collect functions build new, filtered copies for saving
 * and leave the edited rows as they were.
 */
#include "domain/bom/item_window_rules.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/color_library.h"
#include "domain/bom/record.h"
#include "domain/bom/suppliers.h"

#include <algorithm>
#include <set>

namespace moravel::domain::bom {

namespace {

// The first spelling met wins and the rest are dropped, then the survivors are sorted by their
// folded form. For example beta, Acme, ACME becomes Acme, beta.
void sort_unique_by_fold(std::vector<std::string>& names) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto& name : names)
        if (seen.insert(fold_case(name)).second) out.push_back(std::move(name));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return fold_case(a) < fold_case(b); });
    names = std::move(out);
}

// Sorting must come first because std::unique only removes equal neighbours. The last step drops
// the one empty string that may remain, so blank fields never become choices.
void sorted_unique(std::vector<std::string>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    values.erase(std::remove(values.begin(), values.end(), std::string()), values.end());
}

// Cuts a text at commas, semicolons, slashes and line breaks and normalises each piece. Blank
// pieces vanish, but repeats and the order stay, which bom_primary_style relies on to take the
// first one.
std::vector<std::string> style_pieces(std::string_view text) {
    std::vector<std::string> out;
    std::string piece;
    auto flush = [&] {
        std::string code = normalize_style_text(piece);
        if (!code.empty()) out.push_back(code);
        piece.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == '/' || c == '\n' || c == '\r') flush();
        else piece += c;
    }
    // The last piece has no separator after it, so it needs its own flush.
    flush();
    return out;
}

}  // namespace

std::vector<std::string> bom_supplier_choice_names(const std::vector<Record>& suppliers, std::string_view current) {
    std::vector<std::string> names;
    for (const auto& supplier : suppliers) {
        // A supplier with a blank status is skipped like an inactive one; letter case and outer
        // spaces do not matter.
        if (to_lower_text(record_trimmed(supplier, "status")) != "active") continue;
        std::string name = record_trimmed(supplier, "supplier_name");
        if (name.empty()) name = record_trimmed(supplier, "short_name");
        if (name.empty()) name = record_trimmed(supplier, "supplier_code");
        if (!name.empty()) names.push_back(name);
    }
    sort_unique_by_fold(names);
    std::string own = trim(current);
    // When the list already holds the name in another case, the list's spelling and position stay
    // and nothing is added.
    if (!own.empty() && std::none_of(names.begin(), names.end(), [&](const auto& n) { return fold_case(n) == fold_case(own); }))
        names.insert(names.begin(), own);
    return names;
}

std::vector<std::string> bom_fixed_unit_options(const std::vector<std::string>& fixed, std::string_view current) {
    std::vector<std::string> options = fixed;
    std::string own = to_upper_text(trim(current));
    // The comparison is exact after upper-casing the current value: with KG in the fixed list,
    // "kg" adds nothing, while a list holding "Kg" would gain a separate KG.
    if (!own.empty() && std::find(options.begin(), options.end(), own) == options.end()) options.push_back(own);
    return options;
}

std::vector<std::string> narrow_bom_choices(const std::vector<std::string>& choices, std::string_view text) {
    std::string wanted = fold_case(trim(text));
    if (wanted.empty()) return choices;
    std::vector<std::string> out;
    for (const auto& choice : choices)
        if (fold_case(choice).find(wanted) != std::string::npos) out.push_back(choice);
    return out;
}

std::vector<std::string> bom_color_choices(const std::vector<std::string>& library_colors, std::string_view field) {
    std::vector<std::string> colors;
    for (const auto& color : library_colors) colors.push_back(normalize_bom_color_library_key(color));
    // The field's own colour joins the list so that a value the library lacks can still be chosen;
    // an empty one is removed by sorted_unique.
    colors.push_back(normalize_bom_color_library_key(std::string(field)));
    sorted_unique(colors);
    return colors;
}

bool bom_color_row_passes_search(const BomColorSubCodeRow& row, std::string_view search) {
    std::string wanted = normalize_bom_color_library_key(std::string(search));
    if (wanted.empty()) return true;
    // Both sides go through the same key normalisation, and joining the three fields lets one
    // search run across neighbouring ones.
    std::string text = normalize_bom_color_library_key(row.color + " " + row.color_code + " " + row.sub_code);
    return text.find(wanted) != std::string::npos;
}

bool bom_consumption_row_passes_search(const BomItemConsumptionRow& row, std::string_view search) {
    std::string wanted = normalize_style_text(search);
    if (wanted.empty()) return true;
    // The style and the values are joined into one text, so a match in any of them shows the row.
    std::vector<std::string> parts{row.style_code};
    for (const auto& value : row.values) parts.push_back(value);
    return to_upper_text(join(parts, " ")).find(wanted) != std::string::npos;
}

std::vector<std::string> bom_style_choices(std::string_view field, const std::vector<BomItemConsumptionRow>& rows,
                                           const std::vector<const Record*>& records) {
    std::vector<std::string> styles;
    styles.push_back(normalize_style_text(field));
    for (const auto& row : rows) styles.push_back(row.style_code);
    for (const Record* record : records) {
        // Null pointers and entries that are not objects are passed over, so callers need not
        // filter the list.
        if (!record || !record->is_object()) continue;
        std::string text = record_trimmed(*record, "style_code");
        if (text.empty()) text = record_trimmed(*record, "mfg_style");
        if (text.empty()) text = record_trimmed(*record, "style");
        for (auto& code : style_pieces(text)) styles.push_back(std::move(code));
    }
    sorted_unique(styles);
    return styles;
}

std::string bom_primary_style(const std::vector<BomItemConsumptionRow>& rows, std::string_view item_styles) {
    for (const auto& row : rows)
        if (!row.style_code.empty()) return row.style_code;
    auto pieces = style_pieces(item_styles);
    return pieces.empty() ? std::string() : pieces.front();
}

bool add_or_update_bom_color_row(std::vector<BomColorSubCodeRow>& rows, const std::vector<std::size_t>& selected,
                                 const BomColorSubCodeRow& row) {
    // Only the first usable position counts, and positions past the end are skipped: with three
    // rows and a selection of 5 then 1, row 1 is replaced.
    for (std::size_t at : selected)
        if (at < rows.size()) {
            rows[at] = row;
            return false;
        }
    // Without a usable selection the colour acts as the key, compared exactly as written.
    for (auto& existing : rows)
        if (existing.color == row.color) {
            existing = row;
            return false;
        }
    rows.push_back(row);
    return true;
}

bool add_or_update_bom_consumption_row(std::vector<BomItemConsumptionRow>& rows,
                                       const std::vector<std::size_t>& selected, const BomItemConsumptionRow& row) {
    // A selected row is overwritten even when its style code differs from the new one; matching by
    // style is tried only after the selection yields nothing.
    for (std::size_t at : selected)
        if (at < rows.size()) {
            rows[at] = row;
            return false;
        }
    for (auto& existing : rows)
        if (existing.style_code == row.style_code) {
            existing = row;
            return false;
        }
    rows.push_back(row);
    return true;
}

std::vector<BomItemConsumptionRow> collect_bom_consumption_rows(const std::vector<BomItemConsumptionRow>& rows) {
    std::vector<BomItemConsumptionRow> out;
    std::set<std::string> taken;
    for (const auto& row : rows) {
        std::string style = normalize_style_text(row.style_code);
        // Styles are compared after normalising, so two spellings that normalise alike leave just
        // the earlier row.
        if (style.empty() || !taken.insert(style).second) continue;
        // Starting from a fresh row means that only the style and the cleaned values are carried
        // over.
        BomItemConsumptionRow copy;
        copy.style_code = style;
        for (std::size_t i = 0; i < row.values.size(); ++i) copy.values[i] = safe_float_text(row.values[i]);
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<BomColorSubCodeRow> collect_bom_color_rows(const std::vector<BomColorSubCodeRow>& rows,
                                                       std::string_view item_code) {
    std::vector<BomColorSubCodeRow> out;
    for (const auto& row : rows) {
        if (row.color.empty() && row.color_code.empty()) continue;
        // The sub-code held by the row is ignored and built again, so it follows the item code
        // given at save time.
        out.push_back({row.color, row.color_code, build_bom_sub_code(item_code, row.color_code)});
    }
    return out;
}

}  // namespace moravel::domain::bom
