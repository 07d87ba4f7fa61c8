// Shows the shared widgets with sample rows. --screenshot DIR writes PNGs of
// the window and the dialogs, then quits; --rows N sets the number of rows.
#include "core/paths.h"
#include "gui/theme.h"
#include "core/list_helpers.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/filter_rows.h"
#include "gui/widgets/list_sort.h"
#include "gui/widgets/images.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/widget_host.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>

using namespace moravel;
using namespace moravel::gui;

namespace {

// The sample rows pick from these lists by row number with a fixed modulus: 6 for STYLES, 4 for
// VENDORS and SIZES, 12 for MONTHS. Shortening a list without changing its modulus in sample_rows
// would read past the end.
const char* const STYLES[] = {"TS1042", "PL2210", "DR0087", "JK5531", "SK0910", "HD7734"};
const char* const VENDORS[] = {"Sunrise Garment", "Minh Long Textile", "Blue Harbor", "Atlas Knit"};
const char* const SIZES[] = {"XS-S-M-L-XL", "S-M-L", "1X-2X-3X", "PS-PM-PL"};
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Sample garment pictures drawn once into the gallery's folder.
std::vector<std::string> make_sample_images(const QString& folder) {
    // QImage::save does not create folders, so the folder has to exist before the first picture is
    // written. mkpath also accepts a folder left by an earlier run, whose pictures are then
    // overwritten under the same names.
    QDir().mkpath(folder);
    const QColor colours[] = {QColor("#1f4f82"), QColor("#c0392b"), QColor("#27ae60"), QColor("#8e44ad"),
                              QColor("#d35400"), QColor("#2c3e50")};
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        // Odd pictures are portrait (120 x 160) and even ones landscape (200 x 160), so the
        // thumbnails show how both shapes are fitted into a square cell.
        const int width = i % 2 ? 120 : 200;
        QImage image(width, 160, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so the background must be filled before the
        // shirt is painted.
        image.fill(QColor("#eef1f5"));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(colours[i]);
        painter.setPen(Qt::NoPen);
        const int cx = width / 2;
        // The outline is laid out around the middle and reaches 55 pixels to each side. In the
        // narrow picture cx is 60, so it spans x = 5 to 115 of 120; a wider shirt would be cut off
        // there.
        QPolygon shirt({QPoint(cx - 30, 20), QPoint(cx - 55, 45), QPoint(cx - 42, 62), QPoint(cx - 30, 52),
                        QPoint(cx - 30, 140), QPoint(cx + 30, 140), QPoint(cx + 30, 52), QPoint(cx + 42, 62),
                        QPoint(cx + 55, 45), QPoint(cx + 30, 20), QPoint(cx + 12, 28), QPoint(cx - 12, 28)});
        painter.drawPolygon(shirt);
        // Ends the painting before the image is written, so that the file holds the finished
        // drawing and no painter is still active on the image.
        painter.end();
        const QString path = folder + QStringLiteral("/style_%1.png").arg(i);
        image.save(path);
        paths.push_back(path.toStdString());
    }
    return paths;
}

// Builds the rows from the row number alone, with no randomness, so each run with the same count
// gives the same table and comparable screenshots. The caller's totals are reset first, then
// gather the quantity in [0] and the cost in [1]; [2] stays zero.
std::vector<DataTableRow> sample_rows(int count, std::vector<double>& totals) {
    std::vector<DataTableRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    totals.assign(3, 0.0);
    for (int i = 0; i < count; ++i) {
        // The multipliers scatter the values so that sorting visibly moves rows. Quantities stay
        // within 12 to 491 and unit costs within 2.5 to 9.4. Row 1 gets 12 + 37 = 49 pieces at 2.5
        // + 1.3 = 3.8, which is shown as $186.20.
        const int qty = 12 + (i * 37) % 480;
        const double cost = 2.5 + ((i * 13) % 70) / 10.0;
        totals[0] += qty;
        totals[1] += qty * cost;
        DataTableRow row;
        row.iid = QString::number(i);
        row.text = QString::fromLatin1(STYLES[i % 6]);
        // The order must match options.columns in main, because values and column keys are paired
        // by position. Row 1 reads PO-47919, PL2210-1, Minh Long Textile, S-M-L, 49, $186.20,
        // 6-Aug-2024. The English locale keeps separators the same on every computer, and days
        // stop at 28 so that each month has them.
        row.values = {
            QStringLiteral("PO-%1").arg(40000 + (i * 7919) % 60000),
            QString::fromLatin1(STYLES[i % 6]) + QLatin1Char('-') + QString::number(i % 40),
            QString::fromLatin1(VENDORS[i % 4]),
            QString::fromLatin1(SIZES[i % 4]),
            QLocale(QLocale::English).toString(qty),
            QStringLiteral("$%1").arg(QLocale(QLocale::English).toString(qty * cost, 'f', 2)),
            QStringLiteral("%1-%2-2024").arg(1 + (i * 5) % 28).arg(QLatin1String(MONTHS[(i * 7) % 12])),
        };
        row.tags = {stripe_tag(i)};
        rows.push_back(std::move(row));
    }
    return rows;
}

// Renders the widget itself with its children instead of copying the screen, so windows lying over
// it do not appear in the picture.
void save_png(QWidget* widget, const QString& path) {
    widget->grab().save(path);
    std::cout << "wrote " << path.toStdString() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Thumbnails decode on the runner, as in the client.
    gui::BackgroundRunner runner;
    QString screenshot_dir;
    int row_count = 2000;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // A flag given last without its value is ignored, as are unknown arguments. A --rows value
        // that is not a number becomes 0 through toInt, which gives an empty table.
        if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) screenshot_dir = args[++i];
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size()) row_count = args[++i].toInt();
    }
    const QString work = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/moravel_widget_gallery";
    // Both folders lie under the temporary location. This has to run before runtime_paths() is
    // read for the theme service below.
    init_runtime_paths(make_runtime_paths(work.toStdString(), (work + "/root").toStdString()));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Moravel widget gallery"));
    WidgetHost host;
    host.main_window = &window;
    host.user_email = "gallery@example.com";
    DesktopThemeService theme(runtime_paths().db_path);
    theme.main_window = &window;

    auto* shell = new QWidget(&window);
    set_named_style(shell, QStringLiteral("AppShell"));
    auto* shell_layout = new QHBoxLayout(shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);

    auto* sidebar = new QFrame(shell);
    set_named_style(sidebar, QStringLiteral("Sidebar"));
    sidebar->setFixedWidth(180);
    auto* sidebar_layout = new QVBoxLayout(sidebar);
    auto* toggle = new QPushButton(QStringLiteral("\u2630"), sidebar);
    set_named_style(toggle, QStringLiteral("SidebarToggle"));
    sidebar_layout->addWidget(toggle, 0, Qt::AlignLeft);
    for (const char* name : {"Dashboard", "Purchase Orders", "Costing", "Tech Packs", "Samples"}) {
        auto* label = new QLabel(QString::fromLatin1(name), sidebar);
        sidebar_layout->addWidget(label);
    }
    sidebar_layout->addStretch(1);
    auto* update = new QPushButton(QStringLiteral("Update available"), sidebar);
    set_named_style(update, QStringLiteral("UpdateAlert"));
    sidebar_layout->addWidget(update);
    auto* recolour = new QPushButton(QStringLiteral("Green theme"), sidebar);
    sidebar_layout->addWidget(recolour);
    shell_layout->addWidget(sidebar);

    auto* content = new QFrame(shell);
    set_named_style(content, QStringLiteral("Content"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(16, 12, 16, 12);
    auto* title = new QLabel(QStringLiteral("Purchase Orders"), content);
    set_named_style(title, QStringLiteral("Title"));
    content_layout->addWidget(title);
    auto* muted = new QLabel(QStringLiteral("Sample rows; click a heading to sort, the gear to choose columns."), content);
    set_named_style(muted, QStringLiteral("Muted"));
    content_layout->addWidget(muted);

    // Sort choosers and one extra filter row above the card.
    const ListOptions sort_options = {{"po_number", "PO Number"}, {"vendor", "Vendor"}, {"total_qty", "Qty"},
                                      {"total_cost", "Total Cost"}, {"ship_date", "Ship Date"}};
    const ListOptions filter_options = {{"__all__", "All fields"}, {"vendor", "Vendor"}, {"size_range", "Sizes"},
                                        {"ship_date", "Ship Date"}};
    // The option texts here are plain English, not text keys. When host.t hands the key back
    // unchanged, the key itself serves as the label.
    const OptionLabel plain_label = [&host](const ListOption& option) {
        const QString text = host.t(option.text_key);
        return text == QString::fromUtf8(option.text_key.data(), static_cast<int>(option.text_key.size()))
                   ? std::string(option.text_key)
                   : text.toStdString();
    };
    auto* filters = new QWidget(content);
    auto* filter_grid = new QGridLayout(filters);
    filter_grid->setContentsMargins(0, 0, 0, 4);
    auto* sort_label = new QLabel(QStringLiteral("Sort"), filters);
    set_named_style(sort_label, QStringLiteral("FieldLabel"));
    auto* sorting = new ListSortControls(filters, sort_options, plain_label, {"po_number", "asc"});
    filter_grid->addWidget(sort_label, 0, 0);
    filter_grid->addWidget(sorting->key_chooser(), 0, 1);
    filter_grid->addWidget(sorting->order_chooser(), 0, 2, Qt::AlignLeft);
    // Column 14 takes the spare width, so the sort controls stay together at the left.
    filter_grid->setColumnStretch(14, 1);
    content_layout->addWidget(filters);

    auto* card = new QFrame(content);
    set_named_style(card, QStringLiteral("Card"));
    auto* card_grid = new QGridLayout(card);
    auto* section = new QLabel(QStringLiteral("Orders"), card);
    set_named_style(section, QStringLiteral("Section"));
    card_grid->addWidget(section, 0, 0);
    auto* field = new QLabel(QStringLiteral("Season: SS25"), card);
    set_named_style(field, QStringLiteral("FieldLabel"));
    card_grid->addWidget(field, 0, 1, Qt::AlignRight);

    DataTableOptions options;
    // This order is relied on in two more places: the values in sample_rows and the footer cells,
    // where Qty is column 4 and Total Cost column 5.
    options.columns = {{"po_number", "PO Number"}, {"style", "Style"},      {"vendor", "Vendor"},
                       {"size_range", "Sizes"},   {"total_qty", "Qty"},     {"total_cost", "Total Cost"},
                       {"ship_date", "Ship Date"}};
    options.show_image = true;
    options.image_heading = QStringLiteral("Image");
    options.style = QStringLiteral("Costing");
    DataTable* table = create_data_tree(host, card, QStringLiteral("purchase_orders"), options);
    card_grid->addWidget(table, 1, 0, 1, 2);
    card_grid->setRowStretch(1, 1);
    // The same 84 pixels as the thumbnails requested below; the 100-pixel image column leaves some
    // room around them.
    table->setIconSize(QSize(84, 84));
    table->set_column_width(IMAGE_COLUMN, 100);
    table->set_column_width("vendor", 150);

    auto* footer = new QWidget(card);
    auto* footer_grid = new QGridLayout(footer);
    footer_grid->setContentsMargins(0, 0, 0, 0);
    auto* total_label = new QLabel(QStringLiteral("Filtered Total"), footer);
    total_label->setStyleSheet(QStringLiteral("font-weight: bold; padding-left: 6px;"));
    std::vector<double> totals;
    std::vector<DataTableRow> rows = sample_rows(row_count, totals);
    // The sum is kept as a double but holds whole pieces; the cast makes the locale print it as a
    // grouped integer without decimals.
    auto* qty_total = new QLabel(QLocale(QLocale::English).toString(static_cast<qlonglong>(totals[0])), footer);
    auto* cost_total = new QLabel(QStringLiteral("$") + QLocale(QLocale::English).toString(totals[1], 'f', 2), footer);
    for (QLabel* label : {qty_total, cost_total}) label->setStyleSheet(QStringLiteral("font-weight: bold; padding-left: 6px;"));
    footer_grid->addWidget(total_label, 0, 0);
    footer_grid->addWidget(qty_total, 0, 4);
    footer_grid->addWidget(cost_total, 0, 5);
    footer->setFixedHeight(26);
    card_grid->addWidget(footer, 2, 0, 1, 2);
    content_layout->addWidget(card, 1);
    shell_layout->addWidget(content, 1);
    window.setCentralWidget(shell);

    // A full copy taken before the rows are moved into the model. Filtering starts from it each
    // time, so loosening a filter brings hidden rows back.
    const std::vector<DataTableRow> all_rows = rows;
    table->table_model()->set_rows(std::move(rows));
    const FieldSet date_fields = {"ship_date"};
    // Declared ahead of the lambdas that capture it by reference and filled afterwards; they see
    // whatever rows it holds when they run.
    std::vector<FilterRowPtr> filter_rows;
    // Rebuilds the table from all_rows: each row becomes a record of column key to displayed text,
    // and it stays only if every filter row matches. With no filter rows everything stays.
    auto apply_filters = [&] {
        std::vector<std::string> keys;
        for (const QString& column : table->columns()) keys.push_back(column.toStdString());
        std::vector<DataTableRow> shown;
        for (const DataTableRow& row : all_rows) {
            // Keys and values are paired by index up to the shorter of the two lists, so a
            // difference in length cannot read out of range.
            Record record = Record::object();
            for (std::size_t i = 0; i < keys.size() && i < row.values.size(); ++i) record[keys[i]] = row.values[i].toStdString();
            bool keep = true;
            for (const FilterRowPtr& filter : filter_rows) {
                keep = keep && filter_matches_row(record, filter->committed_filter(), date_fields, keys);
            }
            if (keep) shown.push_back(row);
        }
        table->table_model()->set_rows(std::move(shown));
        // set_rows puts the rows back in their sample order, so the chosen sort has to be applied
        // again after each filtering.
        sort_table_rows(table, sorting->sort());
    };
    // Adds the one filter row to the grid that holds the sort controls. Its apply callback commits
    // the filter rows first, because apply_filters reads committed_filter() and would otherwise
    // miss what was just typed.
    filter_rows.push_back(create_extra_filter_row(
        host, "samples", filter_grid, filter_options, date_fields, {}, 1, [](const FilterRowPtr&) {},
        [&] {
            for (const FilterRowPtr& row : filter_rows) row->commit();
            apply_filters();
        },
        [&](std::string_view key) { return QString::fromStdString(translate_option(filter_options, key, plain_label)); },
        plain_label));
    // A heading click goes to the sort controls, not to the table. The rows are reordered on
    // sort_changed, so headings and choosers share one sort state.
    QObject::connect(table, &DataTable::heading_clicked, sorting, &ListSortControls::on_heading_click);
    QObject::connect(sorting, &ListSortControls::sort_changed, table, [&] { sort_table_rows(table, sorting->sort()); });
    theme.apply_desktop_theme();
    configure_striped_treeview(table);

    // Thumbnails load on workers and arrive one by one.
    const std::vector<std::string> images = make_sample_images(work + "/images");
    // At most the first 60 rows get a thumbnail, however many --rows asks for. The six pictures
    // repeat, so row 7 shows picture 1.
    for (int i = 0; i < std::min(row_count, 60); ++i) {
        // The callback runs after this loop has moved on, so it holds the table pointer and row
        // number by value. An empty photo leaves the cell as it is.
        request_contained_photo(runner, table, images[static_cast<std::size_t>(i) % images.size()], 84, 84, "#ffffff",
                                [table, i](std::optional<QPixmap> photo) {
                                    if (photo) table->table_model()->set_image(i, *photo);
                                });
    }
    QObject::connect(recolour, &QPushButton::clicked, &window, [&theme] {
        theme.apply_desktop_theme(Json{{"accent", "#2e7d32"}, {"tree_odd", "#eef7ee"}, {"sidebar_bg", "#e3efe3"}});
    });
    // A zero timer fires once the event loop runs, after the rest of this setup. The cast relies
    // on the header using a QHBoxLayout; position 0 puts the hint before the header's other
    // widgets.
    QTimer::singleShot(0, &window, [table] {
        if (QWidget* header = column_settings_header_of(table)) {
            auto* hint = new QLabel(QStringLiteral("Columns are kept per account"), header);
            set_named_style(hint, QStringLiteral("Muted"));
            static_cast<QHBoxLayout*>(header->layout())->insertWidget(0, hint);
        }
    });
    align_column_footer(host, table, footer);

    window.resize(1400, 860);
    window.show();

    if (!screenshot_dir.isEmpty()) {
        QDir().mkpath(screenshot_dir);
        // The delay leaves time for the first layout and for thumbnails to arrive. Capturing by
        // reference works because main is still inside app.exec() when this runs.
        QTimer::singleShot(1500, &window, [&] {
            save_png(&window, screenshot_dir + "/gallery_main.png");
            table->selectionModel()->select(table->table_model()->index(2, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // Emitted as a real click would be, so the shot covers the whole path through the sort
            // controls.
            emit table->heading_clicked(QStringLiteral("vendor"));
            table->horizontalScrollBar()->setValue(0);
            // This callback holds up the event loop, so pending layout and paint events are
            // handled by hand before the next step or picture.
            QApplication::processEvents();
            theme.apply_desktop_theme(Json{{"accent", "#2e7d32"}, {"tree_odd", "#eef7ee"}, {"sidebar_bg", "#e3efe3"}});
            QApplication::processEvents();
            save_png(&window, screenshot_dir + "/gallery_sorted_green.png");
            TableColumnSettings* settings = column_settings_of(table);
            settings->open();
            // The column is selected first because move_selected acts on the selection. The dialog
            // is pictured with these draft changes, and apply_draft then brings them to the table
            // for the next shot.
            settings->select("vendor");
            settings->toggle("vendor");
            settings->move_selected(-1);
            QApplication::processEvents();
            save_png(settings->dialog(), screenshot_dir + "/gallery_column_dialog.png");
            settings->apply_draft();
            QApplication::processEvents();
            save_png(&window, screenshot_dir + "/gallery_columns_applied.png");
            FilterRowPtr row = filter_rows.front();
            const int index = row->field_combo->findText(QStringLiteral("Ship Date"));
            row->field_combo->setCurrentIndex(index);
            // setCurrentIndex does not emit activated, which Qt keeps for choices by the user, so
            // it is sent by hand.
            emit row->field_combo->activated(index);
            row->from_entry->setText(QStringLiteral("10-Mar-2024"));
            DatePicker* picker = open_date_picker(host, row->from_entry, row->from_entry);
            QApplication::processEvents();
            save_png(picker, screenshot_dir + "/gallery_date_picker.png");
            picker->pick(1);
            row->to_entry->setText(QStringLiteral("15-Mar-2024"));
            // Setting the text does not count as pressing Enter; this signal stands in for the key
            // so that the filter is applied before the shot.
            emit row->to_entry->returnPressed();
            QApplication::processEvents();
            save_png(&window, screenshot_dir + "/gallery_filtered.png");
            // Gives column preference writes up to five seconds to finish, so that quitting does
            // not cut them short.
            wait_for_table_preference_writes(std::chrono::seconds(5));
            app.quit();
        });
    }
    // Without --screenshot this runs until the window is closed. The objects captured by reference
    // above are locals of main and stay alive until it returns.
    return app.exec();
}
