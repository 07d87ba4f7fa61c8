// The Constructions, Instructions, Stitching and More tabs of the tech-pack
// detail window: one table each over simple record data, every editable cell
// registered in the window's structured registry and edited in place in edit
// mode.
#include "core/style_code.h"
#include "core/text.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_tree_tabs.h"
#include "gui/techpack/detail_tree_table.h"

#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace moravel::gui {

namespace {

// The id does three jobs: it is the table's column key, the field read from a stored entry and the
// last part of the registry key. Changing one therefore changes what is loaded and saved, not just
// the display.
struct TreeColumn {
    const char* id;
    const char* heading;
};

// The ids sort, details, details_2 and comments also get special treatment by name further down.
constexpr TreeColumn CONSTRUCTION_COLUMNS[] = {
    {"sort", "Sort"},
    {"code", "Code"},
    {"type", "Type"},
    {"construction_element", "Construction Element"},
    {"style_specific_placement", "Style Specific Placement"},
    {"details", "Details"},
    {"details_2", "Details 2"},
    {"comments", "Comments"},
    {"ref_image", "Ref. Image"}};
// Only "value" holds registered cells here; the other three columns are labels set by
// fill_instruction_rows.
constexpr TreeColumn INSTRUCTION_COLUMNS[] = {
    {"section", "Section"}, {"item", "Item"}, {"field", "Field"}, {"value", "Value"}};
constexpr TreeColumn STITCHING_COLUMNS[] = {
    {"sort", "Sort"},
    {"standard_code", "Standard Code"},
    {"standards", "Standards"},
    {"standard_name", "Standard Name"},
    {"description", "Description"},
    {"comment", "Comment"},
    {"ref_image", "Ref. Image"}};
constexpr TreeColumn MORE_COLUMNS[] = {{"field", "Field"}, {"value", "Value"}};

// Compares whole ids, not prefixes: "details_2" is listed and gets 260, "code" gets 90, but
// "standard_code" falls through to 150.
int column_width(std::string_view id) {
    for (std::string_view wide : {"value", "details", "details_2", "comments", "description", "style_specific_placement"})
        if (id == wide) return 260;
    for (std::string_view narrow : {"sort", "code", "type"})
        if (id == narrow) return 90;
    return 150;
}

// Shared by the double-click handler and a running editor's callback, so it lives as long as
// either needs it. `state` is a plain pointer, so the window's state must outlive the table.
struct TreeTabData {
    TechPackDetailState* state = nullptr;
    std::string tab;
    std::unique_ptr<DetailGridEdits> edits;  // the registered cells of every table row
};

// A missing field, a null and a map that is not an object all read as empty text. Strings are
// taken as they are, without JSON quotes.
std::string value_text(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : json_text(*it);
}

// In these columns the table shows a reformatted text while the registry keeps the plain one.
// Filling and editing both ask here, so a cell looks the same before and after an edit.
bool formats_construction_text(const std::string& tab, const std::string& column) {
    return tab == "constructions" && (column == "details" || column == "details_2" || column == "comments");
}

// Rows and their cells as the table is filled.
class TreeRows {
public:
    TreeRows(DataTableModel* model, TreeTabData& data, TechPackDetailCells& cells)
        : model_(model), data_(data), registrar_(cells) {}

    // Starts a row in the table and in the edits at once, which keeps their row numbers equal. The
    // iid counts from 0 and the stripe from 1: the first row has iid "0" and stripe_tag(1). Must
    // be called before text() or cell(), which write to the last row.
    void begin() {
        DataTableRow row;
        row.iid = QString::number(rows_.size());
        row.values.assign(static_cast<std::size_t>(model_->columns().size()), QString());
        row.tags = {stripe_tag(static_cast<int>(rows_.size()) + 1)};
        rows_.push_back(std::move(row));
        data_.edits->begin_row();
    }
    void text(const char* column, const std::string& value) {
        const int section = model_->column_index(QString::fromLatin1(column));
        // Section 0 is the image column and has no entry in `values`, hence the shift by one:
        // section 1 goes to values[0]. An unknown column gives a negative section and is dropped
        // by the same test.
        if (section > 0) rows_.back().values[static_cast<std::size_t>(section - 1)] = qtext(value);
    }
    // Shows `shown` and registers `value` under `key`.
    void cell(const char* column, const std::string& key, const std::string& value, const std::string& shown,
              bool read_only = false) {
        text(column, shown);
        // The registry and the edits get the plain value, not `shown`, so display formatting never
        // becomes part of the data.
        data_.edits->add_cell(column, registrar_.add(key, value), key, value, read_only);
    }
    std::vector<DataTableRow> take() { return std::move(rows_); }

private:
    DataTableModel* model_;
    TreeTabData& data_;
    DetailCellRegistrar registrar_;
    std::vector<DataTableRow> rows_;
};

// Returns a reference into `row`, or to a static empty array when the field is missing or not a
// list, so callers can loop without a check. The row must outlive the use of the result.
const Json& list_of(const Record& row, const char* key) {
    static const Json none = Json::array();
    auto it = row.find(key);
    return it != row.end() && it->is_array() ? *it : none;
}

// A key names its entry by the entry's place in the stored list, as the save
// reads it; entries that are not maps show no row but keep their place.
std::string tree_entry_key(const char* group, std::size_t at, const std::string& field) {
    // Field details of the third stored entry gives "construction::2::details".
    return std::string(group) + "::" + std::to_string(at) + "::" + field;
}

void fill_entry_rows(TreeRows& rows, const Record& row, const char* list_key, const char* group,
                     const std::string& tab, const TreeColumn* columns, std::size_t count) {
    const Json& list = list_of(row, list_key);
    // Counts displayed rows, while `at` counts stored places. For a list of map, null, map, the
    // second row has keys with place 2 but the row number 2 comes from this counter, not from
    // `at`, which would give 3 when counted from one.
    std::size_t shown_rows = 0;
    for (std::size_t at = 0; at < list.size(); ++at) {
        const Json& entry = list[at];
        if (!entry.is_object()) continue;
        rows.begin();
        ++shown_rows;
        for (std::size_t c = 0; c < count; ++c) {
            const std::string id = columns[c].id;
            std::string value = value_text(entry, columns[c].id);
            // A blank sort is replaced by the row number before registering, so the registry holds
            // the number too. The column is read-only, so the user cannot change it.
            if (id == "sort" && trim(value).empty()) value = std::to_string(shown_rows);
            const std::string shown = formats_construction_text(tab, id) ? format_construction_text(value) : value;
            rows.cell(columns[c].id, tree_entry_key(group, at, id), value, shown, id == "sort");
        }
    }
}

// Gives one row per design intent, two per attachment and a closing notes row: 2 intents and 1
// attachment make 5 rows. The item number counts only maps and starts again for attachments, while
// the keys use the stored place.
void fill_instruction_rows(TreeRows& rows, const Record& row) {
    const Json& intents = list_of(row, "design_intent_data");
    std::size_t item = 0;
    for (std::size_t at = 0; at < intents.size(); ++at) {
        const Json& entry = intents[at];
        if (!entry.is_object()) continue;
        rows.begin();
        rows.text("section", "Design Intent");
        rows.text("item", std::to_string(++item));
        rows.text("field", "Details");
        const std::string details = value_text(entry, "details");
        rows.cell("value", tree_entry_key("intent", at, "details"), details, details);
    }
    const Json& attachments = list_of(row, "attachments_data");
    item = 0;
    for (std::size_t at = 0; at < attachments.size(); ++at) {
        const Json& entry = attachments[at];
        if (!entry.is_object()) continue;
        // Counted once per attachment, outside the field loop, so its page number and title rows
        // share one item number.
        ++item;
        for (const auto& [field, label] : {std::pair{"page_number", "Page Number"}, std::pair{"title", "Title"}}) {
            rows.begin();
            rows.text("section", "Attachment Page");
            rows.text("item", std::to_string(item));
            rows.text("field", label);
            const std::string value = value_text(entry, field);
            rows.cell("value", tree_entry_key("attachment", at, field), value, value);
        }
    }
    // Added even when there are no notes, so that there is a cell to type them into. Its
    // "record::0::" key names a field of the record itself rather than a list entry.
    rows.begin();
    rows.text("section", "Notes");
    rows.text("field", "Instructions Notes");
    const std::string notes = value_text(row, "instructions_notes");
    rows.cell("value", "record::0::instructions_notes", notes, notes);
}

// The third member marks a read-only field: last_updated is registered like the others, but
// editable() refuses it and no editor opens.
void fill_more_rows(TreeRows& rows, const Record& row) {
    static const std::tuple<const char*, const char*, bool> FIELDS[] = {
        {"production_status", "Production Status", false},
        {"quality_status", "Quality Status", false},
        {"last_updated", "Last Updated", true},
        {"overview_notes", "Overview Notes", false}};
    for (const auto& [field, label, read_only] : FIELDS) {
        rows.begin();
        rows.text("field", label);
        const std::string value = value_text(row, field);
        rows.cell("value", std::string("record::0::") + field, value, value, read_only);
    }
}

void open_tree_cell_editor(DataTable* table, const std::shared_ptr<TreeTabData>& data, const QModelIndex& index) {
    // Edit mode is read at each double-click, so switching it needs no rebuild of the table.
    // Column 0 is the image column and is never edited.
    if (!data->state->edit_mode || !index.isValid() || index.column() < 1) return;
    const int row = index.row();
    DataTableModel* shown = table->table_model();
    if (index.column() - 1 >= static_cast<int>(shown->columns().size())) return;
    const std::string column = shown->columns()[index.column() - 1].toStdString();
    // Turns away label columns, which have no registered cell, and read-only cells.
    if (!data->edits->editable(row, column)) return;
    QPointer<DataTable> guard(table);
    // The editor starts from the plain text in the edits, not from the table's display text.
    // Otherwise the line breaks added for display would be saved with the next commit.
    open_detail_cell_editor(table, index, qtext(data->edits->text(row, column)), false,
                            [guard, data, row, column](const QString& typed) {
                                // The callback can run while the table is going away, and the
                                // display update below needs it.
                                if (!guard) return;
                                const std::string text = typed.toStdString();
                                data->edits->write(row, column, text);
                                const bool formatted = formats_construction_text(data->tab, column);
                                guard->table_model()->set_value(
                                    row, qtext(column), qtext(formatted ? format_construction_text(text) : text));
                            });
}

}  // namespace

// Puts each sentence on its own line for display. "Fold 1.5 cm. Press." becomes "Fold 1.5 cm." and
// "Press." on two lines: the period in 1.5 is followed by a digit and stays, the one after cm
// swallows the space and adds a break, and the break after the last one is stripped at the end.
std::string format_construction_text(std::string_view text) {
    const std::string trimmed = trim(text);
    std::string out;
    out.reserve(trimmed.size() + 8);
    for (std::size_t at = 0; at < trimmed.size();) {
        if (trimmed[at] != '.') {
            out += trimmed[at++];
            continue;
        }
        std::size_t next = at + 1;
        // Receives the width of the whitespace found, which may be more than one byte; the step is
        // at least 1, so the loop moves on even if it stays 0.
        std::size_t space = 0;
        while (next < trimmed.size() && is_space_at(trimmed, next, &space)) next += std::max<std::size_t>(space, 1);
        // No whitespace was skipped and text follows, so this is not the end of a sentence. A
        // period that ends the text fails the second test and is treated as a sentence end.
        if (next == at + 1 && next < trimmed.size()) {
            out += '.';  // a decimal point or an abbreviation inside a word
            at = next;
            continue;
        }
        out += ".\n";
        at = next;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Chooses the columns, creates the table, fills table and edits side by side, then connects
// editing. An unknown key throws before anything is added to `frame`.
void build_tech_pack_detail_tree_tab(QWidget* frame, const Record& row, TechPackDetailState& state,
                                     const std::string& tab_key) {
    const TreeColumn* columns = nullptr;
    std::size_t count = 0;
    if (tab_key == "constructions") {
        columns = CONSTRUCTION_COLUMNS;
        count = std::size(CONSTRUCTION_COLUMNS);
    } else if (tab_key == "instructions") {
        columns = INSTRUCTION_COLUMNS;
        count = std::size(INSTRUCTION_COLUMNS);
    } else if (tab_key == "stitching") {
        columns = STITCHING_COLUMNS;
        count = std::size(STITCHING_COLUMNS);
    } else if (tab_key == "more") {
        columns = MORE_COLUMNS;
        count = std::size(MORE_COLUMNS);
    } else {
        throw std::invalid_argument("Unknown detail tab: " + tab_key);
    }

    DataTableOptions options;
    for (std::size_t c = 0; c < count; ++c) options.columns.emplace_back(columns[c].id, columns[c].heading);
    options.selection = QAbstractItemView::SingleSelection;
    options.height_rows = 24;

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    DataTable* table = create_detail_table(frame, state, qtext("tech_pack_detail_" + tab_key), options);
    table->setObjectName(qtext("tech_pack_detail_" + tab_key));
    layout->addWidget(table, 1);
    // Taller rows leave room for the several lines that format_construction_text can produce.
    if (tab_key == "constructions") table->tag_delegate()->set_row_height(72);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    configure_striped_treeview(table);
    std::vector<DetailColumn> widths;
    for (std::size_t c = 0; c < count; ++c) widths.push_back({columns[c].id, column_width(columns[c].id), 60});
    configure_detail_columns(table, widths);

    auto data = std::make_shared<TreeTabData>();
    data->state = &state;
    data->tab = tab_key;
    TechPackDetailState* owner = &state;
    // The registry is looked up by tab key at each write instead of keeping a reference to its
    // cells, so it need not stay at the same address between writes.
    data->edits = std::make_unique<DetailGridEdits>(
        table, [owner, tab_key]() -> TechPackDetailCells& { return owner->tab(tab_key).cells; });
    TreeRows rows(table->table_model(), *data, state.tab(tab_key).cells);
    if (tab_key == "constructions") {
        fill_entry_rows(rows, row, "construction_data", "construction", tab_key, columns, count);
    } else if (tab_key == "stitching") {
        fill_entry_rows(rows, row, "stitching_data", "stitching", tab_key, columns, count);
    } else if (tab_key == "instructions") {
        fill_instruction_rows(rows, row);
    } else {
        fill_more_rows(rows, row);
    }
    table->table_model()->set_rows(rows.take());
    // Until this call the edits have no model and every cell counts as not editable, so it has to
    // come before a double-click can arrive.
    data->edits->finish();

    // The connection holds a share of `data`, which keeps the edits alive as long as the table is.
    QObject::connect(table, &QAbstractItemView::doubleClicked, table,
                     [table, data](const QModelIndex& index) { open_tree_cell_editor(table, data, index); });
}

// This builder and the three after it differ only in the key, which selects the columns, the
// preference key, the registry tab and the row filler.
void build_tech_pack_constructions_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    build_tech_pack_detail_tree_tab(frame, row, state, "constructions");
}

void build_tech_pack_instructions_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    build_tech_pack_detail_tree_tab(frame, row, state, "instructions");
}

void build_tech_pack_stitching_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    build_tech_pack_detail_tree_tab(frame, row, state, "stitching");
}

void build_tech_pack_more_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    build_tech_pack_detail_tree_tab(frame, row, state, "more");
}

}  // namespace moravel::gui
