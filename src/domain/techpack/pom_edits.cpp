/*
 * Turns the texts typed into a style's POM tables into edits against the stored record, and
 * gathers typed translations separately. add_tech_pack_pom_edits parses each changed cell's key,
 * groups the changes by model and row, and then picks one of two ways to write rows: cell by cell
 * when the shown rows are the stored ones, or as a whole list when they were read anew from raw
 * text. add_cell compares every value with the base and drops those that change nothing. Model
 * numbers are positions in the stored list, while row numbers count the shown rows and have to be
 * mapped back.
 */
#include "domain/techpack/pom_edits.h"

#include "core/text.h"
#include "domain/common/shared_lists.h"
#include "domain/techpack/pom_rows.h"

#include <algorithm>
#include <map>

namespace moravel::domain::techpack {

namespace {

std::optional<std::size_t> position_of(std::string_view text) { return tech_pack_detail_key_position(text); }

// "pomrow::m::r::field", "pomsub::m::r::ps_k" and "pom::m::field".
struct PomKey {
    std::string group;
    std::size_t model = 0;
    std::optional<std::size_t> row;  // pomrow and pomsub
    std::string field;
};

// The group decides the number of parts: "pom::1::pages" has three, "pomrow::0::2::code" has four
// and sets row 2. A pomsub key must name a ps_ column. For the row groups `row` is set on success,
// which lets callers read it unchecked.
std::optional<PomKey> parse_pom_key(const std::string& key) {
    const std::vector<std::string> parts = split_tech_pack_detail_key(key);
    if (parts.size() < 3) return std::nullopt;
    PomKey parsed;
    parsed.group = parts[0];
    auto model = position_of(parts[1]);
    if (!model) return std::nullopt;
    parsed.model = *model;
    if (parsed.group == "pom") {
        if (parts.size() != 3) return std::nullopt;
        parsed.field = parts[2];
        return parsed;
    }
    if ((parsed.group != "pomrow" && parsed.group != "pomsub") || parts.size() != 4) return std::nullopt;
    parsed.row = position_of(parts[2]);
    if (!parsed.row) return std::nullopt;
    parsed.field = parts[3];
    if (parsed.group == "pomsub" && !parsed.field.starts_with("ps_")) return std::nullopt;
    return parsed;
}

// k of "size_k" / "ps_k".
std::optional<std::size_t> column_of(const std::string& field, std::string_view prefix) {
    if (!field.starts_with(prefix)) return std::nullopt;
    return position_of(std::string_view(field).substr(prefix.size()));
}

// Returns null for a missing model or one that is not an object. The functions that write row
// edits use the pointer without a test, so a model must pass this check before its changes are
// collected.
const Json* model_at(const Record& base, std::size_t m) {
    if (!base.is_object()) return nullptr;
    auto it = base.find("pom_data");
    if (it == base.end() || !it->is_array() || m >= it->size() || !(*it)[m].is_object()) return nullptr;
    return &(*it)[m];
}

// A missing member and a stored null look the same to the caller.
Json member_or_null(const Json& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? Json() : *it;
}

Json text_or_null(const std::string& text) { return text.empty() ? Json() : Json(text); }

// Puts text into list[k], growing the list with empty texts.
void put_at(Json& list, std::size_t k, const std::string& text) {
    // A value that is not a list is dropped and replaced. Writing position 3 into ["a"] gives
    // ["a", "", "", text], so later columns keep their place.
    if (!list.is_array()) list = Json::array();
    while (list.size() <= k) list.push_back("");
    list[k] = text;
}

// A changed cell of one row: the field (code, description, tol_minus, tol_plus,
// size_k, ps_k) and its new text.
struct RowChange {
    std::string field;
    std::string text;
};

// Works on a copied row, where indexing a missing size or P/S list creates it as null and put_at
// makes it a list. An emptied list cell stays as "", since removing it would shift the columns,
// while an emptied plain field is erased.
void write_row_change(Json& row, const RowChange& change) {
    if (auto k = column_of(change.field, "size_")) {
        put_at(row["size_values"], *k, change.text);
    } else if (auto p = column_of(change.field, "ps_")) {
        put_at(row["ps_values"], *p, change.text);
    } else if (change.text.empty()) {
        row.erase(change.field);
    } else {
        row[change.field] = change.text;
    }
}

void add_cell(RecordEdits& edits, Json path, const Json& base, Json value) {
    // The old value is read before the path is moved into the edit, and it travels with the new
    // one. The comparison is by JSON value, so a stored number 5 and the typed text "5" count as
    // different.
    Json stored = tech_pack_detail_value_at(base, path);
    if (stored == value) return;
    edits.cells.push_back(CellEdit{std::move(path), std::move(stored), std::move(value)});
}

// Changes to other row fields are ignored, so an unexpected key cannot add a member to a row.
bool row_field_known(const std::string& field) {
    return field == "code" || field == "description" || field == "tol_minus" || field == "tol_plus" ||
           column_of(field, "size_") || column_of(field, "ps_");
}

// The row changes of a model whose shown rows are the stored ones: each cell
// on its own path; a size or P/S list too short for a changed position travels whole.
void add_stored_row_edits(RecordEdits& edits, const Record& base, std::size_t m, const PomModelRows& shown,
                          const std::map<std::size_t, std::vector<RowChange>>& changes) {
    const Json stored_rows = member_or_null(*model_at(base, m), "table_rows");
    for (const auto& [r, row_changes] : changes) {
        if (r >= shown.stored_positions.size() || !stored_rows.is_array()) continue;
        // Shown row numbers skip stored entries that are not objects. With such an entry first in
        // the stored list, shown row 0 maps to stored position 1, and the edit path must use 1.
        const std::size_t p = shown.stored_positions[r];
        const Json& stored_row = stored_rows[p];
        const Json row_path = Json::array({"pom_data", m, "table_rows", p});
        // The size and P/S lists are decided separately, so one can travel whole while the other
        // is edited by cell.
        for (const char* list : {"size_values", "ps_values"}) {
            const std::string_view prefix = std::string_view(list) == "size_values" ? "size_" : "ps_";
            const Json stored_list = member_or_null(stored_row, list);
            // One position past the end makes all changes of this list go into a single edit, so
            // that cell edits and a list edit never overlap. Stored ["1", "2"] with size_1 = "5"
            // and size_3 = "7" gives one edit to ["1", "5", "", "7"].
            bool whole = false;
            for (const RowChange& change : row_changes)
                if (auto k = column_of(change.field, prefix))
                    whole = whole || !stored_list.is_array() || *k >= stored_list.size();
            Json grown = stored_list.is_array() ? stored_list : Json::array();
            for (const RowChange& change : row_changes) {
                auto k = column_of(change.field, prefix);
                if (!k) continue;
                if (whole) {
                    put_at(grown, *k, change.text);
                } else {
                    Json path = row_path;
                    path.push_back(list);
                    path.push_back(*k);
                    // The text is passed as it is, so a cleared column becomes "" and not null as
                    // the plain fields below do.
                    add_cell(edits, std::move(path), base, change.text);
                }
            }
            if (whole) {
                Json path = row_path;
                path.push_back(list);
                add_cell(edits, std::move(path), base, std::move(grown));
            }
        }
        for (const RowChange& change : row_changes) {
            // List columns were handled above; what remains are plain members, which become null
            // when emptied.
            if (column_of(change.field, "size_") || column_of(change.field, "ps_")) continue;
            Json path = row_path;
            path.push_back(change.field);
            add_cell(edits, std::move(path), base, text_or_null(change.text));
        }
    }
}

// A model whose rows were read anew from its raw text: the rows with the edits
// replace the stored list (absent, or not to be trusted) and the raw text.
void add_read_anew_edits(RecordEdits& edits, const Record& base, std::size_t m, const PomModelRows& shown,
                         const std::map<std::size_t, std::vector<RowChange>>& changes) {
    // Starts from every shown row, not just the changed ones, because the new list takes the place
    // of the stored one. A change to a row beyond the shown rows is ignored.
    Json rows = Json::array();
    for (const Record& row : shown.rows) rows.push_back(row);
    for (const auto& [r, row_changes] : changes)
        if (r < rows.size())
            for (const RowChange& change : row_changes) write_row_change(rows[r], change);
    const Json& stored = *model_at(base, m);
    const Json model_path = Json::array({"pom_data", m});
    auto at = [&](const char* key) {
        Json path = model_path;
        path.push_back(key);
        return path;
    };
    add_cell(edits, at("table_rows"), base, std::move(rows));
    // Nulls the raw text only where the model has the member, so that it does not remain beside
    // the rows that now replace it.
    if (stored.contains("raw_text")) add_cell(edits, at("raw_text"), base, Json());
    // Taken from the model the extraction worked on, so the stored headers match the columns of
    // the rows written above.
    const Json headers = member_or_null(shown.model, "size_headers");
    if (!headers.is_null()) add_cell(edits, at("size_headers"), base, headers);
}

}  // namespace

// Each model keeps its stored position, so a skipped entry leaves a gap: with a null in the middle
// of three, the positions are 0 and 2. Cell keys built from them then lead back to the right
// model.
std::vector<std::pair<std::size_t, Json>> tech_pack_pom_models(const Record& record) {
    std::vector<std::pair<std::size_t, Json>> models;
    if (!record.is_object()) return models;
    auto it = record.find("pom_data");
    if (it == record.end() || !it->is_array()) return models;
    for (std::size_t m = 0; m < it->size(); ++m)
        if ((*it)[m].is_object()) models.emplace_back(m, (*it)[m]);
    return models;
}

PomModelRows tech_pack_pom_model_rows(const Json& stored_model) {
    PomModelRows out;
    out.model = stored_model;
    // The extraction works on the copy in out.model and may replace its table_rows. Comparing that
    // list with the stored one afterwards shows whether the rows were read anew.
    out.rows = extract_tech_pack_pom_rows(out.model).to_vector();
    const Json before = stored_model.is_object() ? member_or_null(stored_model, "table_rows") : Json();
    const Json after = out.model.is_object() ? member_or_null(out.model, "table_rows") : Json();
    out.read_anew = before != after;
    // Positions are filled only when the rows still are the stored ones; for rows read anew there
    // is no stored entry to map to.
    if (!out.read_anew && before.is_array())
        for (std::size_t p = 0; p < before.size(); ++p)
            if (before[p].is_object()) out.stored_positions.push_back(p);
    return out;
}

// Keeps only parts made of digits: "1, 2, x, 007" gives [1, 2, 7]. Order and repeats are
// preserved.
Json tech_pack_pom_pages_value(const std::string& text) {
    Json pages = Json::array();
    for (const std::string& part : split(text, ',')) {
        const std::string page = trim(part);
        // Fifteen digits always fit a long long, so the conversion below cannot throw.
        if (page.empty() || page.size() > 15 ||
            !std::all_of(page.begin(), page.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pages.push_back(std::stoll(page));
    }
    return pages;
}

// Cuts the text at empty lines into trimmed blocks and drops the blank ones: "a\n\n\n\nb" gives
// ["a", "b"].
Json tech_pack_pom_raw_text_value(const std::string& text) {
    Json blocks = Json::array();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t at = text.find("\n\n", start);
        const std::string block = trim(std::string_view(text).substr(start, at == std::string::npos ? text.npos : at - start));
        if (!block.empty()) blocks.push_back(block);
        if (at == std::string::npos) break;
        // When the text ends in a break, the next start equals its length. That is still a valid
        // place to cut from and yields an empty block, which is dropped.
        start = at + 2;
    }
    return blocks;
}

// Cells are sorted into groups first and written afterwards, because the choice between cell edits
// and a whole list needs all changes of a model together.
void add_tech_pack_pom_edits(RecordEdits& edits, const Record& base, const std::vector<DetailCellText>& cells) {
    // model -> row -> changes; model -> header field changes.
    std::map<std::size_t, std::map<std::size_t, std::vector<RowChange>>> row_changes;
    std::map<std::size_t, std::vector<RowChange>> model_changes;
    for (const DetailCellText& cell : cells) {
        if (!cell.changed()) continue;
        std::optional<PomKey> key = parse_pom_key(cell.key);
        // Checked here once, so the loops below can use the model without testing it again.
        if (!key || !model_at(base, key->model)) continue;
        const std::string text = trim(cell.text);
        if (key->group == "pom") {
            model_changes[key->model].push_back({key->field, text});
        } else if (key->field != "translate" && row_field_known(key->field)) {
            row_changes[key->model][*key->row].push_back({key->field, text});
        }
    }
    for (const auto& [m, changes] : model_changes) {
        for (const RowChange& change : changes) {
            Json path = Json::array({"pom_data", m, change.field});
            if (change.field == "pages") {
                Json pages = tech_pack_pom_pages_value(change.text);
                // An empty list is written as null, like an emptied text field.
                add_cell(edits, std::move(path), base, pages.empty() ? Json() : std::move(pages));
            } else if (change.field == "raw_text") {
                Json blocks = tech_pack_pom_raw_text_value(change.text);
                add_cell(edits, std::move(path), base, blocks.empty() ? Json() : std::move(blocks));
            } else if (change.field == "model_name" || change.field == "grading_model") {
                add_cell(edits, std::move(path), base, text_or_null(change.text));
            }
        }
    }
    for (const auto& [m, changes] : row_changes) {
        // The rows are extracted once per changed model, from the base record, so the row numbers
        // refer to the rows before these edits.
        const PomModelRows shown = tech_pack_pom_model_rows(*model_at(base, m));
        if (shown.read_anew) {
            add_read_anew_edits(edits, base, m, shown, changes);
        } else {
            add_stored_row_edits(edits, base, m, shown, changes);
        }
    }
}

// Maps each row's normalised description to its typed translation, as {"vi": text}. Rows with the
// same description share one entry, and the later cell wins.
Record tech_pack_pom_pending_translations(const Record& base, const std::vector<DetailCellText>& cells,
                                          const Record& typed) {
    Record pending = Record::object();
    std::map<std::string, std::string> descriptions;  // "pomrow::m::r" -> its description cell
    // Descriptions are gathered in a pass of their own, so the order of the cells does not matter.
    // Unchanged ones are included too, since a translation may be typed beside a description
    // nobody touched.
    for (const DetailCellText& cell : cells)
        if (cell.key.starts_with("pomrow::") && cell.key.ends_with("::description"))
            descriptions[cell.key.substr(0, cell.key.size() - std::string_view("::description").size())] = trim(cell.text);
    std::map<std::size_t, PomModelRows> shown;
    for (const DetailCellText& cell : cells) {
        std::optional<PomKey> key = parse_pom_key(cell.key);
        if (!key || key->group != "pomrow" || key->field != "translate" || !cell.changed()) continue;
        const std::string translation = trim(cell.text);
        if (translation.empty()) continue;
        std::string description = descriptions[cell.key.substr(0, cell.key.size() - std::string_view("::translate").size())];
        // Without a description text among the cells, the one of the shown row is used. The
        // extracted rows are kept per model, so several translations in one model cost one
        // extraction.
        if (description.empty()) {
            const Json* model = model_at(base, key->model);
            if (!model) continue;
            auto it = shown.find(key->model);
            if (it == shown.end()) it = shown.emplace(key->model, tech_pack_pom_model_rows(*model)).first;
            if (*key->row < it->second.rows.size()) description = record_text(it->second.rows[*key->row], "description");
        }
        const std::string translation_key = data::normalize_tech_pack_pom_translation_key(Json(description));
        if (!translation_key.empty()) pending[translation_key] = Record{{"vi", translation}};
    }
    // These entries come last and therefore replace a cell's translation for the same key. A blank
    // one is skipped and leaves the cell's translation in place.
    if (typed.is_object())
        for (auto it = typed.begin(); it != typed.end(); ++it) {
            const std::string translation_key = data::normalize_tech_pack_pom_translation_key(Json(it.key()));
            if (translation_key.empty() || !it.value().is_object()) continue;
            const std::string translation = trim(json_text(it.value().value("vi", Json(""))));
            if (!translation.empty()) pending[translation_key] = Record{{"vi", translation}};
        }
    return pending;
}

}  // namespace moravel::domain::techpack
