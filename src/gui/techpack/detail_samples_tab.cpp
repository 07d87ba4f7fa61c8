// The Samples tab of the tech-pack detail window: the style's sample records,
// read-only. The records are read on a worker; the tab shows at once and
// fills when they arrive, while it still exists.
#include "gui/techpack/detail_samples_tab.h"

#include "core/display.h"
#include "core/style_code.h"
#include "data/context.h"
#include "data/samples/sample_store.h"
#include "domain/samples/records.h"
#include "domain/techpack/linked_samples.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_tree_table.h"
#include "gui/techpack/detail_attach_support.h"
#include "gui/widgets/widget_host.h"

#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace moravel::gui {

namespace {

namespace dtp = domain::techpack;

// One table column. `key` serves both as the column id given to the table and as the field name
// looked up in a sample record; `heading_key` is resolved to the visible heading when the tab is
// built.
struct SampleColumn {
    const char* key;
    const char* heading_key;
    int width;
    Qt::Alignment alignment;
};
// The order here fixes the headings, the widths and the cell values together, since each is built
// by walking this array. Cells carry no key and match their column by position alone.
// "pic_summary" is the one key that isn't looked up as a field: `sample_rows` computes its text.
const SampleColumn TECH_PACK_SAMPLES_LINK_COLUMNS[] = {
    {"created_at", "create_time_column", 145, Qt::AlignHCenter},
    {"request_number", "samples_request_column", 120, Qt::AlignHCenter},
    {"pic_summary", "samples_pic_column", 180, Qt::AlignLeft},
    {"sample_type", "samples_type_column", 110, Qt::AlignHCenter},
    {"sample_quality", "samples_quality_column", 110, Qt::AlignHCenter},
    {"color", "samples_color_column", 150, Qt::AlignLeft},
    {"size", "samples_size_column", 100, Qt::AlignHCenter},
    {"quantity", "samples_quantity_column", 110, Qt::AlignHCenter},
    {"finishing_date", "samples_finishing_date_column", 120, Qt::AlignHCenter},
    {"buyer_comment_date", "samples_buyer_comment_date_column", 140, Qt::AlignHCenter},
};

const QString NO_SAMPLES_TEXT = QStringLiteral("No linked sample records were found for this style yet.");

// Keeps a text centred over the table's rows (the loading and empty notes).
class CentredNote : public QObject {
public:
    // The label is the parent, so this object is deleted with it and needs no other owner. The
    // filter sits on the viewport because the label is laid over that area, and the first
    // `place()` sizes the label without waiting for an event.
    CentredNote(DataTable* table, QLabel* label) : QObject(label), table_(table), label_(label) {
        table->viewport()->installEventFilter(this);
        place();
    }
    // Returning false lets the viewport go on to handle its own resize and show events.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place();
        return false;
    }
    // Insets the label by 12 pixels on each side: an 800 x 400 viewport gives a 776 x 376 label at
    // (12, 12). The pointer to the table is guarded, so an event after the table is gone does
    // nothing.
    void place() {
        if (!table_) return;
        const QRect area = table_->viewport()->rect();
        label_->setGeometry(area.adjusted(12, 12, -12, -12));
    }

private:
    QPointer<DataTable> table_;
    QLabel* label_;
};

std::vector<DataTableRow> sample_rows(const dtp::Records& samples) {
    std::vector<DataTableRow> rows;
    rows.reserve(samples.size());
    for (const Record& sample : samples) {
        DataTableRow row;
        // The size is read before the row is pushed, so the first row gets iid "0" and stripe
        // number 1, the second "1" and 2.
        row.iid = QString::number(rows.size());
        row.tags = {stripe_tag(static_cast<int>(rows.size()) + 1)};
        for (const SampleColumn& column : TECH_PACK_SAMPLES_LINK_COLUMNS) {
            const std::string key = column.key;
            const std::string text = key == "pic_summary" ? domain::samples::format_sample_pic_summary(sample)
                                                          : display_value(sample.value(key, Json()));
            row.values.push_back(qtext(text));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Replaces the tab's content with the error text. The old widgets are hidden, not deleted, so
// pointers to them stay valid. The frame must already have its layout, because the new widgets are
// appended to it.
void show_load_failure(QWidget* frame, const std::string& error) {
    for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->hide();
    auto* title = new QLabel(QStringLiteral("Failed to render tab 'samples'"), frame);
    title->setObjectName(QStringLiteral("tech_pack_samples_failure"));
    title->setStyleSheet(QStringLiteral("color: #a1260d; font-weight: bold; font-size: 10pt;"));
    auto* text = new QPlainTextEdit(qtext(error), frame);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono(QStringLiteral("Consolas"));
    // Lets Qt choose another fixed-width font where Consolas isn't installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    text->setFont(mono);
    text->setStyleSheet(QStringLiteral("border: 1px solid #e0b4ac; color: #7a1f10; background: #fff7f6; padding: 6px;"));
    frame->layout()->addWidget(title);
    frame->layout()->addWidget(text);
}

}  // namespace

// Which source is used gets decided when the loader is made, not when it runs. If the store is
// loaded, the loader holds that snapshot and copies its records out on each call.
SampleRecordsLoader tech_pack_samples_loader(const TechPackDetailState& state) {
    // The session's sample store once loaded; before that, read as the store reads.
    if (state.app) {
        const data::Snapshot rows = state.app->records<data::samples::SampleStore>().snapshot();
        if (rows->loaded)
            return [rows] {
                dtp::Records copies;
                copies.reserve(rows->rows.size());
                for (const data::StoredRecord& row : rows->rows) copies.push_back(*row);
                return copies;
            };
    }
    // The worker context is prepared here, during the call, and opened only when the loader runs,
    // so the closure holds no reference to `state`.
    return [open = detail_worker_context(state)] { return data::samples::SampleStore::read_records(*open()); };
}

// Builds the whole tab with an empty table and a "Loading..." note, then starts the read. `load`
// is called from the background job, so it must not touch widgets.
void build_tech_pack_samples_tab_with(QWidget* frame, const Record& row, TechPackDetailState& state,
                                      SampleRecordsLoader load) {
    // Headings from the app's catalogue; a tab built without an app (the tab tests) takes the built-in ones.
    auto heading = [app = state.app](std::string_view key) { return app ? app->t(key) : builtin_widget_text(key); };

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* note = new QLabel(QStringLiteral("Linked sample records from the main Samples tab for this style."), frame);
    note->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    layout->addWidget(note);

    DataTableOptions options;
    for (const SampleColumn& column : TECH_PACK_SAMPLES_LINK_COLUMNS)
        options.columns.emplace_back(QString::fromLatin1(column.key), heading(column.heading_key));
    options.selection = QAbstractItemView::SingleSelection;
    options.height_rows = 12;
    options.style = QStringLiteral("Costing");
    DataTable* table = create_detail_table(frame, state, QStringLiteral("tech_pack_samples"), options);
    table->setObjectName(QStringLiteral("tech_pack_samples"));
    layout->addWidget(table, 1);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    configure_striped_treeview(table);
    std::vector<DetailColumn> widths;
    for (const SampleColumn& column : TECH_PACK_SAMPLES_LINK_COLUMNS)
        widths.push_back({QString::fromLatin1(column.key), column.width, 60, column.alignment});
    configure_detail_columns(table, widths);

    // A child of the viewport rather than a layout item, so it floats over the rows; mouse events
    // pass through it to the table.
    auto* status = new QLabel(QStringLiteral("Loading..."), table->viewport());
    status->setObjectName(QStringLiteral("tech_pack_samples_note"));
    status->setAlignment(Qt::AlignCenter);
    status->setWordWrap(true);
    status->setStyleSheet(QStringLiteral("color: #7a8698; background: transparent;"));
    status->setAttribute(Qt::WA_TransparentForMouseEvents);
    new CentredNote(table, status);

    // Without a usable style code nothing can be linked, so the tab shows the empty note and
    // `load` is never called.
    if (normalize_style_identifier(row.value("style_code", Json())).empty()) {
        status->setText(NO_SAMPLES_TEXT);
        return;
    }
    QPointer<QWidget> frame_guard(frame);
    // The job can outlast this call, so it takes its own copy of the row instead of the caller's
    // reference.
    const Record row_copy = row;
    BackgroundRunner& runner = tech_pack_detail_runner(state);
    // The job only computes `linked` and `error`; all widget work is left to the closure handed to
    // `post`.
    runner.run([post = runner.poster(table), frame_guard, table, status, row_copy, load = std::move(load)] {
        std::optional<dtp::Records> linked;
        std::string error;
        try {
            linked = dtp::get_tech_pack_linked_samples(row_copy, load);
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
        }
        // Covers exceptions not derived from std::exception and those with an empty message, so a
        // failure always has text to show.
        if (!linked && error.empty()) error = "Could not load the sample records.";
        post([frame_guard, table, status, linked = std::move(linked), error] {
            // An unset optional means the read failed; a set but empty list means it succeeded and
            // found no samples, which gets the note below.
            if (!linked) {
                if (frame_guard) show_load_failure(frame_guard, error);
                return;
            }
            table->table_model()->set_rows(sample_rows(*linked));
            if (linked->empty()) {
                status->setText(NO_SAMPLES_TEXT);
            } else {
                // The note would otherwise stay drawn over the rows.
                status->hide();
            }
        });
    });
}

void build_tech_pack_samples_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    build_tech_pack_samples_tab_with(frame, row, state, tech_pack_samples_loader(state));
}

}  // namespace moravel::gui
