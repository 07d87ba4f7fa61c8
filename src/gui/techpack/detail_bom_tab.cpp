// The BOM tab of the tech-pack detail window: every section of the style's
// BOM in one table (a grey row per section, one row per item, ten detail
// columns and one column per colourway), cells edited in place in edit mode
// into the window's registry, thumbnails made off the UI thread after the
// table is shown.
#include "core/paths.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/techpack/bom_display.h"
#include "gui/techpack/detail_attach_support.h"
#include "gui/techpack/detail_bom_tab.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_tree_table.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/images.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>

namespace moravel::gui {

namespace {

namespace dtp = domain::techpack;

// Ten more than THUMBNAIL_SIZE, so a full-size picture fits in a row with space to spare. Change
// the two together.
constexpr int BOM_ROW_HEIGHT = 82;
constexpr int THUMBNAIL_SIZE = 72;
// Caps the references queued, not the rows looked at. Items after the twelfth reference get no
// picture, and artwork rows among them get no gallery click either, because both are recorded in
// the same step of the build.
constexpr std::size_t MAX_THUMBNAIL_JOBS = 12;

// Detail columns: id, heading, width.
struct BomDetailColumn {
    // Also serves as the edit column's name and as the last part of the cell's registry key, so
    // renaming an id changes the keys under which edits are registered.
    const char* id;
    const char* heading;
    int width;
};
// The order is a contract with item_detail_values, which returns its values by position. A column
// added, removed or moved here needs the same change there, since the build reads one value for
// each entry.
constexpr BomDetailColumn DETAIL_COLUMNS[] = {
    {"component", "Component", 210},   {"article", "Article #", 135},   {"description", "Description", 210},
    {"composition", "Composition", 210}, {"position", "Position", 135}, {"qty_um", "Qty/UM", 135},
    {"type", "Type", 135},             {"supplier", "Supplier", 135},   {"trim_size_um", "Trim Size/UM", 135},
    {"comments", "Comments", 210}};
// Data columns below this count are details and the rest are colourways. In the view everything
// sits one further right because column 0 is the image: view column 11 is data column 10, the
// first colourway.
constexpr std::size_t DETAIL_COUNT = std::size(DETAIL_COLUMNS);

// What the table's handlers need; lives as long as the table.
struct BomTabData {
    // Not owned; the handlers read edit_mode and the runner through it, so the state has to
    // outlive the table.
    TechPackDetailState* state = nullptr;
    // The registered cells of every table row: a detail cell has one, a
    // colourway cell two (primary, secondary); a section row none.
    std::unique_ptr<DetailGridEdits> edits;
    // The row id is the row's number as text, the same as its iid. ArtworkPointer looks it up by
    // the view's row number, so the map fits as long as rows keep their build order.
    std::map<std::string, std::string, std::less<>> artwork_images;  // row id -> image
    std::deque<std::pair<int, std::string>> thumbnail_jobs;           // row, reference
};

// The edit model's columns of the table's data column `column` (from 0): one, or a colourway's two.
std::string bom_detail_edit_column(std::size_t column) { return DETAIL_COLUMNS[column].id; }
// Gives "color_0::primary" or "color_0::secondary" for the first colourway. The build, the editor
// and the commit all go through this helper, so their names for a cell cannot drift apart.
std::string bom_color_edit_column(std::size_t colorway, const char* line) {
    return "color_" + std::to_string(colorway) + "::" + line;
}

// Splits on whatever is_space_at calls a space, which may be longer than one byte. Leading,
// trailing and repeated spaces give no empty tokens.
std::vector<std::string> whitespace_tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        if (is_space_at(text, at, &length)) {
            // The minimum of one byte keeps the loop moving even if the reported length is zero.
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !is_space_at(text, end)) ++end;
        tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    return tokens;
}

// Joins with single spaces and skips empty parts, so joined({"", "PCS"}) is "PCS" with no leading
// space.
std::string joined(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

// Returns a reference into the section, or to a shared empty array when "items" is absent or not a
// list. The section must therefore outlive the result.
const Json& items_of(const Json& section) {
    static const Json none = Json::array();
    auto it = section.find("items");
    return it != section.end() && it->is_array() ? *it : none;
}

// Sections in the tab's order: MATERIAL, TRIM, LABELS, PACKAGING, ARTWORK
// (the last of each name), then every other section in stored order.
std::vector<std::size_t> ordered_section_positions(const std::vector<Record>& sections) {
    static const char* FIXED[] = {"MATERIAL", "TRIM", "LABELS", "PACKAGING", "ARTWORK"};
    std::map<std::string, std::size_t> by_name;
    // A later section overwrites an earlier one of the same name; the earlier one is not lost but
    // falls to the last loop. Stored TRIM, MATERIAL, TRIM gives the order 1, 2, 0.
    for (std::size_t s = 0; s < sections.size(); ++s) by_name[to_upper_text(dtp::bom_text(sections[s], "section"))] = s;
    std::vector<std::size_t> order;
    std::vector<bool> placed(sections.size(), false);
    for (const char* name : FIXED) {
        auto it = by_name.find(name);
        if (it == by_name.end()) continue;
        order.push_back(it->second);
        placed[it->second] = true;
    }
    for (std::size_t s = 0; s < sections.size(); ++s)
        if (!placed[s]) order.push_back(s);
    return order;
}

// Null and blank names stay in the list as empty strings. The build uses a name's place here as
// the index of the item's colour lines, so dropping a blank would shift the colourways after it.
std::vector<std::string> section_colorways(const Json& section) {
    std::vector<std::string> names;
    auto it = section.find("colorways");
    if (it == section.end() || !it->is_array()) return names;
    for (const Json& value : *it) names.push_back(value.is_null() ? std::string() : trim(json_text(value)));
    return names;
}

// The previews folder's file names in ascending order, read once per build.
class PreviewFiles {
public:
    const std::vector<std::string>& names() {
        if (read_) return names_;
        // Set before the listing, so a folder that is missing or cannot be read is tried once and
        // then counts as empty.
        read_ = true;
        const std::filesystem::path dir = runtime_paths().download_tech_pack_data_dir / "previews";
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            // Uses an error code of its own, so one entry whose type cannot be read is skipped
            // without ending the loop, which stops on an error in ec.
            std::error_code type_ec;
            if (it->is_regular_file(type_ec)) names_.push_back(it->path().filename().string());
        }
        // The file system promises no order for a listing. Sorting makes the first match in
        // thumbnail_reference the same from one build to the next.
        std::sort(names_.begin(), names_.end());
        return names_;
    }
    std::filesystem::path path_of(const std::string& name) const {
        return runtime_paths().download_tech_pack_data_dir / "previews" / name;
    }

private:
    bool read_ = false;
    std::vector<std::string> names_;
};

// The tab's own thumbnail reference: stored paths are trusted unchecked and
// nothing is fetched; only the previews folder is listed.
std::string thumbnail_reference(const std::string& style, const Json& section, std::size_t section_items,
                                const Json& item, std::size_t position, PreviewFiles& previews) {
    // The choice runs from the most specific source to the least: the item's own path, the
    // section's path, a preview numbered for this item, then any preview of the section. The last
    // three each have a condition.
    std::string own = dtp::bom_text(item, "thumbnail_path");
    if (!own.empty()) return own;
    std::string section_path = dtp::bom_text(section, "thumbnail_path");
    // A section's picture stands for its item only when there is at most one; with more, each row
    // would show the same image.
    if (section_items <= 1 && !section_path.empty()) return section_path;
    const std::string key = dtp::tech_pack_bom_section_key(dtp::bom_text(section, "section"));
    if (style.empty() || key.empty()) return {};
    // With style AB12, key trim and position 2, the search is for names that start with
    // "AB12_bom_trim_" and end with "_item_2.png". Whatever lies between them is free.
    const std::string prefix = style + "_bom_" + key + "_";
    const std::string item_suffix = "_item_" + std::to_string(position) + ".png";
    // The length test stops the prefix and the suffix from sharing characters.
    // "AB12_bom_trim_item_2.png" has both, but they overlap in one underscore: it is 24 characters
    // long where 14 + 11 are needed, so it does not match.
    for (const std::string& name : previews.names())
        if (name.size() >= prefix.size() + item_suffix.size() && name.starts_with(prefix) && name.ends_with(item_suffix))
            return previews.path_of(name).string();
    // With several items, a preview without this item's number cannot be tied to the row, so the
    // row stays without a picture.
    if (section_items > 1) return {};
    for (const std::string& name : previews.names())
        if (name.size() >= prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".png"))
            return previews.path_of(name).string();
    return {};
}

// Detail values of one item row, in DETAIL_COLUMNS order.
std::vector<std::string> item_detail_values(const std::string& section_name, const Json& item,
                                            const dtp::ColorTokenSet& tokens) {
    const std::string upper = to_upper_text(section_name);
    const Record display = dtp::get_tech_pack_bom_display_values(section_name, item, tokens);

    std::string position = dtp::bom_text(item, "position");
    // Keeps what follows the first "Position:", so "Ref 3 Position: Left chest" becomes "Left
    // chest". Text without that label is left as stored.
    if (std::size_t at = position.find("Position:"); at != std::string::npos)
        position = trim(std::string_view(position).substr(at + std::string_view("Position:").size()));
    // The first word is taken as the quantity and the rest as a suffix: "2 PCS BLACK" gives "2"
    // and "PCS BLACK". The Qty/UM column is then offered "2" alone.
    const std::vector<std::string> quantity = whitespace_tokens(dtp::bom_text(item, "qty_um"));
    const std::string qty = quantity.empty() ? std::string() : quantity.front();
    std::string suffix;
    for (std::size_t t = 1; t < quantity.size(); ++t) suffix = joined({suffix, quantity[t]});
    // For trims and labels the suffix moves to the position, so "Hem" becomes "Hem PCS BLACK". The
    // test ignores case and keeps the suffix from being added when the position already contains
    // it.
    if ((upper == "TRIM" || upper == "LABELS") && !suffix.empty() &&
        to_upper_text(position).find(to_upper_text(suffix)) == std::string::npos)
        position = joined({position, suffix});

    // Outside MATERIAL the type is the section's name without its trailing capital S letters:
    // LABELS gives LABEL and TRIM stays. The loop strips more than one, and a small s is kept.
    std::string type = section_name;
    if (upper == "MATERIAL") {
        type = "KNIT";
    } else {
        while (!type.empty() && type.back() == 'S') type.pop_back();
    }
    std::string supplier = dtp::bom_text(item, "supplier");
    std::string trim_size = dtp::bom_text(item, "trim_size_um");
    // In these two sections the trim size is shown behind the supplier, and its own column is
    // emptied so that the same text does not appear twice.
    if (upper == "LABELS" || upper == "MATERIAL") {
        supplier = joined({supplier, trim_size});
        trim_size.clear();
    }
    auto value = [&display](const char* key) { return display.value(key, std::string()); };
    // Component, article, description, composition and comments come from the display record,
    // blank when a key is missing. The other five pass the value worked out above to the override
    // lookup.
    return {value("component"),
            value("article"),
            value("description"),
            value("composition"),
            dtp::get_tech_pack_bom_item_override(item, "position", position),
            dtp::get_tech_pack_bom_item_override(item, "qty_um", qty),
            dtp::get_tech_pack_bom_item_override(item, "type", type),
            dtp::get_tech_pack_bom_item_override(item, "supplier", supplier),
            dtp::get_tech_pack_bom_item_override(item, "trim_size_um", trim_size),
            value("comments")};
}

// The line break goes in only when both lines have text, so a cell with one line has no empty line
// above or below it.
QString cell_text(const std::string& primary, const std::string& secondary) {
    return qtext(primary.empty() ? secondary : secondary.empty() ? primary : primary + "\n" + secondary);
}

void apply_thumbnail(QPointer<DataTable> table, int row, const std::optional<QPixmap>& image) {
    // The picture arrives later from the runner. By then the table may be gone, which the QPointer
    // shows as null, or the model may have fewer rows, which the range test below catches.
    if (!table || !image || image->isNull()) return;
    DataTableModel* model = table->table_model();
    if (row < 0 || row >= model->size()) return;
    model->set_image(row, *image);
}

// One thumbnail per tick, 1 ms apart; decoding and downloads run on workers.
void run_thumbnail_step(QPointer<DataTable> table, std::shared_ptr<BomTabData> data) {
    if (!table || data->thumbnail_jobs.empty()) return;
    // Copies the job out before the pop, which destroys the queue's own entry.
    auto [row, reference] = data->thumbnail_jobs.front();
    data->thumbnail_jobs.pop_front();
    BackgroundRunner& runner = data->state ? tech_pack_detail_runner(*data->state) : standalone_runner();
    request_contained_photo(runner, table, reference, THUMBNAIL_SIZE, THUMBNAIL_SIZE, QStringLiteral("#ffffff"),
                            [table, row = row](std::optional<QPixmap> image) { apply_thumbnail(table, row, image); });
    // The chain goes on only while jobs remain. The table is the timer's context object, so
    // destroying it cancels the pending step.
    if (!data->thumbnail_jobs.empty())
        QTimer::singleShot(1, table, [table, data] { run_thumbnail_step(table, data); });
}

// Writes to the registry first and to the visible cell last. If the first write is refused the
// method returns, and the table goes on showing the old text.
void commit_bom_cell(DataTable* table, BomTabData& data, int row, int column, const QString& typed) {
    if (column <= 0) return;
    const std::size_t at = static_cast<std::size_t>(column - 1);
    const std::string text = trim(typed.toStdString());
    if (at < DETAIL_COUNT) {
        if (!data.edits->write(row, bom_detail_edit_column(at), text)) return;
    } else {
        // A colourway cell is split at its first line break: "Black", a break and "Matte" are
        // stored as primary "Black" and secondary "Matte". Without a break the whole text is
        // primary and the secondary is written empty.
        const std::size_t lines_at = text.find('\n');
        const std::string first = trim(text.substr(0, lines_at));
        const std::string rest = lines_at == std::string::npos ? std::string() : trim(text.substr(lines_at + 1));
        if (!data.edits->write(row, bom_color_edit_column(at - DETAIL_COUNT, "primary"), first)) return;
        data.edits->write(row, bom_color_edit_column(at - DETAIL_COUNT, "secondary"), rest);
    }
    // The model's column list leaves out the image column, hence the minus one.
    table->table_model()->set_value(row, table->table_model()->columns()[column - 1], qtext(text));
}

void open_bom_cell_editor(DataTable* table, const std::shared_ptr<BomTabData>& data, const QModelIndex& index) {
    // Column 0 is the image and has no text to edit, so it is turned away here together with
    // clicks outside edit mode.
    if (!data->state->edit_mode || !index.isValid() || index.column() <= 0) return;
    const int row = index.row();
    const std::size_t at = static_cast<std::size_t>(index.column() - 1);
    const DetailGridEdits& edits = *data->edits;
    std::string initial;
    if (at < DETAIL_COUNT) {
        if (!edits.editable(row, bom_detail_edit_column(at))) return;
        initial = edits.text(row, bom_detail_edit_column(at));
    } else {
        const std::string primary = bom_color_edit_column(at - DETAIL_COUNT, "primary");
        // Section rows, and colourways that the row's section does not list, have no cells
        // registered by the build. This test is where a double-click on such a place ends.
        if (!edits.editable(row, primary)) return;
        initial = edits.text(row, primary);
        const std::string secondary = edits.text(row, bom_color_edit_column(at - DETAIL_COUNT, "secondary"));
        // Puts the two lines together in the form that commit_bom_cell splits again, so an
        // unchanged text with both lines goes back to the same two cells.
        if (!secondary.empty()) initial = trim(initial + "\n" + secondary);
    }
    // The editor reports back later, when the table may already be gone. The guard covers that,
    // and the shared data pointer keeps the edit model alive for the callback.
    QPointer<DataTable> guard(table);
    const int column = index.column();
    open_detail_cell_editor(table, index, qtext(initial), true, [guard, data, row, column](const QString& text) {
        if (guard) commit_bom_cell(guard, *data, row, column, text);
    });
}

// Hand cursor over an artwork thumbnail; a click there opens the gallery.
class ArtworkPointer : public QObject {
public:
    // The table is the parent and deletes this object with itself, which is why a plain pointer to
    // it is enough.
    ArtworkPointer(DataTable* table, std::shared_ptr<BomTabData> data)
        : QObject(table), table_(table), data_(std::move(data)) {}

    std::string image_at(const QModelIndex& index) const {
        if (!index.isValid()) return {};
        // Only the image column passes its name; other columns pass an empty one, so the lookup
        // can tell a click on the picture from a click on text.
        const std::string column = index.column() == 0 ? IMAGE_COLUMN.toStdString() : std::string();
        return dtp::tech_pack_bom_artwork_image_for_click(std::to_string(index.row()), "tree", column,
                                                          data_->artwork_images);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) {
            // The filter sits on the viewport, so the position is already in the coordinates that
            // indexAt expects.
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (image_at(table_->indexAt(at)).empty()) {
                table_->viewport()->unsetCursor();
            } else {
                table_->viewport()->setCursor(Qt::PointingHandCursor);
            }
        } else if (event->type() == QEvent::Leave) {
            table_->viewport()->unsetCursor();
        }
        // Never consumes an event. The table still gets its mouse moves and clicks, and its own
        // clicked signal is what opens the gallery.
        return false;
    }

private:
    DataTable* table_;
    std::shared_ptr<BomTabData> data_;
};

}  // namespace

void build_tech_pack_bom_combined_tree_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    // Shared because the signal handlers, the timer steps and the ArtworkPointer each keep a copy
    // after this function has returned.
    auto data = std::make_shared<BomTabData>();
    data->state = &state;

    const Json bom_data = row.value("bom_data", Json());
    const std::vector<Record> sections = dtp::tech_pack_bom_sections_with_artwork(bom_data);
    // A key names a section and an item by their places in the stored lists, as
    // the save reads them; entries that are not maps show no row but keep their
    // place. The ARTWORK section added for show has none (past the stored list).
    std::vector<std::size_t> stored_section;
    // If the stored list is a map, a text and a map, this gives 0 and 2, so an edit in the second
    // visible section goes to stored entry 2 and not 1.
    if (bom_data.is_array())
        for (std::size_t at = 0; at < bom_data.size(); ++at)
            if (bom_data[at].is_object()) stored_section.push_back(at);
    // Fills up for sections beyond the stored maps. In a stored list of three entries the added
    // section gets 3, a place no stored section has.
    while (stored_section.size() < sections.size())
        stored_section.push_back(bom_data.is_array() ? bom_data.size() : 0);
    const std::vector<std::size_t> order = ordered_section_positions(sections);
    const std::map<std::string, Record> colors = dtp::get_tech_pack_color_lookup(row);
    const dtp::ColorTokenSet tokens = dtp::build_tech_pack_bom_color_token_set(row);
    const std::string style = to_upper_text(dtp::bom_text(row, "style_code"));

    // Colourway columns: every distinct name (compared exactly) in section order.
    std::vector<std::string> colorway_columns;
    for (std::size_t s : order)
        for (const std::string& name : section_colorways(sections[s]))
            if (!name.empty() && std::find(colorway_columns.begin(), colorway_columns.end(), name) == colorway_columns.end())
                colorway_columns.push_back(name);

    DataTableOptions options;
    for (const BomDetailColumn& column : DETAIL_COLUMNS) options.columns.emplace_back(column.id, column.heading);
    for (std::size_t c = 0; c < colorway_columns.size(); ++c)
        options.columns.emplace_back(QStringLiteral("color_%1").arg(c), qtext(colorway_columns[c]));
    options.show_image = true;
    options.image_heading = QStringLiteral("Image");
    options.selection = QAbstractItemView::SingleSelection;
    std::size_t shown_rows = 0;
    // Counts one row per section and one per stored item entry, maps or not, so it is an upper
    // limit for the rows built below. The table's height is then held between 6 and 18 rows.
    for (const Record& section : sections) shown_rows += 1 + items_of(section).size();
    options.height_rows = static_cast<int>(std::clamp<std::size_t>(shown_rows, 6, 18));

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    DataTable* table = create_detail_table(frame, state, QStringLiteral("tech_pack_detail_bom"), options);
    layout->addWidget(table, 1);
    table->setObjectName(QStringLiteral("tech_pack_detail_bom"));
    table->tag_delegate()->set_row_height(BOM_ROW_HEIGHT);
    table->setIconSize(QSize(THUMBNAIL_SIZE, THUMBNAIL_SIZE));
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    configure_striped_treeview(table);
    table->tag_configure(DETAIL_SECTION_TAG, QColor(QStringLiteral("#d9d9d9")), QColor(QStringLiteral("#222222")));
    std::vector<DetailColumn> widths{{IMAGE_COLUMN, 105, 80, Qt::AlignHCenter}};
    for (const BomDetailColumn& column : DETAIL_COLUMNS) widths.push_back({column.id, column.width, 80});
    for (std::size_t c = 0; c < colorway_columns.size(); ++c)
        widths.push_back({QStringLiteral("color_%1").arg(c), 210, 130});
    configure_detail_columns(table, widths);

    const std::size_t column_count = DETAIL_COUNT + colorway_columns.size();
    TechPackDetailState* owner = &state;
    // The edit model asks the state for the tab's cells on each call instead of keeping a
    // reference to them.
    data->edits = std::make_unique<DetailGridEdits>(
        table, [owner]() -> TechPackDetailCells& { return owner->tab("bom").cells; });
    DetailGridEdits& edits = *data->edits;
    DetailCellRegistrar registrar(state.tab("bom").cells);
    PreviewFiles previews;
    std::vector<DataTableRow> rows;
    rows.reserve(shown_rows);
    // Counts item rows alone, so the stripes alternate over items and a section row in between
    // does not disturb them.
    int item_rows = 0;
    for (std::size_t s : order) {
        const Record& section = sections[s];
        const std::string name = dtp::bom_text(section, "section");
        DataTableRow header;
        // The number of rows so far is the number this row will have, so ids match row numbers as
        // long as they are taken before the push.
        header.iid = QString::number(rows.size());
        header.values.assign(column_count, QString());
        header.values[0] = qtext(to_upper_text(name));
        header.tags = {DETAIL_SECTION_TAG};
        rows.push_back(std::move(header));
        // One begin_row goes with each row pushed, section rows included. Leaving it out here
        // would shift the edit model against the table, and edits would land on the wrong item.
        edits.begin_row();

        const std::string section_name = name.empty() ? std::string("Section") : name;
        const bool artwork_section = to_upper_text(section_name) == "ARTWORK";
        const std::vector<std::string> own_colorways = section_colorways(section);
        const Json& items = items_of(section);
        // Counts maps alone, so a stray entry in a list with one real item does not stop the
        // section's picture from being used.
        std::size_t map_items = 0;
        for (const Json& item : items)
            if (item.is_object()) ++map_items;

        // Two counters run here: at is the place in the stored list and goes into the keys, while
        // i counts shown items and picks the preview. For a map, a null and a map, the last has at
        // 2 and i 1, so it looks for "_item_2.png".
        std::size_t i = 0;
        for (std::size_t at = 0; at < items.size(); ++at) {
            const Json& item = items[at];
            if (!item.is_object()) continue;
            // For stored section 0 and stored item 2 this is "bom::0::2::", and its quantity cell
            // becomes "bom::0::2::display::qty_um".
            const std::string prefix = "bom::" + std::to_string(stored_section[s]) + "::" + std::to_string(at) + "::";
            DataTableRow table_row;
            table_row.iid = QString::number(rows.size());
            table_row.tags = {stripe_tag(++item_rows)};
            edits.begin_row();

            const std::vector<std::string> details = item_detail_values(section_name, item, tokens);
            for (std::size_t c = 0; c < DETAIL_COUNT; ++c) {
                table_row.values.push_back(qtext(details[c]));
                const std::string key = prefix + "display::" + DETAIL_COLUMNS[c].id;
                edits.add_cell(bom_detail_edit_column(c), registrar.add(key, details[c]), key, details[c], false);
            }

            const bool color_data = dtp::tech_pack_bom_item_has_colorway_data(item);
            for (std::size_t c = 0; c < colorway_columns.size(); ++c) {
                auto own = std::find(own_colorways.begin(), own_colorways.end(), colorway_columns[c]);
                if (own == own_colorways.end()) {
                    // The blank keeps later values under their own headings; without it they would
                    // move one column left. No cell is registered for it.
                    table_row.values.emplace_back();
                    continue;
                }
                // The place in the section's own list, not in the table. If the table shows Black,
                // White and Navy and this section lists only Navy, the column is 2 but n is 0.
                const int n = static_cast<int>(own - own_colorways.begin());
                std::string color_name;
                // Without colourway data the colour name stays empty, and the secondary line below
                // starts from an empty text as well.
                if (color_data) {
                    auto entry = colors.find(to_upper_text(colorway_columns[c]));
                    if (entry != colors.end()) color_name = dtp::bom_text(entry->second, "color_name");
                }
                const std::string primary = dtp::get_tech_pack_bom_color_override(
                    item, colorway_columns[c], "primary",
                    dtp::get_tech_pack_bom_color_primary_line(section_name, item, color_name, n));
                const std::string secondary = dtp::get_tech_pack_bom_color_override(
                    item, colorway_columns[c], "secondary",
                    color_data ? dtp::get_tech_pack_bom_color_secondary_line(item, n) : std::string());
                table_row.values.push_back(cell_text(primary, secondary));
                // Unlike the column search above, the key uses the name in capitals:
                // "bom::0::2::color::BLACK::primary".
                const std::string color_prefix = prefix + "color::" + to_upper_text(colorway_columns[c]) + "::";
                for (const auto& [line, value] : {std::pair<const char*, const std::string&>{"primary", primary},
                                                  std::pair<const char*, const std::string&>{"secondary", secondary}})
                    edits.add_cell(bom_color_edit_column(c, line), registrar.add(color_prefix + line, value),
                                   color_prefix + line, value, false);
            }

            if (data->thumbnail_jobs.size() < MAX_THUMBNAIL_JOBS) {
                std::string reference = thumbnail_reference(style, section, map_items, item, i + 1, previews);
                if (!reference.empty()) {
                    // Must run before the row is pushed below, while rows.size() is still this
                    // item's row number. The artwork entry uses the same number.
                    data->thumbnail_jobs.emplace_back(static_cast<int>(rows.size()), reference);
                    if (artwork_section) data->artwork_images[std::to_string(rows.size())] = reference;
                }
            }
            rows.push_back(std::move(table_row));
            ++i;
        }
    }
    table->table_model()->set_rows(std::move(rows));
    edits.finish();

    QObject::connect(table, &QAbstractItemView::doubleClicked, table,
                     [table, data](const QModelIndex& index) { open_bom_cell_editor(table, data, index); });
    auto* pointer = new ArtworkPointer(table, data);
    // Without tracking, Qt reports mouse moves only while a button is held, and the hand cursor
    // would not appear on hovering.
    table->viewport()->setMouseTracking(true);
    table->viewport()->installEventFilter(pointer);
    // Held as a QPointer because the window may be gone at the time of a click; the gallery then
    // uses the table's own window as its parent.
    QPointer<QWidget> window = state.detail_window;
    BackgroundRunner* runner = &tech_pack_detail_runner(state);
    QObject::connect(table, &QAbstractItemView::clicked, table, [table, pointer, window, runner](const QModelIndex& index) {
        const std::string image = pointer->image_at(index);
        if (!image.empty())
            open_tech_pack_preview_gallery(*runner, window ? window.data() : table->window(), {image}, 0);
    });

    if (!data->thumbnail_jobs.empty()) {
        QPointer<DataTable> guard(table);
        // A zero delay runs the first step after control is back in the event loop, so loading
        // pictures does not hold up the build.
        QTimer::singleShot(0, table, [guard, data] { run_thumbnail_step(guard, data); });
    }
}

// Gives callers outside this tab the same texts as the table's detail columns, in the same order,
// without building a table. A change to item_detail_values reaches both.
std::vector<std::string> tech_pack_bom_item_row_values(const std::string& section_name, const Json& item,
                                                       const dtp::ColorTokenSet& tokens) {
    return item_detail_values(section_name, item, tokens);
}

void build_tech_pack_bom_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    build_tech_pack_bom_combined_tree_tab(frame, row, state);
}

}  // namespace moravel::gui
