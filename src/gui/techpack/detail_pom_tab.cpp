// The POM tab of the tech-pack detail window. Every model's values live in
// the window's registry from the first build; one table shows the chosen
// model and is refilled from the registry on each switch, keeping each
// model's scroll position and selected row. The shared translations are read
// on a worker and fill the Translate cells when they land.
#include "gui/techpack/detail_pom_tab.h"

#include "core/text.h"
#include "data/context.h"
#include "data/shared_lists.h"
#include "domain/techpack/pom_edits.h"
#include "domain/techpack/pom_rows.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_save.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_tree_table.h"
#include "gui/techpack/detail_window.h"
#include "gui/widgets/ui_post.h"
#include "gui/techpack/detail_attach_support.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace moravel::gui {

namespace {

namespace dtp = domain::techpack;

constexpr int POM_ROW_HEIGHT = 34;
// Marks an unregistered CellRef. The largest size_t is used because 0 is a real place in the
// registry.
constexpr std::size_t NO_POM_CELL = std::numeric_limits<std::size_t>::max();
// Put on P/S rows in place of a stripe tag. The colours are tied to it by tag_configure when the
// table is built.
const QString PS_ROW_TAG = QStringLiteral("ps_row");
// Object name given to PomTabHolder and searched for by tab_data; the two must use the same
// string.
const char* const TAB_DATA_NAME = "tech_pack_pom_tab_data";

// One of the leading columns that each model shows. The id is more than a label: it names the
// table column, the column in the edit model and the branch taken in bound_cell.
struct FixedColumn {
    const char* id;
    const char* heading;
    int width;
};
// The order matters. show_model fills row values by position, with code at 0 up to tol_plus at 4,
// and size values start right after, at index 5. A column added or moved here needs the same
// change in show_model's field list and in bound_cell.
constexpr FixedColumn FIXED_COLUMNS[] = {{"code", "POM Code", 100},    {"description", "Description", 270},
                                         {"translate", "Translate", 270}, {"tol_minus", "Tol (-)", 100},
                                         {"tol_plus", "Tol (+)", 100}};

// A registered cell: its place in the registry (checked against the key).
struct CellRef {
    std::size_t at = NO_POM_CELL;
    std::string key;
    // A cell of the table: its row and column in the tab's edit model (-1: a header field).
    int edit_row = -1;
    std::string column;
    // A default-built ref is unbound, such as raw_text in a model that has rows. text() then gives
    // an empty string, set() does nothing and the editor does not open.
    bool bound() const { return at != NO_POM_CELL; }
};

// One measurement row. sizes and ps both get one cell per size header, so index k means the same
// size in both lists and in the model's headers. A value absent from the stored row is still a
// registered cell with empty text.
struct PomRowState {
    CellRef code, description, translate, tol_minus, tol_plus;
    std::vector<CellRef> sizes;  // the first H are registered and shown
    std::vector<CellRef> ps;
};

// One model with its header fields and rows. Either rows has entries or raw_text is bound, not
// both.
struct PomModelState {
    std::size_t position = 0;  // in pom_data
    QString label;
    std::vector<std::string> headers;
    CellRef model_name, grading_model, pages, raw_text;
    std::vector<PomRowState> rows;
};

// Scroll offsets and selected row of one model. The selection is kept as a row iid, not a row
// number, because a P/S row that appears on a later refill shifts the numbers below it while
// "row_3" still names the same measurement.
struct PomViewState {
    int x = 0;
    int y = 0;
    QString selection;
};

// One shown table row: what it stands for.
struct ShownRow {
    enum Kind { Raw, Ps, Pom } kind = Pom;
    // Index into the model's rows, not into the table; a P/S row and the Pom row under it carry
    // the same one. Raw rows leave it at 0 and it is not read for them.
    std::size_t row = 0;
};

// What the tab's handlers share; lives as long as the window's state.
struct PomTabData {
    // Not owned. The handlers read edit_mode and the cell registry through it.
    TechPackDetailState* state = nullptr;
    std::vector<PomModelState> models;
    // The largest header count among the models. The table gets this many size columns once, and
    // narrower models leave the surplus ones out of the display.
    std::size_t max_sizes = 0;
    // Index into models, or -1 until the first show_model call. Code that uses it as an index
    // checks for a negative value first.
    int current = -1;
    // True while show_model writes the header entries, so that their textChanged handlers do not
    // store the program's own text as if it had been typed.
    bool showing = false;
    // Keyed by index in models. A model that has not been left yet has no entry and opens at the
    // top left with nothing selected.
    std::map<int, PomViewState> views;
    Record translations = Record::object();  // the store as loaded, with what was typed
    Record typed = Record::object();         // typed since the last save
    // The widgets belong to Qt parents. QPointer turns null when one is destroyed, which is why
    // the functions below test these before use.
    QPointer<DataTable> table;
    QPointer<QComboBox> selector;
    // In the order model name, grading model, pages. show_model and the textChanged handler both
    // build a cell list in that same order.
    std::array<QPointer<QLineEdit>, 3> entries;
    // Runs parallel to the table's rows: shown[i] explains table row i. It is rebuilt together
    // with them in show_model, and an insertion into one without the other would send edits to the
    // wrong cell.
    std::vector<ShownRow> shown;

    // Every model's table cells, as loaded and as edited.
    std::unique_ptr<DetailGridEdits> edits;

    // Direct registry access, used for header fields. Table cells go through edits instead, so use
    // text() and set() when the kind of cell is not known.
    TechPackDetailCell& cell(const CellRef& ref) { return detail_cell_at(state->tab("pom").cells, ref.at, ref.key); }
    std::string text(const CellRef& ref) {
        if (!ref.bound()) return {};
        return ref.edit_row >= 0 ? edits->text(ref.edit_row, ref.column) : cell(ref).text;
    }
    void set(const CellRef& ref, const std::string& value) {
        if (!ref.bound()) return;
        if (ref.edit_row >= 0) edits->write(ref.edit_row, ref.column, value);
        else cell(ref).set(value);
    }
};

// Found from the state's window, so the save and the tests reach the tab.
class PomTabHolder : public QObject {
public:
    // After the build returns, this holds the lasting shared_ptr. Signal handlers and posted work
    // keep weak ones, so deleting the holder releases the data and late callbacks find nothing to
    // lock.
    PomTabHolder(QObject* parent, std::shared_ptr<PomTabData> data) : QObject(parent), data(std::move(data)) {
        setObjectName(QString::fromLatin1(TAB_DATA_NAME));
    }
    std::shared_ptr<PomTabData> data;
};

// Gives null when the state has no window or no holder was created, as for a tech pack without
// models. Callers must handle that.
PomTabData* tab_data(const TechPackDetailState& state) {
    if (!state.detail_window) return nullptr;
    // The class has no meta-object of its own, so the search goes by object name and dynamic_cast
    // confirms the type.
    for (QObject* found : state.detail_window->findChildren<QObject*>(QString::fromLatin1(TAB_DATA_NAME)))
        if (auto* holder = dynamic_cast<PomTabHolder*>(found)) return holder->data.get();
    return nullptr;
}

// Reads a scalar as trimmed text. A missing key, null, array or object all come back as an empty
// string, so callers need no checks of their own.
std::string text_of(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null() || it->is_structured()) return {};
    return trim(json_text(*it));
}

// Accepts a single value or a list. Nulls and nested structures in a list are skipped: [" 2",
// null, "3"] gives "2, 3".
std::string pages_text(const Json& model) {
    auto it = model.find("pages");
    if (it == model.end()) return {};
    if (!it->is_array()) return text_of(model, "pages");
    std::vector<std::string> parts;
    for (const Json& page : *it)
        if (!page.is_structured() && !page.is_null()) parts.push_back(trim(json_text(page)));
    return join(parts, ", ");
}

// Accepts one string or a list of strings. Blank and non-string blocks are dropped, and the rest
// are trimmed and set apart by an empty line.
std::string raw_text_of(const Json& model) {
    auto it = model.find("raw_text");
    std::vector<std::string> blocks;
    if (it != model.end() && it->is_array()) {
        for (const Json& block : *it)
            if (block.is_string() && !trim(block.get<std::string>()).empty()) blocks.push_back(trim(block.get<std::string>()));
    } else if (it != model.end() && it->is_string() && !trim(it->get<std::string>()).empty()) {
        blocks.push_back(trim(it->get<std::string>()));
    }
    return join(blocks, "\n\n");
}

// Keeps the length of the stored list: an entry that is not a string becomes empty text instead of
// being dropped, so that entry k still belongs to size header k.
std::vector<std::string> texts_of(const Json& row, const char* key) {
    std::vector<std::string> out;
    auto it = row.find(key);
    if (it == row.end() || !it->is_array()) return out;
    for (const Json& value : *it) out.push_back(value.is_string() ? value.get<std::string>() : std::string());
    return out;
}

// Store entries have the form key -> {"vi": text}, with the key made by normalizing the
// description. An empty key, an unknown key or an entry that is not an object gives empty text.
std::string translation_of(const Record& translations, const std::string& description) {
    const std::string key = data::normalize_tech_pack_pom_translation_key(Json(description));
    if (key.empty()) return {};
    auto it = translations.find(key);
    if (it == translations.end() || !it->is_object()) return {};
    return text_of(*it, "vi");
}

// Prefers the grading model, then the model name, then plain "POM", so an unnamed third model
// reads "3. POM". The name is filled in last so that a percent sign in it is not taken for a
// placeholder.
QString model_label(std::size_t number, const Json& model) {
    std::string name = text_of(model, "grading_model");
    if (name.empty()) name = text_of(model, "model_name");
    if (name.empty()) name = "POM";
    return QStringLiteral("%1. %2").arg(number).arg(qtext(name));
}

// Registers every model's cells, reading rows from the raw text where needed.
void register_models(PomTabData& data, const Record& row) {
    // The registrar writes into the tab's own cell list; the refs made below keep the place and
    // key it was given.
    DetailCellRegistrar registrar(data.state->tab("pom").cells);
    DetailGridEdits& edits = *data.edits;
    auto add = [&registrar](std::string key, const std::string& value) {
        CellRef ref;
        // The key must be handed over before the next line moves it into the ref.
        ref.at = registrar.add(key, value);
        ref.key = std::move(key);
        return ref;
    };
    // A table cell: registered, and a cell of the current edit row.
    auto add_cell = [&](std::string key, const std::string& column, const std::string& value) {
        // From here on key is moved from, which is why the edit model is given ref.key. edit_row
        // is the last row begun, so begin_row must have run before the first add_cell of a row.
        CellRef ref = add(std::move(key), value);
        edits.add_cell(column, ref.at, ref.key, value, false);
        ref.edit_row = edits.rows() - 1;
        ref.column = column;
        return ref;
    };
    std::size_t number = 0;
    // m is the model's position in the stored data and goes into the cell keys, while number
    // counts the models listed here. If positions 0 and 2 came back, the labels would start with
    // "1." and "2." but the keys with "pom::0::" and "pom::2::".
    for (const auto& [m, stored] : dtp::tech_pack_pom_models(row)) {
        const dtp::PomModelRows read = dtp::tech_pack_pom_model_rows(stored);
        PomModelState model;
        model.position = m;
        model.label = model_label(++number, stored);
        model.headers = dtp::pom_model_size_headers(read.model);
        const std::string prefix = "pom::" + std::to_string(m) + "::";
        model.model_name = add(prefix + "model_name", text_of(read.model, "model_name"));
        model.grading_model = add(prefix + "grading_model", text_of(read.model, "grading_model"));
        model.pages = add(prefix + "pages", pages_text(read.model));
        const std::size_t count = model.headers.size();
        for (std::size_t r = 0; r < read.rows.size(); ++r) {
            const Record& source = read.rows[r];
            // Gives keys such as "pomrow::0::4::size_2": model position, row index, field. P/S
            // values use the "pomsub::" prefix with "ps_2" at the end.
            const std::string row_prefix = "pomrow::" + std::to_string(m) + "::" + std::to_string(r) + "::";
            const std::string sub_prefix = "pomsub::" + std::to_string(m) + "::" + std::to_string(r) + "::";
            PomRowState state;
            edits.begin_row();
            state.code = add_cell(row_prefix + "code", "code", text_of(source, "code"));
            state.description = add_cell(row_prefix + "description", "description", text_of(source, "description"));
            // The store has not been loaded when the tab is built, so these cells start empty and
            // apply_loaded_translations fills them later.
            state.translate = add_cell(row_prefix + "translate", "translate",
                                       translation_of(data.translations, text_of(source, "description")));
            state.tol_minus = add_cell(row_prefix + "tol_minus", "tol_minus", text_of(source, "tol_minus"));
            state.tol_plus = add_cell(row_prefix + "tol_plus", "tol_plus", text_of(source, "tol_plus"));
            // Values beyond the headers stay in the stored row, unregistered.
            std::vector<std::string> sizes = texts_of(source, "size_values");
            std::vector<std::string> ps = texts_of(source, "ps_values");
            // Grows a short list and does not cut a long one. With 3 headers, 2 values become 3
            // with an empty last one; of 5 values the loop below reads the first 3.
            sizes.resize(std::max(sizes.size(), count));
            ps.resize(std::max(ps.size(), count));
            for (std::size_t k = 0; k < count; ++k) {
                const std::string size = "size_" + std::to_string(k);
                const std::string sub = "ps_" + std::to_string(k);
                state.sizes.push_back(add_cell(row_prefix + size, size, trim(sizes[k])));
                state.ps.push_back(add_cell(sub_prefix + sub, sub, trim(ps[k])));
            }
            model.rows.push_back(std::move(state));
        }
        // A model without rows gets a single edit row holding its raw text. The edit column is
        // called "raw_text", although show_model puts the value in the Description column.
        if (model.rows.empty()) {
            edits.begin_row();
            model.raw_text = add_cell(prefix + "raw_text", "raw_text", raw_text_of(read.model));
        }
        // Has to be complete before the table is created, as its size columns are made from this
        // number.
        data.max_sizes = std::max(data.max_sizes, count);
        data.models.push_back(std::move(model));
    }
    // Closes the edit model once the rows of the last model are in; no begin_row or add_cell
    // follows.
    edits.finish();
}

// Must match the "size_" ids that register_models builds and bound_cell parses back into an index.
QString size_column(std::size_t k) { return QStringLiteral("size_%1").arg(k); }

// The cell behind a shown cell, or null (fixed cells of P/S and raw rows).
const CellRef* bound_cell(PomTabData& data, std::size_t shown_row, const QString& column) {
    // Both current and the row are checked, since a view index can be stale or come before the
    // first show.
    if (data.current < 0 || shown_row >= data.shown.size()) return nullptr;
    PomModelState& model = data.models[static_cast<std::size_t>(data.current)];
    const ShownRow& shown = data.shown[shown_row];
    if (shown.kind == ShownRow::Raw) return column == QLatin1String("description") ? &model.raw_text : nullptr;
    if (shown.row >= model.rows.size()) return nullptr;
    PomRowState& row = model.rows[shown.row];
    // "size_12" gives k = 12 from the text after the fifth character. A size beyond this model's
    // headers yields null.
    if (column.startsWith(QLatin1String("size_"))) {
        bool ok = false;
        const std::size_t k = column.mid(5).toULongLong(&ok);
        // P/S rows share the size columns on screen, so table column size_k leads to the ps_k cell
        // there.
        const std::vector<CellRef>& cells = shown.kind == ShownRow::Ps ? row.ps : row.sizes;
        return ok && k < cells.size() ? &cells[k] : nullptr;
    }
    if (shown.kind == ShownRow::Ps) return nullptr;
    if (column == QLatin1String("code")) return &row.code;
    if (column == QLatin1String("description")) return &row.description;
    if (column == QLatin1String("translate")) return &row.translate;
    if (column == QLatin1String("tol_minus")) return &row.tol_minus;
    if (column == QLatin1String("tol_plus")) return &row.tol_plus;
    return nullptr;
}

// Must run while the old model's rows are still in the table, because it reads the scroll bars and
// the row iid from the live widget.
PomViewState capture_view(const PomTabData& data) {
    PomViewState view;
    if (!data.table) return view;
    view.x = data.table->horizontalScrollBar()->value();
    view.y = data.table->verticalScrollBar()->value();
    const QModelIndex current = data.table->currentIndex();
    // The current index can remain after its row was deselected, so it counts as a selection only
    // when it is also selected.
    if (current.isValid() && data.table->selectionModel()->isSelected(current))
        view.selection = data.table->table_model()->row(current.row()).iid;
    return view;
}

void restore_view(PomTabData& data, const PomViewState& view) {
    DataTable* table = data.table;
    // Lays the new rows out at once so that the scroll bars have their new ranges. Otherwise
    // setValue below would clamp the saved offsets to the old ones.
    table->doItemsLayout();
    const int at = view.selection.isEmpty() ? -1 : table->table_model()->row_of(view.selection);
    if (at >= 0) {
        // View column 0 is not a data column; the first one, code, is at 1. open_cell_editor
        // subtracts 1 for the same reason.
        const QModelIndex index = table->table_model()->index(at, 1);
        table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        // Also drops the current index, so the next capture_view records no selection.
        table->selectionModel()->clear();
    }
    // Comes after the selection, because setting the current index can scroll the view to that
    // row.
    table->horizontalScrollBar()->setValue(view.x);
    table->verticalScrollBar()->setValue(view.y);
}

// Switches the table and the header fields to one model. An index out of range, such as the -1 a
// combo box reports with no choice, falls back to the first model. keep_view is false for the
// first display, when there is no earlier view to save.
void show_model(PomTabData& data, int chosen, bool keep_view) {
    if (!data.table || data.models.empty()) return;
    if (chosen < 0 || chosen >= static_cast<int>(data.models.size())) chosen = 0;
    // Stored under the old index, so it has to happen before current changes and before the rows
    // are replaced.
    if (keep_view && data.current >= 0) data.views[data.current] = capture_view(data);
    data.current = chosen;
    PomModelState& model = data.models[static_cast<std::size_t>(chosen)];

    data.showing = true;
    const CellRef* header_cells[] = {&model.model_name, &model.grading_model, &model.pages};
    for (std::size_t e = 0; e < data.entries.size(); ++e)
        if (data.entries[e]) data.entries[e]->setText(qtext(data.text(*header_cells[e])));
    data.showing = false;

    DataTable* table = data.table;
    QStringList shown_columns;
    for (const FixedColumn& column : FIXED_COLUMNS) shown_columns << QString::fromLatin1(column.id);
    // The size columns are shared by the models, so the headings are set again on each switch:
    // size_0 may be a different size in the next model.
    for (std::size_t k = 0; k < model.headers.size(); ++k) {
        shown_columns << size_column(k);
        table->set_heading(size_column(k), qtext(model.headers[k]));
    }
    table->set_display_columns(shown_columns);

    // Rows carry a value for the hidden size columns too. With 8 as the largest size count, each
    // row has 13 values even if the chosen model shows fewer.
    const int column_count = static_cast<int>(std::size(FIXED_COLUMNS) + data.max_sizes);
    std::vector<DataTableRow> rows;
    data.shown.clear();
    auto blank_row = [column_count](QString iid) {
        DataTableRow row;
        row.iid = std::move(iid);
        row.values.assign(static_cast<std::size_t>(column_count), QString());
        return row;
    };
    if (model.rows.empty()) {
        DataTableRow raw = blank_row(QStringLiteral("raw"));
        raw.values[0] = QStringLiteral("Raw Text");
        // Index 1 is Description, the one column bound_cell accepts for a raw row.
        raw.values[1] = qtext(data.text(model.raw_text));
        raw.tags = {stripe_tag(1)};
        rows.push_back(std::move(raw));
        data.shown.push_back({ShownRow::Raw, 0});
    }
    for (std::size_t r = 0; r < model.rows.size(); ++r) {
        PomRowState& state = model.rows[r];
        bool has_ps = false;
        // The P/S row appears only if at least one of its cells has text. This is decided on each
        // refill: clearing its last value in the editor leaves the row in place until the model is
        // shown again.
        for (const CellRef& ref : state.ps) has_ps = has_ps || !trim(data.text(ref)).empty();
        if (has_ps) {
            DataTableRow ps = blank_row(QStringLiteral("ps_%1").arg(r));
            ps.values[0] = QStringLiteral("P/S");
            // Sizes follow the five fixed columns, so the P/S value for k = 2 lands at index 7.
            for (std::size_t k = 0; k < state.ps.size(); ++k)
                ps.values[std::size(FIXED_COLUMNS) + k] = qtext(data.text(state.ps[k]));
            ps.tags = {PS_ROW_TAG};
            rows.push_back(std::move(ps));
            data.shown.push_back({ShownRow::Ps, r});
        }
        DataTableRow pom = blank_row(QStringLiteral("row_%1").arg(r));
        const CellRef* fields[] = {&state.code, &state.description, &state.translate, &state.tol_minus,
                                   &state.tol_plus};
        for (std::size_t c = 0; c < std::size(fields); ++c) pom.values[c] = qtext(data.text(*fields[c]));
        for (std::size_t k = 0; k < state.sizes.size(); ++k)
            pom.values[std::size(FIXED_COLUMNS) + k] = qtext(data.text(state.sizes[k]));
        // Striped by measurement index rather than table row, so P/S rows in between do not upset
        // the alternation. Index 0 counts as the first, hence odd, row.
        pom.tags = {r % 2 == 0 ? QStringLiteral("odd_row") : QStringLiteral("even_row")};
        rows.push_back(std::move(pom));
        data.shown.push_back({ShownRow::Pom, r});
    }
    table->table_model()->set_rows(std::move(rows));
    // A model shown for the first time has no saved view and gets the default one: scrolled to the
    // start, nothing selected.
    auto saved = data.views.find(chosen);
    restore_view(data, saved != data.views.end() ? saved->second : PomViewState{});
}

// The translation reaches every row of every model with the same description.
void share_translation(PomTabData& data, const std::string& description, const std::string& text) {
    const std::string key = data::normalize_tech_pack_pom_translation_key(Json(description));
    // A row whose description gives no key keeps its own translation but shares it with no other
    // row and adds nothing to the store.
    if (key.empty()) return;
    // Compares the descriptions as they stand now, edits included. Rows of models not on screen
    // need no more than this, since show_model reads them afresh.
    for (PomModelState& model : data.models)
        for (PomRowState& row : model.rows)
            if (data::normalize_tech_pack_pom_translation_key(Json(data.text(row.description))) == key)
                data.set(row.translate, text);
    // translations serves later lookups, while typed collects what the next save has to send. Both
    // need the entry.
    data.translations[key] = Record{{"vi", text}};
    data.typed[key] = Record{{"vi", text}};
    if (!data.table || data.current < 0) return;
    const PomModelState& model = data.models[static_cast<std::size_t>(data.current)];
    // Copies the new text into the visible rows in place; a full refill would disturb scrolling
    // and selection. P/S and raw rows have no translation and are skipped.
    for (std::size_t at = 0; at < data.shown.size(); ++at) {
        const ShownRow& shown = data.shown[at];
        if (shown.kind != ShownRow::Pom) continue;
        const PomRowState& row = model.rows[shown.row];
        if (data::normalize_tech_pack_pom_translation_key(Json(data.text(row.description))) == key)
            data.table->table_model()->set_value(static_cast<int>(at), QStringLiteral("translate"), qtext(text));
    }
}

// Stores an editor's result, then updates the one table cell. The text is trimmed first, so both
// hold the same value. Cells without a bound ref are ignored.
void commit_cell(PomTabData& data, int shown_row, const QString& column, const QString& typed) {
    if (shown_row < 0 || !data.table) return;
    const CellRef* ref = bound_cell(data, static_cast<std::size_t>(shown_row), column);
    if (!ref || !ref->bound()) return;
    const std::string text = trim(typed.toStdString());
    data.set(*ref, text);
    data.table->table_model()->set_value(shown_row, column, qtext(text));
    // bound_cell accepts this column for Pom rows only, so the row index taken from shown is a
    // valid one here.
    if (column == QLatin1String("translate")) {
        const PomRowState& row =
            data.models[static_cast<std::size_t>(data.current)].rows[data.shown[static_cast<std::size_t>(shown_row)].row];
        share_translation(data, data.text(row.description), text);
    }
}

void open_cell_editor(const std::shared_ptr<PomTabData>& data, const QModelIndex& index) {
    DataTable* table = data->table;
    // Opens only in edit mode and on data columns; column 0 has no id behind it.
    if (!table || !data->state->edit_mode || !index.isValid() || index.column() <= 0) return;
    const QString column = table->table_model()->columns().value(index.column() - 1);
    const CellRef* ref = bound_cell(*data, static_cast<std::size_t>(index.row()), column);
    if (!ref || !ref->bound()) return;
    const int row = index.row();
    const int model = data->current;
    // The callback takes the row, column and model index instead of the CellRef pointer, and holds
    // the data weakly, so an open editor does not keep a closed tab's data alive.
    std::weak_ptr<PomTabData> weak = data;
    open_detail_cell_editor(table, index, qtext(data->text(*ref)), true, [weak, row, column, model](const QString& text) {
        auto live = weak.lock();
        // A switch of model while the editor was open leaves the value to its own model's rows.
        if (live && live->current == model) commit_cell(*live, row, column, text);
    });
}

// Fills the Translate cells the user has not touched from the loaded store.
void apply_loaded_translations(PomTabData& data, const Record& loaded) {
    // What was typed while the load was running wins over the loaded text for the same key.
    Record merged = loaded.is_object() ? loaded : Record::object();
    for (auto it = data.typed.begin(); it != data.typed.end(); ++it) merged[it.key()] = it.value();
    data.translations = std::move(merged);
    for (PomModelState& model : data.models)
        for (PomRowState& row : model.rows) {
            // A cell the user has edited keeps its text, even if the store has another one for
            // that description.
            if (!row.translate.bound() || data.edits->dirty(row.translate.edit_row, "translate")) continue;
            // Uses load_value and not set(), because set() takes the write path meant for typed
            // edits.
            data.edits->load_value(row.translate.edit_row, "translate",
                                   translation_of(data.translations, data.text(row.description)));
        }
    // The registry is up to date by now; this brings the rows on screen into line with it.
    if (!data.table || data.current < 0) return;
    const PomModelState& model = data.models[static_cast<std::size_t>(data.current)];
    for (std::size_t at = 0; at < data.shown.size(); ++at)
        if (data.shown[at].kind == ShownRow::Pom)
            data.table->table_model()->set_value(static_cast<int>(at), QStringLiteral("translate"),
                                                 qtext(data.text(model.rows[data.shown[at].row].translate)));
}

// The record the tab's edits are compared with: the tab's own base if there is one, else the
// state's row, else an empty object. The empty one is static because a reference to it is
// returned.
const Record& built_base(const TechPackDetailState& state) {
    if (const Record* base = state.tabs.base("pom")) return *base;
    static const Record empty = Record::object();
    return state.row ? *state.row : empty;
}

// After the POM tab's edits are stored, its translations go to the shared
// store (merged there entry by entry); the tab's cache then holds them.
void hook_translation_save(TechPackDetailState& state, const std::shared_ptr<PomTabData>& data, QObject* holder) {
    auto* window = qobject_cast<TechPackDetailWindow*>(state.detail_window.data());
    // With a window of another type, or none, no hook is installed and typed translations stay in
    // the tab's data.
    if (!window) return;
    // Keeps the hook that was installed before, so that the new one can pass other tabs on to it
    // and run its work first for this tab.
    std::function<TechPackDetailFollowUp(const std::string&)> previous = window->follow_up_for_tab;
    std::weak_ptr<PomTabData> weak = data;
    QPointer<QObject> guard(holder);
    window->follow_up_for_tab = [previous, weak, guard](const std::string& tab) -> TechPackDetailFollowUp {
        if (tab != "pom") return previous ? previous(tab) : TechPackDetailFollowUp();
        auto live = weak.lock();
        if (!live || !guard) return previous ? previous(tab) : TechPackDetailFollowUp();
        // A snapshot taken when the follow-up is requested. The returned function works on this
        // copy and reads the tab again only inside post_to_ui.
        const Record pending = tech_pack_pom_pending_translations(*live->state);
        TechPackDetailFollowUp earlier = previous ? previous(tab) : TechPackDetailFollowUp();
        if (pending.empty()) return earlier;
        return [earlier, pending, weak, guard](const data::DataContext& ctx, const Record& saved) {
            if (earlier) earlier(ctx, saved);
            data::PomTranslations store(ctx);
            // If this throws, the post below does not happen, so typed keeps its entries and the
            // next save offers them again.
            Record stored = store.save_tech_pack_pom_translations_to_source(pending);
            post_to_ui(guard, [weak, pending, stored = std::move(stored)] {
                auto tab = weak.lock();
                if (!tab) return;
                // Takes over what the store returned. The loop after it compares values before
                // erasing: if "A" was sent and "B" has been typed since, the entry stays in typed.
                for (auto it = stored.begin(); it != stored.end(); ++it) tab->translations[it.key()] = it.value();
                // Typed again meanwhile: kept for the next save.
                for (auto it = pending.begin(); it != pending.end(); ++it)
                    if (tab->typed.contains(it.key()) && tab->typed[it.key()] == it.value()) tab->typed.erase(it.key());
            });
        };
    };
}

// Builds a caption above a line edit. The box is returned for the layout and the edit through
// entry_out; both belong to parent by Qt ownership.
QWidget* labelled_entry(QWidget* parent, const QString& label_text, bool editable, QLineEdit** entry_out) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* label = new QLabel(label_text, box);
    label->setStyleSheet(QStringLiteral("color: #4a4a4a; background: transparent;"));
    auto* entry = new QLineEdit(box);
    entry->setReadOnly(!editable);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(10);
    entry->setFont(font);
    entry->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #a8a8a8; padding: 3px; background: #ffffff;"
                                        " color: #222222; } QLineEdit:read-only { background: #ededed; }"));
    layout->addWidget(label);
    layout->addWidget(entry);
    *entry_out = entry;
    return box;
}

}  // namespace

PomTranslationsLoader tech_pack_pom_translations_loader(const TechPackDetailState& state) {
    // The context opener is made here, on the calling thread, so the returned function does not
    // touch the state. Inside it, ctx is declared before the store, which refers to it, and is
    // therefore released after it.
    return [open = detail_worker_context(state)] {
        const std::shared_ptr<data::DataContext> ctx = open();
        data::PomTranslations store(*ctx);
        return store.load_tech_pack_pom_translations_from_source();
    };
}

// Builds in a fixed order: cells are registered first because the selector, the columns and the
// first display are made from them, and the load starts last. An empty load function is allowed;
// the translations then stay as registered.
void build_tech_pack_pom_tab_with(QWidget* frame, const Record& row, TechPackDetailState& state,
                                  PomTranslationsLoader load) {
    auto data = std::make_shared<PomTabData>();
    data->state = &state;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    TechPackDetailState* owner = &state;
    // Must exist before register_models, which adds the table cells to it. The function looks the
    // cell list up through the state on each call instead of holding a reference.
    data->edits = std::make_unique<DetailGridEdits>(
        frame, [owner]() -> TechPackDetailCells& { return owner->tab("pom").cells; });
    register_models(*data, row);
    // Without models there is no holder, no save hook and no load; the local shared_ptr is the
    // last one, so the data goes when this returns.
    if (data->models.empty()) {
        auto* empty = new QLabel(QStringLiteral("No POM data"), frame);
        empty->setObjectName(QStringLiteral("tech_pack_pom_empty"));
        empty->setStyleSheet(QStringLiteral("color: #6c748c; font-size: 11pt;"));
        layout->addWidget(empty, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addStretch(1);
        return;
    }

    auto* header = new QWidget(frame);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(0, 0, 0, 0);
    header_layout->setSpacing(12);
    const char* header_names[] = {"tech_pack_pom_model_name", "tech_pack_pom_grading_model", "tech_pack_pom_pages"};
    const QString header_labels[] = {QStringLiteral("Model Name"), QStringLiteral("Grading Model"),
                                     QStringLiteral("Pages")};
    for (std::size_t e = 0; e < data->entries.size(); ++e) {
        QLineEdit* entry = nullptr;
        header_layout->addWidget(labelled_entry(header, header_labels[e], state.edit_mode, &entry), 1);
        entry->setObjectName(QString::fromLatin1(header_names[e]));
        data->entries[e] = entry;
        state.tab("pom").entries.emplace_back(entry, false);
        std::weak_ptr<PomTabData> weak = data;
        QObject::connect(entry, &QLineEdit::textChanged, entry, [weak, e](const QString& text) {
            auto live = weak.lock();
            // Skips text set by show_model itself and anything that arrives before a model is
            // chosen.
            if (!live || live->showing || live->current < 0) return;
            PomModelState& model = live->models[static_cast<std::size_t>(live->current)];
            const CellRef* cells[] = {&model.model_name, &model.grading_model, &model.pages};
            // Header fields have no place in the edit model, so the typed text goes straight to
            // the registry cell.
            live->cell(*cells[e]).set(trim(text.toStdString()));
        });
    }
    auto* size_box = new QWidget(header);
    auto* size_layout = new QVBoxLayout(size_box);
    size_layout->setContentsMargins(0, 0, 0, 0);
    size_layout->setSpacing(3);
    auto* size_label = new QLabel(QStringLiteral("Size System"), size_box);
    size_label->setStyleSheet(QStringLiteral("color: #4a4a4a; background: transparent;"));
    auto* selector = new QComboBox(size_box);
    selector->setObjectName(QStringLiteral("tech_pack_pom_model_selector"));
    selector->setEditable(false);
    selector->setMinimumWidth(selector->fontMetrics().averageCharWidth() * 28 + 30);
    // Filled before currentIndexChanged is connected. Adding the first item makes it current, and
    // show_model would otherwise run before the table is ready.
    for (const PomModelState& model : data->models) selector->addItem(model.label);
    size_layout->addWidget(size_label);
    size_layout->addWidget(selector);
    header_layout->addWidget(size_box, 0, Qt::AlignBottom);
    layout->addWidget(header);

    DataTableOptions options;
    for (const FixedColumn& column : FIXED_COLUMNS) options.columns.emplace_back(column.id, column.heading);
    // Size columns start without a heading, because their names depend on the model; show_model
    // sets them.
    for (std::size_t k = 0; k < data->max_sizes; ++k) options.columns.emplace_back(size_column(k), QString());
    options.selection = QAbstractItemView::SingleSelection;
    options.height_rows = 24;
    DataTable* table = create_detail_table(frame, state, QStringLiteral("tech_pack_detail_pom"), options);
    table->setObjectName(QStringLiteral("tech_pack_detail_pom"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->tag_delegate()->set_row_height(POM_ROW_HEIGHT);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->header()->setStretchLastSection(false);
    configure_striped_treeview(table);
    table->tag_configure(PS_ROW_TAG, QColor(QStringLiteral("#eef3fa")), QColor(QStringLiteral("#4f5f76")));
    std::vector<DetailColumn> widths;
    for (const FixedColumn& column : FIXED_COLUMNS) widths.push_back({column.id, column.width, 70, Qt::AlignLeft});
    for (std::size_t k = 0; k < data->max_sizes; ++k) widths.push_back({size_column(k), 88, 65, Qt::AlignHCenter});
    configure_detail_columns(table, widths);
    layout->addWidget(table, 1);
    data->table = table;
    data->selector = selector;

    // Parented to the window where there is one, since tab_data searches the window's children.
    // Without a window the frame takes it.
    auto* holder = new PomTabHolder(state.detail_window ? static_cast<QObject*>(state.detail_window.data())
                                                        : static_cast<QObject*>(frame),
                                    data);
    // Under the window the holder would outlive the tab's frame, so it is removed along with the
    // frame.
    QObject::connect(frame, &QObject::destroyed, holder, &QObject::deleteLater);
    hook_translation_save(state, data, holder);

    std::weak_ptr<PomTabData> weak = data;
    // The table is the context object, so the connection ends with it. The old model's view is
    // kept on each switch.
    QObject::connect(selector, &QComboBox::currentIndexChanged, table, [weak](int index) {
        if (auto live = weak.lock()) show_model(*live, index, true);
    });
    QObject::connect(table, &QAbstractItemView::doubleClicked, table, [weak](const QModelIndex& index) {
        if (auto live = weak.lock()) open_cell_editor(live, index);
    });
    // Called by hand because the selector already stood at 0 when the signal was connected.
    show_model(*data, 0, false);

    if (!load) return;
    BackgroundRunner& runner = tech_pack_detail_runner(state);
    // The worker carries only the weak pointer and does not lock it; the tab's data is touched in
    // the posted function alone.
    runner.run([post = runner.poster(table), weak, load = std::move(load)] {
        std::optional<Record> loaded;
        try {
            loaded = load();
        } catch (const std::exception& failure) {
            append_tech_pack_detail_ui_debug_log(std::string("pom-translations load-error ") + failure.what());
        } catch (...) {
        }
        // After a failed load nothing is posted and the Translate cells stay as they are. A
        // standard exception also leaves a line in the debug log.
        if (!loaded) return;
        post([weak, loaded = std::move(*loaded)] {
            if (auto live = weak.lock()) apply_loaded_translations(*live, loaded);
        });
    });
}

void build_tech_pack_pom_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    build_tech_pack_pom_tab_with(frame, row, state, tech_pack_pom_translations_loader(state));
}

// Combines the record the tab was built from, its current cell texts and the typed translations. A
// tab that was not built contributes empty lists, so this can be called at any time; the save hook
// uses it to decide whether there is anything to send.
Record tech_pack_pom_pending_translations(const TechPackDetailState& state) {
    PomTabData* data = tab_data(state);
    const auto* tab = state.tabs.find_as<TechPackDetailTab>("pom");
    return dtp::tech_pack_pom_pending_translations(
        built_base(state), tab ? tab->change_input().structured_widgets : std::vector<dtp::DetailCellText>{},
        data ? data->typed : Record::object());
}

// Returns a copy of the store as the tab knows it, typed entries included, or an empty object when
// there is no tab data.
Record tech_pack_pom_translations_cache(const TechPackDetailState& state) {
    PomTabData* data = tab_data(state);
    return data ? data->translations : Record::object();
}

}  // namespace moravel::gui
