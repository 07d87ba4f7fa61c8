/*
 * Lets the user pick one BOM item for a consumption out of those offered for a style and version
 * type, and returns a copy of it. The opening function at the end filters the store's rows first;
 * if the store is not loaded yet, it opens the dialog in a waiting state and fills it from the
 * load's callback. In the dialog, candidates_ is the full offer, shown_ the part that matches the
 * search, in the order of the list rows, and chosen_id_ the item picked. Until set_candidates has
 * run, loaded_ keeps the search and the choice without effect.
 */
#include "gui/techpack/bom_item_picker.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/bom/item_store.h"
#include "domain/techpack/consumption.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

const QString CONSUMPTION_TITLE = QStringLiteral("Consumption");

// Values that are not strings come back as their JSON text, so an item_id of 12 and one of "12"
// compare equal. A missing key, a null or a record that is no object gives an empty text.
std::string item_field(const Json& item, const char* key) {
    if (!item.is_object() || !item.contains(key)) return {};
    const Json& value = item[key];
    return trim(value.is_string() ? value.get<std::string>() : (value.is_null() ? std::string() : value.dump()));
}

// Full copies, so the result does not depend on how long the snapshot lives. Empty row pointers
// are skipped, which means positions may differ from those in the snapshot.
std::vector<Record> copies_of(const data::RecordSnapshot& rows) {
    std::vector<Record> items;
    items.reserve(rows.rows.size());
    for (const data::StoredRecord& row : rows.rows)
        if (row) items.push_back(*row);
    return items;
}

}  // namespace

std::vector<Record> tech_pack_bom_items(MoravelApp& app) {
    return copies_of(*app.records<data::bom::BomItemStore>().snapshot());
}

void take_stored_tech_pack_bom_items(MoravelApp& app, const std::vector<Record>& stored) {
    // An empty list is not passed on to the store.
    if (!stored.empty()) app.records<data::bom::BomItemStore>().take_stored(stored);
}

BomItemPickerDialog::BomItemPickerDialog(QWidget* parent, const std::string& version_type, const Json& style_code)
    : QDialog(parent) {
    setObjectName(QStringLiteral("tech_pack_consumption_bom_picker"));
    setWindowTitle(QStringLiteral("Select BOM Item - ") +
                   qs(dtp::consumption_version_title(version_type, "Consumption")));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

    prompt_ = new QLabel(qs(dtp::consumption_picker_prompt(version_type, style_code)), this);
    layout->addWidget(prompt_);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("tech_pack_consumption_bom_search"));
    // Measured from the font, room for 52 zeros plus 12 pixels, so the field grows with a larger
    // system font.
    search_->setFixedWidth(QFontMetrics(search_->font()).horizontalAdvance(QLatin1Char('0')) * 52 + 12);
    layout->addWidget(search_, 0, Qt::AlignLeft);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("tech_pack_consumption_bom_results"));
    list_->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setUniformItemSizes(true);
    // The chosen line stays marked while the search field has the focus.
    QPalette palette = list_->palette();
    // Qt colours the selection by whether the list has the focus, so the active colours are copied
    // over the inactive ones.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list_->setPalette(palette);
    const QFontMetrics list_metrics(list_->font());
    const int row_height = list_metrics.height() + 4;
    // Ten rows high and at least 560 pixels wide. The frame and the horizontal bar's height are
    // added so that the bar does not cover the tenth row when it appears.
    list_->setFixedSize(std::max(560, list_metrics.horizontalAdvance(QLatin1Char('0')) * 72),
                        row_height * 10 + 2 * list_->frameWidth() + list_->horizontalScrollBar()->sizeHint().height());
    layout->addWidget(list_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    use_ = new QPushButton(QStringLiteral("Use BOM Item"), this);
    use_->setObjectName(QStringLiteral("tech_pack_consumption_bom_use"));
    use_->setDefault(true);
    for (QPushButton* button : {cancel_, use_})
        button->setMinimumWidth(QFontMetrics(button->font()).horizontalAdvance(button->text()) + 32);
    buttons->addWidget(cancel_);
    buttons->addWidget(use_);
    layout->addLayout(buttons);

    list_->addItem(QStringLiteral("Loading BOM items..."));
    // Without flags the waiting line can be neither selected nor activated. The first refill
    // clears it away.
    list_->item(0)->setFlags(Qt::NoItemFlags);
    use_->setEnabled(false);

    connect(search_, &QLineEdit::textChanged, this, [this] { refill(); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { use_chosen_item(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Rows map to shown_ by index. The test turns away -1, sent when no row is current, and
        // the waiting line, which has no entry in shown_.
        if (row >= 0 && static_cast<std::size_t>(row) < shown_.size()) chosen_id_ = item_field(shown_[row], "item_id");
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { use_chosen_item(); });
    connect(use_, &QPushButton::clicked, this, [this] { use_chosen_item(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    search_->setFocus();
}

void BomItemPickerDialog::set_candidates(std::vector<Record> candidates) {
    candidates_ = std::move(candidates);
    // Set before refill, which would return early otherwise. Text typed into the search field
    // while the rows were loading is applied by that call.
    loaded_ = true;
    use_->setEnabled(true);
    refill();
}

void BomItemPickerDialog::refill() {
    if (!loaded_) return;
    shown_ = dtp::filter_consumption_candidates(candidates_, search_->text().toStdString());
    // Clearing and filling the list would report row changes halfway through; with the signals
    // blocked, chosen_id_ has to be set by hand below.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const Record& item : shown_) list_->addItem(qs(dtp::consumption_candidate_label(item)));
    // Dropped first, so an item the new search no longer shows cannot be used. The first match
    // then becomes the choice, and Enter takes it without a click in the list.
    chosen_id_.clear();
    if (!shown_.empty()) {
        list_->setCurrentRow(0);
        chosen_id_ = item_field(shown_.front(), "item_id");
    }
}

void BomItemPickerDialog::use_chosen_item() {
    if (!loaded_) return;
    const Record* chosen = nullptr;
    // The choice is kept as an id and not as a pointer, because each refill replaces the records
    // in shown_.
    if (!chosen_id_.empty()) {
        for (const Record& item : shown_)
            if (item_field(item, "item_id") == chosen_id_) {
                chosen = &item;
                break;
            }
        // An id that is not among the rows shown is still looked up in the full offer.
        if (!chosen)
            for (const Record& item : candidates_)
                if (item_field(item, "item_id") == chosen_id_) {
                    chosen = &item;
                    break;
                }
    }
    if (!chosen) {
        QMessageBox::warning(this, CONSUMPTION_TITLE, QStringLiteral("Please choose one BOM item from the search results."));
        return;
    }
    // Both warnings return without closing the dialog, so the user can go on and choose another
    // item.
    if (item_field(*chosen, "item_code").empty()) {
        QMessageBox::warning(this, CONSUMPTION_TITLE,
                             QStringLiteral("BOM item must have Item Code before it can be used in consumption."));
        return;
    }
    // Copied before the dialog closes, since the pointer leads into lists that the dialog owns.
    result_ = *chosen;
    accept();
}

void BomItemPickerDialog::place_beside(QWidget* anchor) {
    // A width or height of 1 or less counts as not laid out yet, and 560 or 340 is used in its
    // place.
    fit_window_beside(this, QSize(width() > 1 ? width() : 560, height() > 1 ? height() : 340), anchor);
}

std::optional<Record> open_select_tech_pack_consumption_bom_item_dialog(MoravelApp& app, const Json& style_code,
                                                                        QWidget* anchor, std::string_view version_type) {
    // Trimmed and lowered once, so the filter, the dialog's title and prompt and the empty message
    // all work from the same spelling.
    const std::string type = to_lower_ascii(trim(version_type));
    const std::string style = normalize_style_identifier(style_code);
    // The dialog hangs on the anchor's top-level window, so it is modal over the window it was
    // opened from; without an anchor the main window takes that part.
    QWidget* parent = anchor && anchor->window() ? anchor->window() : static_cast<QWidget*>(app.main_window());
    const QString empty_message = qs(dtp::consumption_picker_empty_message(type));

    data::bom::BomItemStore& store = app.records<data::bom::BomItemStore>();
    const bool held = store.loaded();
    std::vector<Record> candidates;
    if (held) {
        candidates = dtp::get_tech_pack_consumption_bom_candidates(copies_of(*store.snapshot()), style, type);
        // With the rows at hand, an empty offer is reported without opening the dialog.
        if (candidates.empty()) {
            QMessageBox::information(parent, CONSUMPTION_TITLE, empty_message);
            return std::nullopt;
        }
    }

    BomItemPickerDialog dialog(parent, type, style);
    // Tells a close for lack of items from a cancel by the user. It is shared because the load's
    // callback holds a copy and may outlive this call, when a reference to a local would dangle.
    auto nothing_to_offer = std::make_shared<bool>(false);
    // What a load brought: offered, or the dialog closes to say there is nothing.
    auto offer = [nothing_to_offer, style, type](BomItemPickerDialog* target, const std::vector<Record>& loaded) {
        std::vector<Record> offered = dtp::get_tech_pack_consumption_bom_candidates(loaded, style, type);
        if (offered.empty()) {
            *nothing_to_offer = true;
            target->reject();
            return;
        }
        target->set_candidates(std::move(offered));
    };
    if (held) {
        dialog.set_candidates(std::move(candidates));
    } else {
        // The store's load (one for every reader waiting, the BOM page's too); the dialog says it
        // loads meanwhile. A failed load offers what the store holds, and the dialog says so when nothing.
        QPointer<BomItemPickerDialog> target(&dialog);
        store.read([target, offer](const data::Snapshot& rows) {
            if (target) offer(target, copies_of(*rows));
        });
    }
    // The size must be settled first, because place_beside works from the current width and
    // height.
    dialog.adjustSize();
    dialog.place_beside(anchor);
    dialog.search_field()->setFocus();
    const int answer = dialog.exec();
    // Tested before the answer, since the dialog was rejected in this case too and the user would
    // otherwise get no explanation. The message comes after exec, when the dialog is already
    // closed.
    if (*nothing_to_offer) {
        QMessageBox::information(parent, CONSUMPTION_TITLE, empty_message);
        return std::nullopt;
    }
    if (answer != QDialog::Accepted) return std::nullopt;
    return dialog.result();
}

}  // namespace moravel::gui
