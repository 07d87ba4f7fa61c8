// Edit: the order is read while the dialog opens; Save stores what was
// changed of status, active flag and season through the kit's save path, each
// over the value read; a field another user changed meanwhile shows the conflict.
#include "gui/orders/po_commands.h"

#include "gui/orders/po_module.h"

#include "core/display.h"
#include "core/paths.h"
#include "core/record_edits.h"
#include "core/shared_tables.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/admin/permission_denied.h"
#include "domain/admin/report_templates.h"
#include "domain/orders/history_report.h"
#include "domain/orders/report_rows.h"
#include "domain/orders/report_workbook.h"
#include "net/server_api.h"
#include "gui/orders/po_detail_window.h"
#include "gui/widgets/list_page.h"
#include "gui/shell/detail_tab.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>

namespace moravel::gui {

namespace orders = domain::orders;

namespace {
namespace po_edit_detail {

// The record the dialog edits: the order's status, active flag and number from
// its stored header (kept whole: the bases of the order's fields), and the
// season of the order's style.
Record po_edit_record(const Record& header, const std::string& season, const std::string& season_year) {
    return Record{{"header", header},
                  {"status", normalize_workflow_status(header.value("status", Json()), "draft")},
                  {"is_active", parse_active_flag(header.value("is_active", Json()), true)},
                  {"po_number", record_trimmed(header, "po_number")},
                  {"season", season},
                  {"season_year", season_year}};
}

// The same with the season of the style's stored record: shown split, its year
// in two digits, and its overview's values kept as they are stored, the bases
// of the season's cells (a record may store a four-digit year).
Record po_edit_record_of_style(const Record& header, const Record& style_record) {
    const Json overview = style_record.value("overview_data", Json());
    const bool has_overview = overview.is_object();
    auto stored = [&](const char* key) { return has_overview ? overview.value(key, Json()) : Json(); };
    auto source = [&](const char* key) {
        std::string text = trim(json_text(stored(key)));
        return text.empty() ? record_trimmed(style_record, key) : text;
    };
    const auto [season, year] = data::split_season_display(Json(source("season")), Json(source("season_year")));
    Record record = po_edit_record(header, season, year);
    record["stored_overview"] = has_overview;
    record["stored_season"] = stored("season");
    record["stored_season_year"] = stored("season_year");
    return record;
}

// The dialog's one tab: status, active flag, the number (read-only) and the
// style's season. Its change set is the order's changed fields as cells over
// the values read, stored by the order's patch route, and the style's season
// with the season read as its base, stored before them.
class PoEditFieldsTab : public DetailTab {
public:
    struct Context {
        std::int64_t order_id = 0;
        std::string style;
        // The audit row of a stored edit: the header as read, the status and flag stored.
        std::function<void(const Record& header, const std::string& status, bool active)> audit;
        bool may_approve = false;
        std::string approve_denied;
        // The style's record as the season step stored it, for the tech-pack store.
        std::shared_ptr<std::optional<Record>> stored_style = std::make_shared<std::optional<Record>>();
    };
    explicit PoEditFieldsTab(Context context) : context_(std::move(context)) {}

    std::string key() const override { return "po_edit"; }
    // The style of the order, known once the order was read.
    void set_style(std::string style) { context_.style = std::move(style); }
    // The record the last save's season step stored, once (none: it stored none).
    std::optional<Record> take_stored_style() { return std::exchange(*context_.stored_style, std::nullopt); }

    void build(QWidget* frame, const Record& record) override {
        QGridLayout* grid = detail_tab_grid(frame, 10, 8);
        grid->setColumnStretch(1, 1);
        status_ = new QComboBox(frame);
        status_->setObjectName(QStringLiteral("po_status"));
        for (const char* choice : orders::QUICK_STATUS_CHOICES) status_->addItem(QString::fromLatin1(choice));
        active_ = new QCheckBox(QStringLiteral("Active"), frame);
        active_->setObjectName(QStringLiteral("po_active"));
        number_ = new QLineEdit(frame);
        number_->setObjectName(QStringLiteral("po_number"));
        number_->setReadOnly(true);
        // It cannot be typed in and looks it: the window's background, muted text.
        number_->setFocusPolicy(Qt::ClickFocus);
        number_->setStyleSheet(QStringLiteral("QLineEdit { background-color: palette(window); color: palette(mid); }"));
        season_ = new QLineEdit(frame);
        season_->setObjectName(QStringLiteral("po_season"));
        year_ = new QLineEdit(frame);
        year_->setObjectName(QStringLiteral("po_season_year"));
        grid->addWidget(new QLabel(QStringLiteral("PO Status"), frame), 0, 0);
        grid->addWidget(status_, 0, 1);
        grid->addWidget(active_, 1, 1);
        grid->addWidget(new QLabel(QStringLiteral("PO Number"), frame), 2, 0);
        grid->addWidget(number_, 2, 1);
        grid->addWidget(new QLabel(QStringLiteral("Season"), frame), 3, 0);
        grid->addWidget(season_, 3, 1);
        grid->addWidget(new QLabel(QStringLiteral("Season Year"), frame), 4, 0);
        grid->addWidget(year_, 4, 1);
        show_values(record);
        shown_ = values();
    }

    void set_edit_mode(bool) override {}

    bool has_edits() const override { return values() != shown_; }

    DetailChangeSet change_set(const Record& base) const override {
        DetailChangeSet change;
        const Record entered = values();
        const std::string status = entered.at("status").get<std::string>();
        if (status == "approved" && !context_.may_approve) {
            change.refusal = context_.approve_denied;
            return change;
        }
        // Only the fields changed here travel, each with the value read as its
        // base: what another user changed meanwhile stays his.
        for (const char* key : {"status", "is_active"})
            if (entered.at(key) != base.value(key, Json()))
                change.edits.cells.push_back(CellEdit{Json::array({key}), base.value(key, Json()), entered.at(key),
                                                      key == std::string_view("status") ? "Status" : "Active"});
        const auto [new_season, new_year] =
            data::split_season_display(entered.at("season"), entered.at("season_year"));
        const auto [read_season, read_year] = data::split_season_display(Json(record_trimmed(base, "season")),
                                                                         Json(record_trimmed(base, "season_year")));
        const Record header = base.value("header", Record::object());
        // The style's season travels only when it was changed here, with the
        // season the dialog read as its base: another user's is a conflict.
        if (!context_.style.empty() && (new_season != read_season || new_year != read_year)) {
            RecordEdits edits;
            const std::string& style = context_.style;
            edits.changes = Record{
                {"season", new_season},
                {"season_year", new_year},
                {"season_display", data::build_season_display(Json(new_season), Json(new_year))},
                {"style_identity", data::build_style_identity(Json(style), Json(new_season), Json(new_year))},
            };
            // The bases are the overview's values as stored, where the style's record was read.
            const bool stored_known = base.contains("stored_overview");
            const bool has_overview = stored_known ? base.value("stored_overview", false)
                                                   : !(trim(read_season).empty() && trim(read_year).empty());
            if (!has_overview) {
                // The style holds no overview, which a cell does not create.
                edits.changes["overview_data"] = Record{{"season", new_season}, {"season_year", new_year}};
            } else {
                const Json season_base = stored_known ? base.value("stored_season", Json()) : Json(read_season);
                const Json year_base = stored_known ? base.value("stored_season_year", Json()) : Json(read_year);
                edits.cells.push_back(
                    CellEdit{Json::array({"overview_data", "season"}), season_base, new_season, "Season"});
                edits.cells.push_back(
                    CellEdit{Json::array({"overview_data", "season_year"}), year_base, new_year, "Season Year"});
            }
            context_.stored_style->reset();
            change.before = [style, edits = std::move(edits), stored = context_.stored_style](const data::DataContext& ctx) {
                *stored = data::save_tech_pack_record_patch_edits_to_source(ctx, Json(style), edits);
            };
        }
        change.store = [id = context_.order_id, header, season = new_season, year = new_year](
                           const data::DataContext& ctx, const RecordEdits& edits) {
            Record changed = Record::object();
            for (const CellEdit& cell : edits.cells) changed[cell.path[0].get<std::string>()] = cell.value;
            if (changed.empty()) return po_edit_record(header, season, year);
            const Record stored = data::patch_purchase_order_in_source(ctx, id, header, changed);
            return po_edit_record(stored.value("header", header), season, year);
        };
        if (!change.edits.cells.empty()) {
            // The audit row goes to the source on the save's worker too.
            change.after = [audit = context_.audit, header](const data::DataContext&, const Record& stored) {
                audit(header, stored.at("status").get<std::string>(), stored.at("is_active").get<bool>());
            };
        }
        return change;
    }

    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override {
        // The stored values become what the dialog edits against. After a
        // reload (or the read while the dialog opened) the user's own edits
        // stay, those of a field in conflict too, so that the next Save stores
        // them knowingly; the fields he left alone show the stored values.
        const Record typed = values();
        const Record before = shown_;
        show_values(stored);
        shown_ = values();
        if (!conflicts) return;
        Record kept = shown_;
        for (const auto& [key, value] : typed.items())
            if (value != before.value(key, Json())) kept[key] = value;
        show_values(kept);
    }

    Record values() const {
        return Record{{"status", normalize_workflow_status(Json(status_->currentText().toStdString()), "draft")},
                      {"is_active", active_->isChecked()},
                      {"po_number", trim(number_->text().toStdString())},
                      {"season", trim(season_->text().toStdString())},
                      {"season_year", trim(year_->text().toStdString())}};
    }

private:
    void show_values(const Record& record) {
        status_->setCurrentText(qs(normalize_workflow_status(record.value("status", Json()), "draft")));
        active_->setChecked(parse_active_flag(record.value("is_active", Json()), true));
        number_->setText(qs(record_trimmed(record, "po_number")));
        season_->setText(qs(record_trimmed(record, "season")));
        year_->setText(qs(record_trimmed(record, "season_year")));
    }

    Context context_;
    Record shown_ = Record::object();
    QPointer<QComboBox> status_;
    QPointer<QCheckBox> active_;
    QPointer<QLineEdit> number_;
    QPointer<QLineEdit> season_;
    QPointer<QLineEdit> year_;
};

// The record a conflict's answer holds, as the tab shows it: the stored order
// (its header) or the stored style (its season) over what the tab was built from.
Record po_edit_current(const Record& base, const Json& stored) {
    if (!stored.is_object()) return Record::object();
    if (stored.contains("header") && stored["header"].is_object())
        return po_edit_record(stored["header"], record_trimmed(base, "season"), record_trimmed(base, "season_year"));
    if (stored.contains("overview_data") && stored["overview_data"].is_object())
        return po_edit_record_of_style(base.value("header", Record::object()), stored);
    return Record::object();
}

}  // namespace po_edit_detail
}  // namespace

void PoEdit::edit_selected_po_item() {
    using po_edit_detail::po_edit_record;
    const QString title = app_.t("po_edit_item_title");
    if (const Record* row = module_.page_ ? module_.page_->selected_row() : nullptr) module_.list_.select_row(*row);
    const std::optional<std::int64_t> order_id = module_.list_.selected_order_id();
    if (!order_id || *order_id <= 0) {
        QMessageBox::warning(app_.main_window(), title, app_.t("po_edit_need_item"));
        return;
    }
    const std::int64_t id = *order_id;
    // The row the dialog reads its season from: the first shown row of the
    // order, of the selected style when one is known.
    const std::string selected_style = normalize_style_identifier(Json(module_.list_.selected_order_style()));
    auto order_row = [this, id](const std::string& style) {
        for (std::size_t at = 0; module_.page_ && at < module_.page_->shown_count(); ++at) {
            const Record& row = module_.page_->shown_row(at);
            if (orders::po_base_order_id(row) != id) continue;
            if (!style.empty() && normalize_style_identifier(row.value("style", Json())) != style) continue;
            return row;
        }
        return Record(Record::object());
    };
    auto record_of = [](const Record& header, const Record& row) {
        const auto [season, year] = data::split_season_display(Json(record_trimmed(row, "season")), Json(""));
        return po_edit_record(header, season, year);
    };
    // Shown while the order is read: the list row's own values.
    const Record first_row = order_row(selected_style);

    QDialog dialog(app_.main_window());
    dialog.setObjectName(QStringLiteral("po_edit_dialog"));
    dialog.setWindowTitle(title);
    auto* box = new QVBoxLayout(&dialog);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(8);
    // The tabs outlive the dialog's call: a save that lands after it closed
    // still shows the stored order in the list.
    auto tabs = std::make_shared<DetailTabSet>();
    auto* tab = static_cast<po_edit_detail::PoEditFieldsTab*>(&tabs->add(
        std::make_unique<po_edit_detail::PoEditFieldsTab>(po_edit_detail::PoEditFieldsTab::Context{
            id, selected_style,
            [history = &module_.history(), id](const Record& header, const std::string& status, bool active) {
                record_edit_audit(*history, id, header, status, active);
            },
            module_.allowed("action.purchase_order.approve"),
            domain::deny_permission_action(app_.texts(), "action.purchase_order.approve").message})));
    auto* frame = new QWidget(&dialog);
    tabs->build(tab->key(), frame, record_of(first_row, first_row));
    box->addWidget(frame);
    // Where the read of the order shows that it runs, or why it failed.
    auto* state = new QLabel(QStringLiteral("Loading the order..."), &dialog);
    state->setObjectName(QStringLiteral("po_edit_state"));
    state->setWordWrap(true);
    box->addWidget(state);
    box->addSpacing(12);
    box->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* close = new QPushButton(app_.t("close"), &dialog);
    close->setObjectName(QStringLiteral("close"));
    auto* save = new QPushButton(app_.t("collection_list_save"), &dialog);
    save->setObjectName(QStringLiteral("save"));
    // Enter saves: Save is the dialog's default, Close never takes it.
    close->setAutoDefault(false);
    save->setAutoDefault(true);
    save->setDefault(true);
    // Nothing to save until the order has been read.
    save->setEnabled(false);
    buttons->addWidget(close);
    buttons->addWidget(save);
    box->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);

    QPointer<QDialog> alive(&dialog);
    // The style the season belongs to, once the order was read.
    auto style = std::make_shared<std::string>(selected_style);
    QObject::connect(save, &QPushButton::clicked, &dialog, [this, tabs, tab, alive, style, id] {
        const Record base = *tabs->base(tab->key());
        DetailChangeSet change = tab->change_set(base);
        if (!change.refusal.empty()) return app_.set_status(qs(change.refusal));
        const bool season_step = static_cast<bool>(change.before);
        run_detail_save(
            app_, this, std::move(change), {}, {},
            [this, tabs, tab, alive, style, id, base, season_step](const DetailSaveOutcome& outcome) {
                if (!outcome.follow_up_error.empty()) app_.set_status(qs(outcome.follow_up_error));
                // The style's new season shows in every list of the tech packs, and here through their note.
                if (std::optional<Record> stored = tab->take_stored_style(); stored && stored->is_object()) {
                    (*stored)["style_code"] = normalize_style_identifier(stored->value("style_code", Json(*style)));
                    app_.records<data::techpack::TechPackStore>().upsert({std::move(*stored)});
                }
                if (!outcome.stored) {
                    app_.set_status(qs(outcome.error));
                    // The style's season is stored before the order: show it.
                    if (season_step) module_.reload_orders_silently();
                    if (!alive || outcome.conflicts.empty()) return;
                    show_detail_save_conflicts(alive, *tab, outcome, po_edit_detail::po_edit_current(base, outcome.current),
                                               [tabs, tab](const Record& shown) { tabs->set_base(tab->key(), shown); });
                    return;
                }
                const Record& saved = outcome.saved;
                module_.show_saved_edit(id, saved.at("status").get<std::string>(), saved.at("is_active").get<bool>(),
                                        *style, data::build_season_display(saved.at("season"), saved.at("season_year")));
                if (alive)
                    alive->accept();
                else
                    finish_po_edit(id);  // closed while saving: the order is stored all the same
            },
            alive);
    });

    // The read: fields the user changed meanwhile stay as typed; a failed read
    // shows why and keeps the dialog; an order that is gone closes it.
    module_.read_order_detail(id, [this, alive, tabs, tab, state, save, style, order_row, record_of](
                                      std::optional<Record> detail, std::string error) {
        if (!error.empty()) {
            if (!alive) return;
            state->setText(QStringLiteral("Could not read the order: ") + qs(error));
            state->setStyleSheet(QStringLiteral("color: #b42318;"));
            return;
        }
        if (!detail) {
            module_.refresh_orders(false);
            module_.clear_order_details();
            if (alive) alive->reject();
            return;
        }
        if (!alive) return;
        const Record header = (*detail)["header"].is_object() ? (*detail)["header"] : Record::object();
        if (style->empty()) {
            for (const Json& line : (*detail)["items"].is_array() ? (*detail)["items"] : Json::array()) {
                std::string code = normalize_style_identifier(line.value("mfg_style", Json()));
                if (code.empty()) code = normalize_style_identifier(line.value("style_code", Json()));
                if (!code.empty()) {
                    *style = code;
                    break;
                }
            }
            tab->set_style(*style);
        }
        auto show_read = [alive, tabs, tab, state, save](const Record& read) {
            if (!alive) return;
            static const std::vector<EditConflict> none;
            tab->show_stored(read, &none);
            tabs->set_base(tab->key(), read);
            state->clear();
            state->hide();
            save->setEnabled(true);
        };
        // Without the style's record (none stored, or the tech packs could not
        // be read), the season is the one the list shows.
        Record listed = record_of(header, order_row(*style));
        if (style->empty()) return show_read(listed);
        app_.records<data::techpack::TechPackStore>().read(
            [show_read, header, listed, code = *style](const data::Snapshot& rows) {
                const Record* stored = data::techpack::TechPackStore::find_style(rows, code);
                show_read(stored ? po_edit_detail::po_edit_record_of_style(header, *stored) : listed);
            });
    });
    app_.center_dialog(&dialog, 460, 260);
    // Only a save accepts the dialog: the list and the open detail reload once it closed.
    if (dialog.exec() == QDialog::Accepted) finish_po_edit(id);
}

void PoEdit::finish_po_edit(std::int64_t order_id) {
    module_.reload_orders_silently([this, order_id] {
        if (module_.detail_window()) module_.load_order(order_id, false);
        app_.set_status(app_.t("po_edit_saved"));
    });
    app_.set_status(app_.t("po_edit_saved"));
}

void PoEdit::record_edit_audit(data::EntityHistory& history, std::int64_t order_id, const Record& header,
                               const std::string& status, bool active) {
    std::string label = record_trimmed(header, "po_number");
    if (label.empty()) label = std::to_string(order_id);
    history.record_entity_history("purchase_order", std::to_string(order_id), label, "update",
                                  Record{{"header", header}},
                                  Record{{"header", {{"status", status}, {"is_active", active}}}},
                                  "Updated PO " + record_trimmed(header, "po_number"));
}

}  // namespace moravel::gui
