/*
 * Works out what the user changed on the costing form and puts stored values back on screen. The
 * fields tab compares each entry with the text it last showed, and the lines tab compares each
 * table row with its base line; both report the result as a DetailChangeSet. show_stored runs in
 * two modes: without conflicts, after a save, the shown state becomes the new starting point, and
 * with a conflict list the user's edits that clash with nobody are laid over the stored values.
 * Entries and tables must be registered through add, add_status and attach before any of this sees
 * them.
 */
#include "gui/costing/costing_form_tabs.h"

#include "core/text.h"
#include "data/costing/form_save.h"
#include "domain/costing/form_editor.h"
#include "domain/costing/form_record.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_model.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <set>

namespace moravel::gui {

namespace costing = domain::costing;

namespace {

// The form fields a stored form holds, which a stored form shows again.
constexpr const char* STORED_FORM_TEXT_FIELDS[] = {"qty",           "offer_date",    "confirm_date", "buyer_target", "approved_by",
                                                   "approved_date", "buyer_confirm", "season",       "season_year"};

}  // namespace

// A missing or blank id gives an empty string, which the callers read as a line the store has not
// numbered.
std::string CostingFormLinesTab::line_id(const Record& row) {
    return trim(json_text(row.value(costing::COSTING_FORM_LINE_ID_KEY, Json())));
}

// The text at this moment becomes the baseline, so an entry must hold its starting value before it
// is added; filling it afterwards would count as an edit.
void CostingFormFieldsTab::add(const std::string& key, QLineEdit* entry) {
    entries_[key] = entry;
    shown_[key] = entry->text().trimmed();
}

void CostingFormFieldsTab::add_status(QComboBox* status) {
    status_ = status;
    shown_["status"] = status->currentText();
}

// Surrounding spaces do not count as an edit, as both sides are trimmed. The at() lookup relies on
// add writing both maps under the same key.
bool CostingFormFieldsTab::has_edits() const {
    for (const auto& [key, entry] : entries_)
        if (entry->text().trimmed() != shown_.at(key)) return true;
    return status_ && status_->currentText() != shown_.at("status");
}

DetailChangeSet CostingFormFieldsTab::change_set(const Record& base) const {
    DetailChangeSet change;
    const Record mine = header_now_();
    Record seen = base;
    // The line lists are left out because the lines tab sends those; only header fields are
    // compared here.
    for (const char* list : costing::COSTING_FORM_LINE_LISTS) seen.erase(list);
    seen = costing::normalize_stored_costing_form_record(seen);
    for (const char* key : costing::COSTING_FORM_HEADER_FIELDS) {
        if (std::string_view(key) == "style_code" || std::string_view(key) == "option") continue;
        const Json before = seen.value(key, Json());
        const Json after = mine.value(key, Json());
        // The earlier value goes along with the new one, so the edit states what it was made over.
        // Fields that compare equal produce no cell.
        if (before != after) change.edits.cells.push_back(CellEdit{Json::array({key}), before, after, {}});
    }
    return change;
}

void CostingFormFieldsTab::show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) {
    auto show = [&](const std::string& key, const QString& value, const std::function<QString()>& text,
                    const std::function<void(const QString&)>& set) {
        // Must be worked out before shown_ takes the stored value, or the user's edit would be
        // measured against the wrong text. Say the field showed "100", the user typed "120" and a
        // reload brings "100": the entry keeps "120" and still counts as edited. Had another user
        // stored "110", the path would conflict and the entry would show "110".
        const bool edited = text() != shown_[key];
        shown_[key] = value;
        // After a reload the user's edits of fields nobody else changed stay.
        if (conflicts && edited && !detail_path_conflicts(Json::array({key}), *conflicts)) return;
        set(value);
    };
    // A listed field that no page has added is skipped.
    for (const char* key : STORED_FORM_TEXT_FIELDS)
        if (QLineEdit* entry = entries_.count(key) ? entries_.at(key) : nullptr)
            show(key, qs(trim(json_text(stored.value(key, Json())))), [entry] { return entry->text().trimmed(); },
                 [entry](const QString& value) { entry->setText(value); });
    if (status_)
        show("status", qs(normalize_workflow_status(stored.value("status", Json()), "draft")),
             [this] { return status_->currentText(); }, [this](const QString& value) { status_->setCurrentText(value); });
    if (conflicts) return;
    // Saved: what every field shows is stored.
    for (const auto& [key, entry] : entries_) shown_[key] = entry->text().trimmed();
}

void CostingFormLinesTab::attach(std::string list, RecordTableModel* model, SetLines set_lines) {
    tables_.push_back({std::move(list), model, std::move(set_lines)});
}

bool CostingFormLinesTab::has_edits() const {
    const RecordEdits changed = table_changes();
    // A cell that holds only the new-item mark is not something the user typed, so it does not
    // count. Added, removed and reordered lines are judged separately, by the call below.
    for (const CellEdit& cell : changed.cells)
        if (cell.path.back() != costing::COSTING_NEW_BOM_ITEM_KEY) return true;
    return data::costing::costing_form_edits_change_anything(RecordEdits{{}, {}, changed.entries});
}

DetailChangeSet CostingFormLinesTab::change_set(const Record&) const {
    DetailChangeSet change;
    change.edits = table_changes();
    // Lines the store never numbered (a form not stored yet) go as added
    // lines, in their order with the lines the user added.
    std::erase_if(change.edits.entries, [](const EntryEdit& entry) { return entry.kind == EntryEdit::Kind::Append; });
    for (const Table& table : tables_) {
        // A list in a new order goes as a set, its unnumbered lines among it.
        if (std::any_of(change.edits.entries.begin(), change.edits.entries.end(), [&](const EntryEdit& entry) {
                return entry.kind == EntryEdit::Kind::ReplaceSet && entry.path[0] == table.list;
            }))
            continue;
        // Rebuilds the additions from the rows themselves, in table order. With a row based on
        // line "7", one whose base has no id and one without a base, the last two are appended and
        // the first is skipped. Lists already sent as a set were passed over above, as their lines
        // would otherwise be added twice.
        for (int i = 0; i < table.model->rowCount(); ++i) {
            const Record* base = table.model->base_of(i);
            if (base && !line_id(*base).empty()) continue;
            EntryEdit append;
            append.kind = EntryEdit::Kind::Append;
            append.path = Json::array({table.list});
            append.value = table.model->rows()[static_cast<std::size_t>(i)];
            change.edits.entries.push_back(std::move(append));
        }
    }
    return change;
}

void CostingFormLinesTab::show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) {
    for (const Table& table : tables_) {
        std::vector<Record> lines;
        const Json& list = stored.value(table.list, Json::array());
        if (list.is_array())
            for (const auto& line : list)
                if (line.is_object()) lines.push_back(line);
        if (conflicts) reload(table, lines, *conflicts);
        else took_saved(table, lines);
    }
    // Runs once all tables are filled, since it works across them, and before rebase, so that the
    // scopes it sets become part of the baseline after a save. After a conflict there is no
    // rebase, and the edits that were kept remain edits.
    if (realign) realign();
    if (!conflicts)
        for (const Table& table : tables_) table.model->rebase();
}

RecordEdits CostingFormLinesTab::table_changes() const {
    RecordEdits all;
    for (const Table& table : tables_) {
        // The list name leads each path, which keeps the tables of one tab apart in the combined
        // result.
        RecordEdits part = table.model->changes(Json::array({table.list}));
        all.cells.insert(all.cells.end(), part.cells.begin(), part.cells.end());
        all.entries.insert(all.entries.end(), part.entries.begin(), part.entries.end());
    }
    return all;
}

void CostingFormLinesTab::took_saved(const Table& table, const std::vector<Record>& stored) {
    // The lines as the server stored them: other users' changes of other
    // lines show, and the figures are worked out from what is stored.
    table.set_lines(stored);
}

void CostingFormLinesTab::reload(const Table& table, const std::vector<Record>& stored, const std::vector<EditConflict>& conflicts) {
    RecordTableModel* model = table.model;
    const Json list = Json::array({table.list});
    // A line can be addressed by "id" or by "match", so both forms are tried for a whole line. For
    // a single cell only the id path is used, with the key at its end, such as the list, then id
    // "7", then "price".
    auto conflicting = [&](const std::string& id, const std::string& key) {
        Json by_id = list;
        by_id.push_back(Json{{"id", id}});
        Json by_match = list;
        by_match.push_back(Json{{"match", Json{{costing::COSTING_FORM_LINE_ID_KEY, id}}}});
        if (!key.empty()) by_id.push_back(key);
        return detail_path_conflicts(by_id, conflicts) || (key.empty() && detail_path_conflicts(by_match, conflicts));
    };
    std::map<std::string, Record> kept;
    std::vector<Record> added;
    std::set<std::string> present;
    // Collects the user's edits while the old rows are still there, because set_lines below
    // replaces them. Rows without a base are additions and are copied whole; for the others only
    // cells that differ from the base and do not conflict are kept.
    for (int i = 0; i < model->rowCount(); ++i) {
        const Record& row = model->rows()[static_cast<std::size_t>(i)];
        const Record* base = model->base_of(i);
        if (!base) {
            added.push_back(row);
            continue;
        }
        const std::string id = line_id(*base);
        present.insert(id);
        for (const auto& [key, value] : row.items())
            if (base->value(key, Json()) != value && !conflicting(id, key)) kept[id][key] = value;
    }
    std::set<std::string> removed;
    // A line is taken as removed when its base has an id that no row carries any more. If another
    // user's change conflicts with the removal, the line is not listed here and comes back with
    // the stored ones.
    for (const Record& base : model->bases())
        if (const std::string id = line_id(base); !id.empty() && !present.contains(id) && !conflicting(id, {}))
            removed.insert(id);
    table.set_lines(stored);
    // Goes from the last row to the first, so that removing one does not shift the rows still to
    // be visited.
    for (int i = model->rowCount(); i-- > 0;) {
        const std::string id = line_id(model->rows()[static_cast<std::size_t>(i)]);
        if (removed.contains(id)) {
            model->remove(i);
            continue;
        }
        if (auto it = kept.find(id); it != kept.end())
            for (const auto& [key, value] : it->second.items()) model->set_field(i, key, value);
    }
    for (auto& row : added) model->append(std::move(row));
}

}  // namespace moravel::gui
