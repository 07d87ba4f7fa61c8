#pragma once
// The list page every module is made of: a toolbar, the filter-and-sort bar,
// a title, the table, a footer and the page's own status line, over one list
// index. The module declares its columns, filters, sort keys, toolbar actions
// and what a double click does, and feeds rows: all of them after a load,
// or some by id after a save or a delete, which show at once.
#include "core/list_index.h"
#include "core/record.h"
#include "data/record_store.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/filter_sort_bar.h"
#include "gui/widgets/widget_host.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;

namespace moravel::gui {

class TickDelegate;

// The one key of the tick column.
inline const QString TICK_COLUMN = QStringLiteral("tick");
// The value of a ticked row's tick cell (the check box is painted instead; an unticked cell is empty).
inline const QString TICKED_CELL = QStringLiteral("\u2713");

struct ListColumn {
    std::string key;       // the field shown, and the column's key
    std::string text_key;  // its heading
    int width = 120;
};

// A command of a toolbar menu button.
struct ListMenuEntry {
    std::string text_key;
    std::function<void()> run;
    QString object_name{};
};

// Cells the user may change in place: a chooser where the cell has choices, else a text entry.
struct ListCellEditing {
    std::vector<std::string> columns;  // the keys of the columns that may be edited
    std::function<bool(const Record& row, std::string_view column)> allowed;         // none: every row
    std::function<QStringList(const Record& row, std::string_view column)> choices;  // none or empty: free text
    // The module stores the text and feeds the saved row back; the cell shows the stored text until then.
    std::function<void(const Record& row, std::string_view column, const QString& text)> edited;
};

// A picture before the columns (a style's cover): the row's picture, none while it is not made yet.
struct ListImageColumn {
    std::string text_key;
    int width = 96;
    std::function<QPixmap(const Record& row)> of;
};

struct ListPageOptions {
    std::string table_key;  // the stored column layout's key
    std::string title_key;
    // A column keyed TICK_COLUMN among them places the tick column there, with its heading and width.
    std::vector<ListColumn> columns;
    bool ticks = false;           // a tick column, before the others unless the columns place it
    std::string tick_text_key;    // its heading; a click on it ticks or unticks the shown rows
    ListImageColumn image;        // shown when `image.of` is set
    QString table_style{};        // the table's style: "" plain rows, "Costing" rows tall enough for pictures
    // Centred in the table once rows were fed and none is shown: without rows, and with rows the filters hide
    // (none: the first text).
    std::string empty_text_key;
    std::string no_match_text_key;
    bool heading_click_sorts = true;
    QAbstractItemView::SelectionMode selection = QAbstractItemView::SingleSelection;
    FilterSortBarOptions bar;
    std::vector<std::string> search_fields;  // what an all-fields search looks through
    // A row's all-fields text, lower-cased, when the module makes it itself (once per row build); none: the
    // search fields' texts.
    std::function<std::string(const Record& row)> search_text;
    // A filter that hides a row drops its tick: each redraw keeps only the ticks of shown rows.
    bool untick_hidden = false;
    // A selected row that leaves the list (deleted elsewhere) leaves nothing selected, rather
    // than the first row, so that a command never acts on a row the user did not pick.
    bool drop_lost_selection = false;
    // Rows whose filter and sort texts follow the language (the labels of stored values).
    // At a language change the page redraws its cells at once, keeps the rows it shows and
    // makes the index texts again on the runner with the reader this gives; the rows are
    // filtered and sorted again once they land. It is called on the user-interface thread;
    // the reader runs on a worker and reads only copies it holds (the rows, the texts),
    // positions as the page's rows are now.
    std::function<ListIndexReader()> language_reader;
    // Columns a stored layout may still name by an earlier key (earlier key, key).
    std::vector<std::pair<std::string, std::string>> earlier_column_keys;

    // Reading a row; each has a default.
    std::function<std::string(const Record& row)> id_of;                        // the "id" field's text
    std::function<Json(const Record& row, std::string_view field)> field_value;  // the row's own entry
    std::function<SortKey(const Record& row, std::string_view key)> sort_value;  // its text by parse_sort_value
    std::function<std::vector<std::string>(const Record& row)> cells;           // display texts per column but the tick
    // Ticks of a group of rows (every row of one order tick together); by default each row's own id.
    std::function<std::string(const Record& row)> tick_id_of;
    // A row that answers a filter itself (a number typed without its leading zeros); none: the texts compare.
    std::function<std::optional<bool>(const Record& row, const ListFilter& filter)> match;
    // Filters of the module's own controls (a check box in the bar's module line), after the bar's; `match` answers them.
    std::function<std::vector<ListFilter>()> module_filters;
    // Tags that colour a row, after its stripe; their colours (later entries win over earlier ones).
    std::function<QStringList(const Record& row)> row_tags;
    std::vector<std::pair<QString, TagStyle>> tag_styles;
    ListCellEditing editing;
};

// A record store's loading on the runner: `read` runs there as a read that writes nothing, and
// its answer and the store's change notes come back while `receiver` (the store's owner) lives.
data::RecordStore::Loading runner_loading(BackgroundRunner& runner, QObject* receiver,
                                          std::function<data::RecordStore::Rows()> read,
                                          std::function<std::optional<data::RecordStore::Rows>()> cached = {});

class ListPage : public QWidget {
    Q_OBJECT
public:
    ListPage(WidgetHost& host, QWidget* parent, ListPageOptions options);
    ~ListPage() override;

    // ---- declaring
    QPushButton* add_action(std::string text_key, std::function<void()> run, const QString& object_name = {});
    // A toolbar button that opens a menu of commands (the button's menu() holds them in order).
    QPushButton* add_menu(std::string text_key, std::vector<ListMenuEntry> entries, const QString& object_name = {});
    void on_row_activated(std::function<void(const Record& row)> activated) { activated_ = std::move(activated); }
    // Every text in the current language.
    void translate();

    // ---- feeding rows
    void set_rows(std::vector<Record> rows);
    // Rows read on a worker, with the index that worker made of them (index_maker()); the
    // rows held before are handed back, for the caller to free off the user-interface thread.
    [[nodiscard]] std::vector<Record> set_rows(std::vector<Record> rows, ListIndex made);
    // Replaces the rows with these ids and adds the others; the list shows them at once.
    void upsert_rows(std::vector<Record> rows);
    void remove_rows(const std::vector<std::string>& ids);
    const std::vector<Record>& rows() const { return rows_; }
    const Record* row(std::string_view id) const;

    // Rows the module keeps itself (built on a worker), read by position and never copied.
    // When they change the module says so: rows_replaced (with sort keys made beside
    // them, if any) or rows_changed.
    using RowSource = std::function<const Record&(std::size_t row)>;
    using MadeSortKeys = std::vector<std::pair<std::string, std::vector<SortKey>>>;
    void set_row_source(std::size_t count, RowSource source, MadeSortKeys sort_keys = {});
    // The same with the rows' ids read by position, for rows kept in a form of the module's own:
    // the ids of all rows are read at once, a record only for a row that is drawn or asked for.
    using RowIds = std::function<std::string(std::size_t row)>;
    void set_row_source(std::size_t count, RowSource source, RowIds ids);
    void rows_replaced(std::size_t count, MadeSortKeys sort_keys = {});
    // With the texts a worker read of the new rows (those `wants()` named); when the language
    // changed meanwhile the module calls remake_texts() after.
    void rows_replaced(std::size_t count, ListIndex made);
    void rows_changed(const std::vector<std::size_t>& rows);
    // Rows the module added after its last one, and rows it erased (their positions before the erase).
    void rows_appended(std::size_t count);
    void rows_removed(std::vector<std::size_t> rows);
    // Rows viewed from a record store, never copied: its rows now (asking for its load when it
    // has none), then each of its change notes, after which only the changed rows are placed
    // again (ticks and the selection stay by id). Other pages may view the same store. Rows
    // fed another way end the view.
    void view_store(data::RecordStore& store);
    // The same once a module's loader handed `store` the rows a worker read, with the index
    // that worker made of them (index_maker()): no index is made on this thread.
    void view_store(data::RecordStore& store, ListIndex made);
    // The viewed store's rows `now`, before their change note comes (a module showing its own
    // write at once): rows replaced in place and added at the end are placed again, else all.
    void catch_up_store(const data::Snapshot& now);
    const data::Snapshot& store_rows() const { return store_rows_; }
    std::size_t row_count() const { return index_.size(); }
    const Record& row_at(std::size_t row) const { return source_ ? source_(row) : rows_[row]; }

    // What a worker needs to make the index of rows it read, made on the user-interface
    // thread: the ids and the texts the filters and sort in force need, read as the page
    // reads them. `make` runs on the worker over its rows and reads only copies.
    struct IndexMaker {
        ListIndexWants wants;
        std::function<ListIndexReader(const std::vector<Record>& rows)> reader;
        ListIndex make(const std::vector<Record>& rows) const;
    };
    IndexMaker index_maker() const;

    // ---- the list
    // Applies the filters and sort in force and redraws.
    void refresh();
    // The same after only these rows changed or were added: they alone are placed again.
    void refresh_rows(std::vector<std::size_t> rows);
    // The texts the filters and sort in force need and those the index holds.
    ListIndexWants wants() const;
    // The language changed: with `language_reader`, makes the index texts again on the runner.
    void remake_texts();
    // While the texts of a language change are being made.
    bool texts_pending() const { return remake_pending_; }
    const ListIndex& index() const { return index_; }
    std::size_t shown_count() const { return index_.shown_count(); }
    const Record& shown_row(std::size_t position) const { return row_at(index_.shown_row(position)); }
    // Ticks are by tick id: the row id, or the group's id with `tick_id_of`.
    std::vector<std::string> ticked_ids() const;
    bool is_ticked(std::string_view tick_id) const { return index_.is_ticked(tick_id); }
    // Whether the row with this id shows a tick (its own, or its group's).
    bool is_row_ticked(std::string_view row_id) const;
    void set_ticked(std::string_view tick_id, bool ticked);
    // Many at once: the tick cells are drawn again once, not once per id.
    void set_ticks(const std::vector<std::string>& tick_ids, bool ticked);
    void toggle_shown_ticks();
    void clear_ticks();
    const std::string& selected_id() const { return index_.selected_id(); }
    const Record* selected_row() const;
    // Selects the row and brings it into view; false when it is not shown.
    bool select_id(const std::string& id);

    // ---- parts
    FilterSortBar* bar() const { return bar_; }
    DataTable* table() const { return table_; }
    QWidget* toolbar() const { return toolbar_; }
    QWidget* footer() const { return footer_; }  // the module's footer widgets go in its layout
    QLabel* title_label() const { return title_; }
    // The page's status line: the page's own text (set_status), and the
    // shell's latest message for the page beside it (show_message) unless
    // the two are the same. A page without its own text shows the message
    // in its place. The shell hides its own status bar while such a page shows.
    QLabel* status_label() const { return status_; }
    QLabel* message_label() const { return message_; }
    QLabel* empty_label() const { return empty_label_; }
    void set_status(const QString& text);
    void show_message(const QString& text);
    int redraw_count() const { return redraws_; }

signals:
    void shown_changed();  // after every redraw
    void texts_remade();   // the texts of a language change landed and the rows were filtered again
    void selection_changed();
    void ticks_changed();

private:
    // What an all-fields search looks through.
    std::vector<std::string> index_search_fields() const;
    // The bar's filters in force and the module's own.
    std::vector<ListFilter> filters_in_force() const;
    std::string id_of(const Record& row) const;
    bool tick_listed() const;
    Json value_of(const Record& row, std::string_view field) const;
    DataTableRow make_row(int position) const;
    void redraw();
    void toggle_tick(const QString& row_id);
    void update_tick_cells();
    // The same colours in another delegate of the table.
    void copy_tag_styles(RowTagDelegate* to) const;
    void build_editing();
    void update_status_line();
    void update_empty_text();
    // New rows are read in the language now: a language change's texts still being made are dropped.
    void drop_remake();
    // Some rows changed: a language change's texts still being made are made once more.
    void remake_after_changes() { remake_again_ = remake_pending_; }
    // The new source's rows, shown; the source alone is no load.
    void source_fed(std::size_t count, MadeSortKeys sort_keys);
    void take_store_change(const data::RecordChange& change, const data::Snapshot& after);
    void end_store_view();

    WidgetHost& host_;
    ListPageOptions options_;
    std::vector<Record> rows_;
    RowSource source_;
    RowIds source_ids_;
    data::Snapshot store_rows_;  // the store's rows the page shows, while it views one
    data::RecordStore::Subscription store_view_;
    ListIndex index_;
    std::function<void(const Record&)> activated_;
    std::vector<std::pair<QPointer<QPushButton>, std::string>> actions_;
    std::vector<std::pair<QPointer<QAction>, std::string>> menu_actions_;
    QPointer<QWidget> toolbar_, footer_;
    QPointer<FilterSortBar> bar_;
    QPointer<QLabel> title_, status_, message_;
    QPointer<QWidget> status_line_;
    QString own_status_, message_text_;
    bool has_own_status_ = false;
    QPointer<DataTable> table_;
    TickDelegate* ticks_ = nullptr;
    QPointer<QLabel> empty_label_;
    bool fed_ = false;  // rows were given (a load landed)
    // A language change's texts: the token of the latest remake (new rows drop the older ones).
    std::uint64_t remake_token_ = 0;
    bool remake_pending_ = false;
    bool remake_again_ = false;  // rows changed while it ran: made once more when it lands
    int redraws_ = 0;
};

}  // namespace moravel::gui
