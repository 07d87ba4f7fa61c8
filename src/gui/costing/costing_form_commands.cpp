// The costing page's Edit (and double click) and Copy: the costing form
// editor for the selected row, and a copy of the ticked row's form as the
// style's next free option.
#include "core/style_code.h"
#include "core/text.h"
#include "domain/costing/form_context.h"
#include "data/costing/form_context.h"
#include "domain/costing/form_editor.h"
#include "domain/costing/style_rows.h"
#include "data/bom/item_store.h"
#include "data/costing/form_save.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/common/collections.h"
#include "gui/costing/costing_form_window.h"
#include "gui/costing/costing_module.h"
#include "gui/shell/main_window.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"

namespace moravel::gui {

namespace costing = domain::costing;
using costing::Records;

namespace {

struct CopyDone {
    data::costing::CostingFormCopyResult copy;
    std::string error;
    // The style's rows after the copy, as the store's records.
    std::set<std::string> styles;
    std::vector<Record> records;
};

// What the form context reads besides the form store, taken on the interface
// thread as shared records (the tech-pack store's rows); the worker picks the style's entries.
struct FormContextInputs {
    std::string style;
    std::vector<costing::StyleRowPtr> items;
    data::Snapshot library;
    const Record* tech_pack_record = nullptr;  // the style's, held by `library`

    FormContextInputs(data::Snapshot tech_packs, const std::vector<costing::StyleRowPtr>& all_items, std::string style_code)
        : style(std::move(style_code)), items(all_items), library(std::move(tech_packs)) {
        tech_pack_record = data::techpack::TechPackStore::find_style(library, style);
    }

    // On the worker: the context of the form, read from the store when the cache is cold.
    Record build(const data::DataContext& ctx, costing::CostingFormCache& cache, const Record& item, const Json& variant,
                 const std::string& option) const {
        Records style_items, tech_pack_rows, style_library;
        for (const auto& row : items)
            if (row && normalize_style_identifier(row->value("style_code", Json())) == style) style_items.push_back(row->record());
        for (const auto& record : library->rows)
            if (record && normalize_style_identifier(record->value("style_code", Json())) == style)
                style_library.push_back(*record);
        if (tech_pack_record) {
            Record fields = *tech_pack_record;
            fields["style_code"] = style;
            if (std::string season = data::tech_pack_record_season_display(fields); !season.empty()) fields["season"] = season;
            tech_pack_rows.push_back(std::move(fields));
        }
        costing::CostingFormContextSources sources{&style_items, &tech_pack_rows, &style_library};
        return data::costing::build_costing_form_record_context(ctx, cache, sources, item, variant, Json(option));
    }
};

struct FormOpened {
    CostingFormWindow::Setup setup;  // the record and its line rows
    std::string error;
};

}  // namespace

std::optional<std::pair<Record, Json>> CostingModule::get_selected_costing_item_and_variant() const {
    const costing::CostingListRow* row = selected_list_row();
    if (!row) return std::nullopt;
    Record item = row->record();
    const Json& variants = item.value("variants", Json());
    const std::size_t current = costing_selected_variant_index();
    Json variant = variants.is_array() && !variants.empty() ? variants[current < variants.size() ? current : 0] : Json();
    return std::pair{std::move(item), std::move(variant)};
}

// The form is read on the runner (a cold cache reads the store); the window
// opens when it has landed.
void CostingModule::edit_selected_costing_row(const std::string& option) {
    if (!allowed("action.costing.edit_row") || opening_form_) return;
    auto selected = get_selected_costing_item_and_variant();
    if (!selected) {
        message(app_.t("costing_edit_title"), app_.t("costing_empty"), true);
        return;
    }
    auto [item, variant] = std::move(*selected);
    std::string wanted = trim(option);
    if (wanted.empty()) wanted = trim(json_text(item.value("option", Json())));
    opening_form_ = true;
    // The tech-pack records come from the session's store, asked for its load once when no page loaded it.
    QPointer<CostingModule> self(this);
    app_.records<data::techpack::TechPackStore>().read([this, self, item, variant, wanted](const data::Snapshot& library) {
        if (!self) return;
        auto inputs = std::make_shared<const FormContextInputs>(library, items_,
                                                                costing::costing_form_context_style_code(item, variant));
        app_.runner().run(
            this,
            [ctx = app_.data().snapshot(), forms = forms_, inputs, item, variant, wanted] {
                FormOpened opened;
                try {
                    opened.setup.record = inputs->build(*ctx, *forms, item, variant, wanted);
                    CostingFormWindow::prepare_rows(opened.setup);
                } catch (const std::exception& error) {
                    opened.error = error.what();
                }
                return opened;
            },
            [this, item, variant](FormOpened opened) {
                opening_form_ = false;
                if (!opened.error.empty()) {
                    message(app_.t("costing_edit_title"), qs(opened.error), true);
                    return;
                }
                open_form_window(item, variant, std::move(opened.setup.record), std::move(*opened.setup.material_rows),
                                 std::move(*opened.setup.actual_rows));
            });
    });
}

void CostingModule::open_form_window(const Record& item, const Json& variant, Record record,
                                     std::vector<Record> material_rows, std::vector<Record> actual_rows) {
    CostingFormWindow::Setup setup;
    setup.item = item;
    setup.variant = variant;
    setup.record = std::move(record);
    setup.material_rows = std::move(material_rows);
    setup.actual_rows = std::move(actual_rows);
    setup.forms = forms_;
    setup.steps = data::costing::costing_form_sync_steps();
    if (const auto* picking = app_.module<BomItemPicking>()) setup.bom_sections = picking->bom_item_sections();
    setup.pick_bom_item = [this](const std::string& style_code, QWidget* anchor, const std::string& version_type)
        -> std::optional<Record> {
        if (pick_bom_item) return pick_bom_item(style_code, anchor, version_type);
        if (auto* picking = app_.module<BomItemPicking>()) return picking->pick_consumption_bom_item(style_code, anchor, version_type);
        return std::nullopt;
    };
    QPointer<CostingModule> module(this);
    const std::string style = costing::costing_form_context_style_code(item, variant);
    setup.saved = [module, style](const data::costing::CostingFormSaveResult& result) {
        // The stored form goes to the store, so every view of it shows it at
        // once; the worksheet rows it changed come with the reload, which
        // leaves the save's status line in place.
        if (!module) return;
        module->show_style_forms(style);
        // So do the BOM items the save created or changed, on the BOM page.
        if (auto& items = module->app_.records<data::bom::BomItemStore>(); items.loaded())
            items.take_stored(result.changed_bom_items);
        // And the tech packs whose consumption versions followed the form: the
        // style's tech-pack window opens on them.
        if (auto& tech_packs = module->app_.records<data::techpack::TechPackStore>(); tech_packs.loaded())
            tech_packs.take_stored(result.changed_tech_packs);
        LoadRequest request;
        request.force = true;
        request.silent = true;
        module->app_.load_module_data("costing", request, {});
    };
    setup.reopen = [module](const std::string& next) {
        if (module) module->edit_selected_costing_row(next);
    };
    auto* window = new CostingFormWindow(app_, app_.main_window(), std::move(setup));
    form_windows_.push_back(window);
    window->show();
    window->raise();
    window->activateWindow();
}

// The style's forms are read and the copy stored on the runner.
void CostingModule::copy_selected_costing_option() {
    if (!allowed("action.costing.edit_row") || copying_) return;
    const QString title = app_.t("costing_copy_title");
    const std::vector<std::string> ticked = page_ ? page_->ticked_ids() : std::vector<std::string>{};
    if (ticked.size() != 1) {
        message(title, app_.t("costing_copy_tick_one"), true);
        return;
    }
    const Record* fields = page_->row(ticked.front());
    const costing::CostingListRow* row = fields ? &row_of(*fields) : nullptr;
    const std::string style = row ? normalize_style_identifier(row->style->value("style_code", Json())) : std::string();
    if (style.empty()) {
        message(title, app_.t("costing_empty"), true);
        return;
    }
    Record item = row->record();
    // A style without stored forms is copied from the ticked row's first variant, whatever row is selected.
    const Json& variants = item.value("variants", Json());
    Json variant = variants.is_array() && !variants.empty() ? variants[0] : Json();
    copying_ = true;
    // The tech-pack records come from the session's store, asked for its load once when no page loaded it.
    QPointer<CostingModule> self(this);
    app_.records<data::techpack::TechPackStore>().read([this, self, item, variant, option = row->option, style,
                                                        title](const data::Snapshot& library) {
        if (!self) return;
        auto inputs = std::make_shared<const FormContextInputs>(library, items_, style);
        app_.runner().run(
            this,
            [ctx = app_.data().snapshot(), forms = forms_, inputs, item, variant, option, style, items = items_] {
                CopyDone done;
                try {
                    Records stored = data::costing::get_costing_form_records_for_style(*ctx, *forms, style);
                    if (!costing::next_costing_form_option(stored)) return done;  // no option is free
                    Record source;
                    for (const auto& form : stored)
                        if (costing::costing_form_option_key(form) == option) source = form;
                    if (source.empty() && !stored.empty()) source = stored.back();
                    if (source.empty()) source = inputs->build(*ctx, *forms, item, variant, option);
                    source["style_code"] = style;
                    done.copy = data::costing::copy_costing_form_to_next_option(*ctx, *forms, source,
                                                                                costing::_costing_form_now_text());
                    if (!done.copy.option.empty()) {
                        std::vector<costing::StyleRowPtr> mine;
                        for (const auto& entry : items)
                            if (entry && normalize_style_identifier(entry->value("style_code", Json())) == style) {
                                mine.push_back(entry);
                                done.styles.insert(costing::costing_group_key_text(entry->value("group_key", Json())));
                            }
                        done.records = data::costing::costing_style_records(
                            costing::expand_costing_items_by_option(mine, forms->snapshot().get()));
                    }
                } catch (const std::exception& error) {
                    done.error = error.what();
                }
                return done;
            },
            [this, style, title, generation = rows_generation_](CopyDone done) {
                copying_ = false;
                if (!done.error.empty()) {
                    // Nothing was stored: the ticks and the list stay.
                    message(title, qs(done.error), true);
                    app_.set_status(qs(done.error));
                    return;
                }
                if (done.copy.option.empty()) {
                    message(title, app_.t("costing_copy_max_options"), true);
                    return;
                }
                page_->clear_ticks();
                if (generation == rows_generation_) {
                    store_style_rows(done.styles, std::move(done.records));  // every view shows the copy
                } else {
                    start_refresh(true, false, {});
                }
                app_.set_status(app_.t("costing_copy_done", {{"style", style}, {"option", done.copy.option}}));
            },
            BackgroundRunner::AtClose::Finish);
    });
}

std::vector<CostingFormWindow*> CostingModule::form_windows() {
    std::vector<CostingFormWindow*> open;
    std::vector<QPointer<CostingFormWindow>> kept;
    for (const auto& window : form_windows_)
        if (window) {
            open.push_back(window.data());
            kept.push_back(window);
        }
    form_windows_ = std::move(kept);
    return open;
}

}  // namespace moravel::gui
