#pragma once
// The sample editor's rules without its window: the style type-ahead, the
// colour choices, the sewer defaults, the product status rule, the record a
// save builds per mode and the cells an edit sends; and the server's side of
// a save: the fields it derives and the next free request number.
#include "core/display.h"
#include "core/record.h"
#include "core/record_edits.h"
#include "domain/samples/options.h"
#include "domain/samples/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel::domain::samples {

enum class SampleEditorMode { create, edit, copy };

// "action.samples.new", ".edit" or ".copy".
const char* sample_editor_action(SampleEditorMode mode);
// "new", "edit" or "copy".
const char* sample_editor_mode_name(SampleEditorMode mode);

// ---- style type-ahead

// 0: the code starts with the query, 1: the name does, 2: the code contains it, 3: otherwise or an empty query.
int score_style_option(const SampleStyleOption& option, std::string_view query);
// The options to suggest for a typed text: the first `limit` options for an
// empty text, else those whose code, name or label contain it, by score then label.
std::vector<SampleStyleOption> style_suggestions(const std::vector<SampleStyleOption>& options, std::string_view text,
                                                 std::size_t limit = 12);
// The best option for a text: an equal label (case-folded) wins, else the best-scored one containing it.
std::optional<SampleStyleOption> find_style_option(const std::vector<SampleStyleOption>& options, std::string_view text);
// The label of the option with that code, else the normalised code; "" for "".
std::string style_label_for_code(const std::vector<SampleStyleOption>& options, std::string_view code);
// The place of each code's first option (codes normalised): many codes looked
// up in one list without a pass over it for each.
using StyleOptionIndex = std::unordered_map<std::string, std::size_t>;
StyleOptionIndex index_style_options(const std::vector<SampleStyleOption>& options);
// style_label_for_code through the index of `options`.
std::string style_label_for_code(const std::vector<SampleStyleOption>& options, const StyleOptionIndex& index,
                                 std::string_view code);
// The style code a row's text stands for: the best match's code, else the text normalised.
std::string resolve_row_style_code(const std::vector<SampleStyleOption>& options, std::string_view text);

// ---- colours

// The list without blanks and case-folded repeats (first spelling kept); "Available" when nothing remains.
std::vector<std::string> color_options_for_row(const std::vector<std::string>& colors);
// The options containing the typed text; the typed text first when no option equals it.
std::vector<std::string> filter_color_options(const std::vector<std::string>& options, std::string_view typed);
// Adds the colours not yet present (case-folded) to the list.
void add_colors(std::vector<std::string>& list, const std::vector<std::string>& colors);

// ---- sewers

struct SewerRow {
    std::string sewer;
    std::string quantity;
    std::string auto_quantity;  // what the editor last filled in by itself
    bool operator==(const SewerRow&) const = default;
};
// With one named sewer and an item total: an empty quantity, or one the editor
// filled in itself, follows the total; a quantity the user typed stays.
void sync_single_sewer_quantity_default(std::vector<SewerRow>& rows, std::string_view item_total);
// With one row: a quantity equal to the total becomes the auto quantity; an empty one clears it.
void refresh_single_sewer_auto_quantity_state(std::vector<SewerRow>& rows, std::string_view item_total);
// The total of the quantities of the named rows.
std::string sewer_total(const std::vector<SewerRow>& rows);

// A non-blank finishing date makes the status "done"; a blank one leaves it.
std::string product_status_for(std::string_view finishing_date, std::string_view status);

// ---- the save

// What the dialog holds when Save is pressed. Texts as shown; the save strips them.
struct SampleEditorValues {
    std::string request_number;
    bool request_number_proposed = false;  // the number the dialog proposed, untouched
    std::string style_text;
    std::optional<SampleStyleOption> selected_style;
    std::string description, mr_pic, pattern_pic, ie_pic, material_date, deadline, sample_type, sample_quality;
    std::string cutting_date, sewing_date, finishing_date, sending_date, product_status, fit_evals_status;
    std::string upload_comment_date, buyer_comment_date, bom_item_name, bom_composition, remark, suggestion;
    std::vector<SampleItemRow> items;  // the style as its text in the row
    std::vector<SewerRow> sewers;
    Record checklist = Record::object();  // key -> {"checked", "comment"}
};

struct SampleSaveBuild {
    // Not empty: nothing is saved; the tab named comes to the front.
    std::string refusal;
    std::string refusal_tab;  // "basic", "processes"
    Record record = Record::object();
    bool request_number_proposed = false;
};

inline constexpr const char* SAMPLE_NO_STYLE_REFUSAL = "Please choose a style from Tech Pack.";
inline constexpr const char* SAMPLE_ITEM_ROW_REFUSAL = "Please complete Color, Size, and Quantity together on every sample row.";
inline constexpr const char* SAMPLE_SEWER_REFUSAL = "Please enter Quantity for every Sewer P.I.C row.";

// Whether a row holds some but not all of colour, size and quantity.
bool sample_item_row_incomplete(const SampleItemRow& row);

// The record a save stores, or why it refuses. `source` is the record the
// dialog was opened with (edit and copy), `new_id` the id a new or copied
// record takes, `now` "%Y-%m-%d %H:%M:%S", `next_number` the number a blank
// request number field takes.
SampleSaveBuild build_sample_save(const SampleEditorValues& values, SampleEditorMode mode, const Record& source,
                                  const std::vector<SampleStyleOption>& options, std::string_view new_id,
                                  std::string_view now, std::string_view next_number);

// What the dialog shows for a record (edit and copy start from it): the
// style option of its code when there is one, its item rows with their
// styles as labels, its sewers (one empty row at least), its checklist in
// full and the product status after the finishing-date rule.
SampleEditorValues sample_editor_values_from_record(const Record& record, const std::vector<SampleStyleOption>& options);
// The record a save of the untouched dialog would store: what an edit
// compares the dialog's record with, so that only what the user changed is
// sent. A record whose style has no option keeps its own style fields.
Record sample_dialog_form(const Record& record, const std::vector<SampleStyleOption>& options);

// The label of the five item fields, which travel and conflict together.
inline constexpr const char* SAMPLE_ITEM_ROWS_LABEL = "Style / Color / Size / Quantity / Unit";
// The fields an edit may send, with the labels the dialog shows; the fields
// the server derives (totals, baby styles, sewer summary, times) are not among them.
const std::vector<std::pair<std::string, std::string>>& sample_edit_fields();
// The cells of an edit: each field whose saved value differs from what the
// dialog opened with, based on the record as it was loaded. The five item
// fields go together when any of them changed.
RecordEdits sample_edit_cells(const Record& loaded, const Record& opened, const Record& saved);

// ---- the server's side

// The stored form of a record with the derived fields made again: the 39
// keys, the total of the item quantities, the baby styles, the sewer summary
// of the assignments and "done" once a finishing date is set.
Record complete_sample_record(const Json& record);
// The proposed number when no stored number takes it, else the next free
// number of its month after the highest taken.
std::string next_free_sample_request_number(std::string_view proposed, const std::vector<std::string>& taken);

}  // namespace moravel::domain::samples
