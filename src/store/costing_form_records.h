#pragma once
// Costing forms kept one by one: one row per style and option, in the order
// each form was first stored. A save merges the fields and lines a window
// changed into the stored form against the values the window saw, and the
// approval of one option sends the style's other approved options back to
// "checking", all in one transaction under the style's lock.
#include "core/errors.h"
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::store {

// The older app setting that held every form as one list, and the mark of its move.
inline constexpr const char* COSTING_FORM_RECORDS_SETTING = "costing_form_records";
inline constexpr const char* COSTING_FORM_RECORDS_MOVED_KEY = "costing_form_records_moved";

// What the store asks of the form's own rules (the costing domain gives them).
struct CostingFormShape {
    // The form as stored: normalised with its own style code, lines keeping their `line_id`.
    std::function<Record(const Json& form)> normalize;
    // The form a window opens when none is stored: the base of a new form's edits.
    std::function<Record(const std::string& style_code, const std::string& option)> empty_form;
    // One line of a stored form as stored after some of its fields were set, its `line_id` kept.
    std::function<Record(const Json& line)> normalize_line;
};

struct CostingFormSave {
    Record form;                  // the form as stored
    std::vector<Record> forms;    // every form of the style after the save, in stored order (WholeStyle only)
    std::vector<Record> changed;  // the style's other forms the approval rule changed, as stored
};

// What a save reads and answers besides the saved form: the style's whole set
// of forms, or only the forms it changed (the server's reply: a save reads and
// sends one form unless it approves).
enum class CostingFormSaveReads { WholeStyle, SavedAndChanged };

struct CostingFormLineFieldsResult {
    int changed_lines = 0;
    std::vector<Record> forms;  // the forms that changed, as stored (the local store's answer only)
    // Each changed form as {"style_code", "option", "updated_at", "lines": {list: [line as stored]}},
    // naming only the lines that changed: what the server answers.
    std::vector<Record> changes;
};

// Style code in style-code form and option as the identity reads it ("1" when
// empty, anything but "1" to "5" as "1").
std::string costing_form_style_key(const Json& style_code);
std::string costing_form_option(const Json& option);

// Every stored form in stored order, or one style's (empty style: every form).
std::vector<Record> list_costing_forms(const std::filesystem::path& db_path, const Json& style_code = "");
// One page of the same forms in the same order, after the form number `after`
// (null: the first page).
RecordPage list_costing_forms_page(const std::filesystem::path& db_path, const Json& style_code, const Json& after,
                                   std::size_t byte_cap, std::size_t max_rows);

// Applies a window's edits to the stored form of (style, option), or to the
// empty form when none is stored. Edits (JSON): {"cells": [{"path", "base",
// "value"}], "entries": [{"op": "append", "path", "value"} | {"op": "remove",
// "path", "match": {"line_id"}, "base"}], "order": {list: [line ids]},
// "stamps": {"created_at", "updated_at"}}; a path names a line by
// {"match": {"line_id": id}}. `on_approve` is called inside the transaction
// when the form becomes "approved" (it may throw to refuse the save).
// Throws RecordEditConflict (nothing stored; the stored form with it), AppError
// for malformed edits.
// An empty style code stores nothing and gives an empty form.
CostingFormSave save_costing_form_edits(const std::filesystem::path& db_path, const Json& style_code,
                                        const Json& option, const Json& edits, const CostingFormShape& shape,
                                        const std::function<void()>& on_approve = {},
                                        CostingFormSaveReads reads = CostingFormSaveReads::WholeStyle);

// One style's stored forms, and a save of one form's edits, inside the
// caller's transaction, each under the style's lock (held to its end): the
// save reads only that form (and the others when it approves) and writes it;
// given the style's forms as list_costing_forms read them in this
// transaction, it reads nothing.
std::vector<Record> list_costing_forms(Connection& conn, const Json& style_code);
CostingFormSave save_costing_form_edits(Connection& conn, const Json& style_code, const Json& option,
                                        const Json& edits, const CostingFormShape& shape,
                                        const std::vector<Record>* read_under_lock = nullptr);

// One form of a batch save: its identity and the edits of a single save.
struct CostingFormBatchEntry {
    Json style_code;
    Json option;
    Json edits;
};
struct CostingFormBatchOutcome {
    std::string style_code;  // in style-code form
    std::string option;
    std::string result;  // "stored", "conflict" or "refused"
    Record form;         // "stored": the form as stored
    // "stored": the style's other forms the save changed (an approval sends
    // other approved options back to "checking").
    std::vector<Record> others;
    std::string detail;                   // "conflict", "refused": why
    std::vector<EditConflict> conflicts;  // "conflict": the values in question
    Json stored;                          // "conflict": the form as stored, null when none
};
// The edits of many forms in one transaction, each form on its own as a single
// save judges it: a form that meets another user's edit, or whose edits are
// malformed, stores nothing and answers why; the others are stored.
// `approval_refusal` is asked when a form becomes "approved": a non-empty text
// refuses that form. Outcomes in the order given; entries without a style
// code are left out.
std::vector<CostingFormBatchOutcome> save_costing_form_edits_batch(
    const std::filesystem::path& db_path, const std::vector<CostingFormBatchEntry>& entries,
    const CostingFormShape& shape, const std::function<std::string()>& approval_refusal = {});

// Removes the forms of the (style, option) pairs; the number removed. The
// option is compared as given (trimmed): "01" removes nothing.
int delete_costing_forms(const std::filesystem::path& db_path, const std::vector<std::pair<Json, Json>>& pairs);

// In the forms of the given styles, sets `fields` (field -> text) on every line
// of `lists` whose fields hold the values of `match` (field -> text, trimmed
// texts compared); a line counts once when any field changed. Changed forms
// take `updated_at` when it is not empty. Only the changed lines are shaped
// again (`shape.normalize_line`): the rest of a stored form is as it was stored.
CostingFormLineFieldsResult set_costing_form_line_fields(const std::filesystem::path& db_path,
                                                         const std::vector<std::string>& style_codes,
                                                         const std::vector<std::string>& lists, const Json& match,
                                                         const Json& fields, const std::string& updated_at,
                                                         const CostingFormShape& shape);
// The same inside the caller's transaction, the styles' locks held to its end;
// no styles given: every style that has a form.
CostingFormLineFieldsResult set_costing_form_line_fields(Connection& conn, const std::vector<std::string>& style_codes,
                                                         const std::vector<std::string>& lists, const Json& match,
                                                         const Json& fields, const std::string& updated_at,
                                                         const CostingFormShape& shape);

// Moves the older setting's list into the table once per store: in order, a
// repeated identity keeping its first place and its last content, each line
// given an id derived from its style, option, list and position.
void ensure_costing_form_storage_migrated(Connection& conn);

}  // namespace moravel::store
