/*
 * Builds a small list page and counts how often the shell calls into it. build_page creates the
 * widgets and has to run before translate, list_state or add_filter_row, which use them.
 * list_state passes those widgets, the values and the extra rows to the shell through one
 * descriptor, and the callbacks in it lead back to the module's counters. Callbacks capture the
 * module and the app is held by reference, so both must outlive whatever may still call them.
 */
#pragma once
// A list module of the tests that uses every hook of the shell: a page with a
// filter field chooser, a search entry, extra filter rows and sort choosers,
// a list-state descriptor and a loader that runs in place.
#include "gui/shell/list_state.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/widget_host.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace moravel::test {

// Serves the filter chooser, the sort key chooser and the extra filter rows. Each pair is an
// internal key and the key of its translated text, so "created_at" is shown as the text of
// "create_time_column". The static object keeps the returned reference valid between calls.
inline const ListOptions& test_filter_options() {
    static const ListOptions options = {
        {"__all__", "samples_filter_all_option"},
        {"created_at", "create_time_column"},
        {"request_number", "samples_request_column"},
    };
    return options;
}

class TestListModule : public gui::ShellModule {
public:
    TestListModule(MoravelApp& app, std::string key) : app_(app), key_(std::move(key)) {
        // Captures this, so a copied module would still translate through the original.
        host_.translate = [this](std::string_view text_key) { return app_.t(text_key); };
    }

    std::string_view key() const override { return key_; }

    void build_page(QWidget* content) override {
        auto* grid = new QGridLayout(content);
        grid_ = grid;
        // The widgets are children of content and are deleted with it; the module only watches
        // them.
        field_label = new QLabel(content);
        auto label = [this](const ListOption& option) { return app_.t(option.text_key).toStdString(); };
        filter_chooser = new gui::OptionChooser(content, test_filter_options(), label);
        // The current value is set before the signal is connected, so this first selection is not
        // written back through the handler.
        filter_chooser->set_internal_key(list_values.filter_field);
        // The chooser is also the context object, so the connection ends together with it.
        QObject::connect(filter_chooser, &gui::OptionChooser::internal_key_changed, filter_chooser,
                         [this](const QString& key) { list_values.filter_field = key.toStdString(); });
        search_entry = new QLineEdit(content);
        from_entry = new QLineEdit(content);
        to_entry = new QLineEdit(content);
        sort_key_chooser = new gui::OptionChooser(content, test_filter_options(), label);
        sort_order_chooser = new gui::OptionChooser(content, SORT_ORDER_OPTIONS(), label);
        grid->addWidget(field_label, 0, 0);
        grid->addWidget(filter_chooser, 0, 1);
        grid->addWidget(search_entry, 0, 2);
        grid->addWidget(from_entry, 0, 3);
        grid->addWidget(to_entry, 0, 4);
        grid->addWidget(sort_key_chooser, 0, 5);
        grid->addWidget(sort_order_chooser, 0, 6);
        ++built;
    }

    void translate() override {
        ++translated;
        field_label->setText(app_.t("samples_filter_field_label"));
        filter_chooser->retranslate();
        sort_key_chooser->retranslate();
        sort_order_chooser->retranslate();
        // The extra rows are not members of their own and would keep the old language if they were
        // left out here.
        gui::refresh_filter_row_translations(host_, filter_rows, test_filter_options(), field_text());
    }

    gui::ListStateDescriptor* list_state() override {
        // The descriptor is filled anew on each call, but its address stays the same. The widgets
        // are taken as they are now, so a page built again needs another call.
        descriptor_.bind(list_values, {filter_chooser, search_entry, from_entry, to_entry, sort_key_chooser,
                                       sort_order_chooser});
        // A pointer to the live list: rows added later show up without binding again.
        descriptor_.filter_rows = &filter_rows;
        descriptor_.add_filter_row = [this] { return add_filter_row(); };
        // This callback and the next only count; no rows are filtered.
        descriptor_.update_filter_input_state = [this] { ++input_state_updates; };
        descriptor_.apply_filter = [this] { ++filters_applied; };
        descriptor_.host = &host_;
        descriptor_.filter_options = test_filter_options();
        descriptor_.translate_filter = field_text();
        descriptor_.date_fields = {"created_at"};
        descriptor_.range_fields = {"request_number"};
        return &descriptor_;
    }

    // Its data loads in place on the user-interface thread and is never cached.
    std::optional<gui::LoaderTraits> loader() const override {
        gui::LoaderTraits traits;
        traits.thread = gui::LoadThread::UiThread;
        traits.unforced_read = gui::UnforcedRead::Nothing;
        // Cleared rather than set to a number, so the traits carry no timeout at all.
        traits.timeout_ms.reset();
        return traits;
    }
    // The record is ignored: tests look only at whether and how often data arrived.
    void apply_module_data(const Record&) override {
        ++load_requests;
        loaded = true;
    }
    // A fixed selection, which a test can compare with restored_selection after the shell has
    // carried it through a save and a restore.
    Json capture_selection() const override { return Json::array({"REQ-1"}); }
    void restore_selection(const Json& selection) override { restored_selection = selection; }
    std::optional<QString> status_line() const override { return QStringLiteral("rows: 0"); }

    gui::FilterRowPtr add_filter_row() {
        // The number passed is the count of existing rows plus one: 1 for the first extra row, 2
        // for the second. Row 0 of the grid holds the page's own widgets. Both callbacks are
        // empty, so row events have no effect on the module.
        auto row = gui::create_extra_filter_row(
            host_, key_, grid_, test_filter_options(), {"created_at"}, {"request_number"},
            static_cast<int>(filter_rows.size()) + 1, [](const gui::FilterRowPtr&) {}, [] {}, field_text());
        filter_rows.push_back(row);
        return row;
    }

    // The text is looked up when the returned function is called, not when it is made, so it
    // follows a change of language.
    gui::FieldLabel field_text() {
        return [this](std::string_view key) {
            return QString::fromStdString(translate_option(test_filter_options(), key, [this](const ListOption& o) {
                return app_.t(o.text_key).toStdString();
            }));
        };
    }

    gui::ListStateValues list_values{"__all__", "__all__", "", "", "", "created_at", "desc"};
    std::vector<gui::FilterRowPtr> filter_rows;
    // QPointer turns null when Qt deletes the widget with its page, so a test can tell a closed
    // page from an open one.
    QPointer<QLabel> field_label;
    QPointer<gui::OptionChooser> filter_chooser;
    QPointer<QLineEdit> search_entry, from_entry, to_entry;
    QPointer<gui::OptionChooser> sort_key_chooser, sort_order_chooser;

    int built = 0, translated = 0, load_requests = 0, input_state_updates = 0, filters_applied = 0;
    bool loaded = false;
    Json restored_selection;

private:
    MoravelApp& app_;
    std::string key_;
    gui::WidgetHost host_;
    gui::ListStateDescriptor descriptor_;
    // Null until build_page has run; the layout belongs to the content widget.
    QGridLayout* grid_ = nullptr;
};

}  // namespace moravel::test
