/*
 * Runs the Tools page: a home view, the report builder and the download view, of which show_view
 * makes one visible and remembers it in the main window's state. The builder's scope and chosen
 * fields live in state_; the lists, texts and buttons are redrawn from it after a change.
 * Templates are read on the runner, and until loaded_ is set the field edits, saves and export
 * return at once. Edits change state_ in memory, and store_templates writes it. The target summary
 * is counted while the builder is visible and otherwise marked stale until its next Show event.
 */
#include "gui/tools/tool_module.h"

#include "core/shared_tables.h"
#include "data/report_templates.h"
#include "data/setting_source.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/tools/download_tool.h"
#include "gui/tools/theme_dialog.h"
#include "gui/widgets/qt_text.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace {

// Checked by the builder's commands themselves as well as by the button states, so calling a
// command directly does not get around the right.
constexpr const char* REPORT_BUILDER_RIGHT = "action.tool.report_builder";
constexpr const char* DOWNLOAD_RIGHT = "action.tool.download_tech_pack";
// The names a stored view may have. show_view and the end of build_page compare against the same
// texts, so a new view has to be added in all three places.
const std::vector<std::string> TOOL_VIEWS = {"home", "report_builder", "download_tech_pack"};

// What a read of the stored templates gives back to the page.
struct TemplatesRead {
    domain::ReportTemplates templates;
    // Empty means `templates` holds the result of the read.
    std::string error;
};

// What a store write gives back.
struct StoreWrite {
    std::string error;
};

// A line counts only if it is both current and selected, because Qt keeps the two apart. Without
// such a line, or without a list, the answer is nullopt.
std::optional<std::size_t> current_line(const QListView* list) {
    if (!list || !list->selectionModel()) return std::nullopt;
    const QModelIndex current = list->selectionModel()->currentIndex();
    if (!current.isValid() || !list->selectionModel()->isSelected(current)) return std::nullopt;
    return static_cast<std::size_t>(current.row());
}

// Muted text on the card itself, without the content background of the named style.
void set_muted(QLabel* label) {
    set_named_style(label, QStringLiteral("Muted"));
    label->setStyleSheet(QStringLiteral("background-color: transparent;"));
}

QLabel* caption_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    set_named_style(label, QStringLiteral("FieldLabel"));
    return label;
}

// A list of plain labels over its own model: refilled whole, cheaply.
QListView* field_list(QWidget* parent, const char* name, QStringListModel*& model) {
    auto* list = new QListView(parent);
    list->setObjectName(QLatin1String(name));
    // The list owns the model; the caller's pointer, set through the reference, is valid as long
    // as the list lives.
    model = new QStringListModel(list);
    list->setModel(model);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row for all of them, which holds because the rows are single-line
    // labels.
    list->setUniformItemSizes(true);
    // Eighteen lines where there is room; a laptop's screen may show fewer.
    list->setMinimumHeight(list->fontMetrics().lineSpacing() * 8);
    return list;
}

// A toolbar with "Back to Tool Home" over a view's title.
QWidget* back_toolbar(QWidget* parent, const char* name) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    auto* back = new QPushButton(bar);
    back->setObjectName(QLatin1String(name));
    row->addWidget(back);
    row->addStretch(1);
    return bar;
}

// A tool view's column: the Back bar, then its title and muted subtitle, named
// after the view (`name` + "Title", `name` + "Subtitle").
struct ToolViewHead {
    QVBoxLayout* layout;
    QPushButton* back;
    QLabel* title;
    QLabel* subtitle;
};

// Builds the head without texts; translate() fills them in later. The returned layout is where the
// caller adds the rest of the view.
ToolViewHead tool_view_head(QWidget* view, const char* back_name, const QString& name) {
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QWidget* bar = back_toolbar(view, back_name);
    layout->addWidget(bar);
    layout->addSpacing(6);
    auto* title = new QLabel(view);
    title->setObjectName(name + QStringLiteral("Title"));
    set_named_style(title, QStringLiteral("Section"));
    auto* subtitle = new QLabel(view);
    subtitle->setObjectName(name + QStringLiteral("Subtitle"));
    subtitle->setWordWrap(true);
    subtitle->setMaximumWidth(980);
    set_muted(subtitle);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    // Finds the button by the object name back_toolbar has just given it, so both calls must use
    // the same `back_name`.
    return {layout, bar->findChild<QPushButton*>(back_name), title, subtitle};
}

}  // namespace

ToolModule::ToolModule(MoravelApp& app) : app_(app) {
    // The main window is asked for when a file is chosen, not when the module is constructed.
    choose_save_file = [this](const QString& title, const QString& proposed) {
        return default_report_file_chooser(app_.main_window())(title, proposed);
    };
}

ToolModule::~ToolModule() = default;

ModuleDescriptor ToolModule::descriptor() const {
    ModuleDescriptor described;
    described.page = {"Card", 20, false};
    described.build_place = 1;
    // Pairs a key of the stored window state with the function that turns a stored value into a
    // usable one.
    described.ui_state_keys = {
        {"tool_view",
         [](const Json& stored) {
             // A value that is not a string, or not in TOOL_VIEWS, ends as "home": the number 7
             // and the text "reports" both do, while "report_builder" is kept.
             const std::string value = stored.is_string() ? stored.get<std::string>() : std::string();
             const bool known = std::find(TOOL_VIEWS.begin(), TOOL_VIEWS.end(), value) != TOOL_VIEWS.end();
             return Json(known ? value : std::string("home"));
         }},
        {"report_scope", [](const Json& stored) {
             // Anything but a string goes to the normaliser as an empty text.
             return Json(domain::normalize_report_scope(stored.is_string() ? stored.get<std::string>() : ""));
         }}};
    return described;
}

bool ToolModule::allowed(std::string_view action_key) const {
    // The admin role passes without a look at the permissions.
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action_key);
}

QPushButton* ToolModule::button(const std::string& text_key) const {
    // The first live button with the key wins. That matters for "tool_back_home", which two
    // buttons share: the builder's is registered first and is the one found.
    for (const auto& [push, key] : buttons_)
        if (key == text_key && push) return push;
    return nullptr;
}

void ToolModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Makes a button without text and files it under its text key. translate() labels it from
    // there, and button() finds it by the same key.
    auto add_button = [this](QWidget* parent, const std::string& text_key) {
        auto* push = new QPushButton(parent);
        push->setObjectName(qs(text_key));
        buttons_.emplace_back(push, text_key);
        return push;
    };

    // ---- tool home
    home_ = new QWidget(content);
    home_->setObjectName("toolHome");
    auto* home = new QVBoxLayout(home_);
    home->setContentsMargins(0, 0, 0, 0);
    home->setSpacing(4);
    home_title_ = new QLabel(home_);
    home_title_->setObjectName("toolHomeTitle");
    set_named_style(home_title_, QStringLiteral("Section"));
    home_hint_ = new QLabel(home_);
    home_hint_->setObjectName("toolHomeHint");
    home_hint_->setWordWrap(true);
    home_hint_->setMaximumWidth(900);
    set_muted(home_hint_);
    home->addWidget(home_title_);
    home->addWidget(home_hint_);
    home->addSpacing(18);
    auto* tools = new QHBoxLayout();
    tools->setSpacing(10);
    auto* open_builder = add_button(home_, "tool_report_builder_open");
    auto* open_download = add_button(home_, "tool_download_tech_pack_open");
    auto* open_theme = add_button(home_, "tool_adjust_theme_open");
    tools->addWidget(open_builder);
    tools->addWidget(open_download);
    tools->addWidget(open_theme);
    tools->addStretch(1);
    home->addLayout(tools);
    home->addStretch(1);
    connect(open_builder, &QPushButton::clicked, this, [this] { show_tool_report_builder(); });
    connect(open_download, &QPushButton::clicked, this, [this] { show_tool_download_tech_pack(); });
    connect(open_theme, &QPushButton::clicked, this, [this] { open_adjust_theme_dialog(); });
    layout->addWidget(home_, 1);

    // ---- report builder
    builder_ = new QWidget(content);
    builder_->setObjectName("reportBuilder");
    // Named like the view, so its labels become "reportBuilderTitle" and "reportBuilderSubtitle".
    const ToolViewHead builder_head = tool_view_head(builder_, "tool_back_home", QStringLiteral("reportBuilder"));
    QVBoxLayout* builder = builder_head.layout;
    // Not made by add_button, so it has to be registered by hand to be translated and found.
    buttons_.emplace_back(builder_head.back, "tool_back_home");
    builder_title_ = builder_head.title;
    builder_subtitle_ = builder_head.subtitle;
    builder->addSpacing(8);

    auto* columns = new QGridLayout();
    columns->setHorizontalSpacing(12);
    columns->setVerticalSpacing(4);
    saved_caption_ = caption_label(builder_, "savedTemplatesCaption");
    available_caption_ = caption_label(builder_, "availableFieldsCaption");
    selected_caption_ = caption_label(builder_, "selectedFieldsCaption");
    saved_list_ = field_list(builder_, "savedTemplates", saved_model_);
    // Wide enough for 22 digits of the list's font plus 8 pixels, so the width follows the font.
    saved_list_->setFixedWidth(saved_list_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 22 + 8);
    available_list_ = field_list(builder_, "availableFields", available_model_);
    selected_list_ = field_list(builder_, "selectedFields", selected_model_);
    auto* moves = new QVBoxLayout();
    moves->setSpacing(0);
    // The number is the gap above the button in pixels: "add_field" starts at the top with none,
    // and "move_up" stands 24 below the button before it, which sets the groups apart.
    const std::pair<const char*, int> move_buttons[] = {{"add_field", 0},  {"add_all_fields", 8}, {"remove_field", 16},
                                                        {"remove_all_fields", 8}, {"move_up", 24}, {"move_down", 8}};
    for (const auto& [text_key, above] : move_buttons) {
        if (above) moves->addSpacing(above);
        QPushButton* push = add_button(builder_, text_key);
        push->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        moves->addWidget(push);
    }
    moves->addStretch(1);
    columns->addWidget(saved_caption_, 0, 0);
    columns->addWidget(available_caption_, 0, 1);
    columns->addWidget(selected_caption_, 0, 3);
    columns->addWidget(saved_list_, 1, 0);
    columns->addWidget(available_list_, 1, 1);
    columns->addLayout(moves, 1, 2);
    columns->addWidget(selected_list_, 1, 3);
    // The two field lists share the spare width; the saved templates and the move buttons keep
    // theirs.
    columns->setColumnStretch(1, 1);
    columns->setColumnStretch(3, 1);
    columns->setRowStretch(1, 1);
    builder->addLayout(columns, 1);
    builder->addSpacing(12);

    auto* target = new QHBoxLayout();
    target->setSpacing(0);
    target_label_ = new QLabel(builder_);
    target_label_->setObjectName("reportTargetLabel");
    scope_label_ = new QLabel(builder_);
    scope_label_->setObjectName("reportScopeLabel");
    scope_box_ = new QComboBox(builder_);
    scope_box_->setObjectName("reportScope");
    scope_box_->setMinimumWidth(scope_box_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18 + 30);
    summary_ = new QLabel(builder_);
    summary_->setObjectName("reportTargetSummary");
    summary_->setWordWrap(true);
    set_muted(summary_);
    target->addWidget(target_label_);
    target->addSpacing(18);
    target->addWidget(scope_label_);
    target->addSpacing(6);
    target->addWidget(scope_box_);
    target->addSpacing(18);
    target->addWidget(summary_, 1);
    target->addSpacing(12);
    for (const char* text_key : {"reset_template", "save_template", "export_combine"}) {
        target->addWidget(add_button(builder_, text_key));
        target->addSpacing(6);
    }
    builder->addLayout(target);
    layout->addWidget(builder_, 1);
    // Brings the builder's Show event to eventFilter, where a stale summary is counted again.
    builder_->installEventFilter(this);

    // These lookups need the buttons to be registered already, so the connections come after the
    // whole builder is built.
    connect(button("tool_back_home"), &QPushButton::clicked, this, [this] { show_tool_home(); });
    connect(button("add_field"), &QPushButton::clicked, this, [this] { add_report_field(); });
    connect(button("add_all_fields"), &QPushButton::clicked, this, [this] { add_all_report_fields(); });
    connect(button("remove_field"), &QPushButton::clicked, this, [this] { remove_report_field(); });
    connect(button("remove_all_fields"), &QPushButton::clicked, this, [this] { remove_all_report_fields(); });
    connect(button("move_up"), &QPushButton::clicked, this, [this] { move_report_field_up(); });
    connect(button("move_down"), &QPushButton::clicked, this, [this] { move_report_field_down(); });
    connect(button("reset_template"), &QPushButton::clicked, this, [this] { reset_report_template(); });
    connect(button("save_template"), &QPushButton::clicked, this, [this] { save_report_template_action(); });
    connect(button("export_combine"), &QPushButton::clicked, this, [this] { export_combine(); });
    // `activated` is sent for the user's choice and not for setCurrentIndex, so show_scope_texts
    // can move the box without coming back here.
    connect(scope_box_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        // Box and list are filled in the order of REPORT_BUILDER_SCOPES, so a row number is an
        // index into that table.
        if (index < 0 || index >= static_cast<int>(std::size(domain::REPORT_BUILDER_SCOPES))) return;
        set_report_scope(std::string(domain::REPORT_BUILDER_SCOPES[index].scope));
    });
    connect(saved_list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        const int row = index.row();
        // An invalid index has row -1 and is dropped here.
        if (row < 0 || row >= static_cast<int>(std::size(domain::REPORT_BUILDER_SCOPES))) return;
        const std::string scope(domain::REPORT_BUILDER_SCOPES[row].scope);
        // Unlike `activated`, this signal also comes when code moves the current row.
        // set_report_scope changes state_ first and then refreshes this list, so the signal it
        // causes finds the same scope and stops here instead of starting another round.
        if (scope != state_.scope()) set_report_scope(scope);
    });

    // ---- the download tool's place
    download_ = new QWidget(content);
    download_->setObjectName("downloadTechPack");
    const ToolViewHead download_head = tool_view_head(download_, "download_back_home", QStringLiteral("downloadTechPack"));
    QVBoxLayout* download = download_head.layout;
    buttons_.emplace_back(download_head.back, "tool_back_home");
    // Connected through the pointer, because button("tool_back_home") would return the builder's
    // button.
    connect(download_head.back, &QPushButton::clicked, this, [this] { show_tool_home(); });
    download_title_ = download_head.title;
    download_subtitle_ = download_head.subtitle;
    // Adds the form and log below the head, in the same column.
    download_tool_ = new DownloadTool(app_, download_, download);
    layout->addWidget(download_, 1);

    // The scope and the view as they were at the last close.
    std::string stored_scope = "purchase_order";
    std::string stored_view = "home";
    if (MainWindow* window = app_.main_window()) {
        const Json scope = window->module_ui_state("report_scope");
        if (scope.is_string()) stored_scope = scope.get<std::string>();
        const Json view = window->module_ui_state("tool_view");
        if (view.is_string()) stored_view = view.get<std::string>();
    }
    // Starts from templates parsed out of a null value, with the stored scope. The stored
    // templates replace them when the read below answers.
    state_ = domain::ReportBuilderState(domain::parse_report_templates(Json()), stored_scope);
    home_->hide();
    builder_->hide();
    download_->hide();
    view_.clear();
    // Started before a view is shown: loading_ is then already set, and show_tool_report_builder
    // does not begin a second read.
    begin_loading_templates();
    // The right is checked here too, because show_tool_report_builder returns without showing
    // anything when it is missing, and all three views would stay hidden.
    if (stored_view == "report_builder" && allowed(REPORT_BUILDER_RIGHT))
        show_tool_report_builder();
    else if (stored_view == "download_tech_pack" && allowed(DOWNLOAD_RIGHT))
        show_tool_download_tech_pack();
    else
        show_tool_home();
}

// Needs a built page, since the labels are used without a check. It also sets the first texts, as
// the widgets are made without any.
void ToolModule::translate() {
    home_title_->setText(app_.t("tool_section"));
    home_hint_->setText(app_.t("tool_home_hint"));
    builder_title_->setText(app_.t("report_title"));
    saved_caption_->setText(app_.t("saved_templates"));
    available_caption_->setText(app_.t("available_fields"));
    selected_caption_->setText(app_.t("selected_fields"));
    target_label_->setText(app_.t("report_target") + QLatin1Char(':'));
    scope_label_->setText(app_.t("report_scope") + QLatin1Char(':'));
    download_title_->setText(app_.t("download_tech_pack_title"));
    download_subtitle_->setText(app_.t("download_tech_pack_subtitle"));
    download_tool_->translate();
    // Holds field names in the language used so far. It must be emptied before the lists are
    // refilled below, or they would show the old texts again.
    labels_.clear();
    for (const auto& [push, key] : buttons_)
        if (push) push->setText(app_.t(key));
    // Clearing loses the current entry; show_scope_texts puts it back from state_ once the box is
    // full.
    scope_box_->clear();
    for (const domain::ReportScopeTexts& scope : domain::REPORT_BUILDER_SCOPES)
        scope_box_->addItem(app_.t(scope.label_key));
    show_scope_texts();
    refresh_report_listboxes();
    refresh_saved_templates_listbox();
    summary_stale_ = true;
    update_report_target_summary();
    update_builder_buttons();
}

// ---- views

void ToolModule::show_view(const std::string& view) {
    // A name that matches none of the three would hide them all.
    view_ = view;
    home_->setVisible(view == "home");
    builder_->setVisible(view == "report_builder");
    download_->setVisible(view == "download_tech_pack");
    // Remembered under the key that build_page reads back to reopen the same view.
    if (MainWindow* window = app_.main_window()) window->set_module_ui_state("tool_view", Json(view));
}

void ToolModule::show_tool_home() { show_view("home"); }

void ToolModule::show_tool_report_builder() {
    // Without the right the view shown so far stays.
    if (!allowed(REPORT_BUILDER_RIGHT)) return;
    show_view("report_builder");
    // A read that failed is tried again when the builder is opened.
    if (!loaded_ && !loading_) begin_loading_templates();
    // Counted anew on each opening; if the page itself is not on screen yet, the flag makes the
    // Show event do it.
    summary_stale_ = true;
    update_report_target_summary();
}

void ToolModule::show_tool_download_tech_pack() {
    if (!allowed(DOWNLOAD_RIGHT)) return;
    show_view("download_tech_pack");
}

AdjustThemeDialog* ToolModule::theme_dialog() const { return theme_dialog_.data(); }

void ToolModule::open_adjust_theme_dialog() {
    // The pointer turns null when Qt deletes the dialog, so a non-null one is an open dialog and
    // is brought to the front instead of a second being made.
    if (theme_dialog_) {
        theme_dialog_->show();
        theme_dialog_->raise();
        theme_dialog_->activateWindow();
        return;
    }
    theme_dialog_ = new AdjustThemeDialog(app_, app_.main_window());
    // Closing deletes the dialog, and the next opening builds a new one whose rows start from the
    // theme then in use.
    theme_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    theme_dialog_->show();
    theme_dialog_->raise();
    theme_dialog_->activateWindow();
}

// ---- templates

void ToolModule::begin_loading_templates() {
    // Set before the job starts, so that other calls see a read under way and the summary does not
    // take the missing templates for a failed read.
    loading_ = true;
    update_builder_buttons();
    // The job holds a snapshot of the data context and not the module. Its result, or the error
    // text, comes back to the second function, which changes the page.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()] {
            TemplatesRead read;
            try {
                read.templates = data::load_report_templates_from_source(*ctx);
            } catch (const std::exception& failure) {
                read.error = failure.what();
            }
            return read;
        },
        [this](TemplatesRead read) {
            loading_ = false;
            if (!read.error.empty()) {
                // Nothing is saved over templates that could not be read.
                const QString text = app_.t("report_templates_read_failed", {{"error", read.error}});
                // This text stays in view, because update_report_target_summary returns early
                // while nothing is loaded or loading.
                if (summary_) summary_->setText(text);
                app_.set_status(text);
                update_builder_buttons();
                return;
            }
            // Edits made meanwhile are none: the builder waits for the read.
            state_.replace_templates(std::move(read.templates));
            // Must be set before the summary and the buttons are updated below, as both read it to
            // decide what is enabled.
            loaded_ = true;
            refresh_report_listboxes();
            refresh_saved_templates_listbox();
            summary_stale_ = true;
            update_report_target_summary();
            update_builder_buttons();
        });
}

// Switches the scope, redraws what depends on it and returns the fields selected there. Before the
// templates are loaded it returns nullopt, since the selection is not yet the stored one.
std::optional<std::vector<std::string>> ToolModule::set_report_scope(const std::string& scope) {
    state_.set_scope(scope);
    // The scope is taken back from state_ and not from the argument, so what is remembered is what
    // the state holds.
    if (MainWindow* window = app_.main_window()) window->set_module_ui_state("report_scope", Json(state_.scope()));
    if (builder_) {
        show_scope_texts();
        refresh_report_listboxes();
        refresh_saved_templates_listbox();
        summary_stale_ = true;
        update_report_target_summary();
        update_builder_buttons();
    }
    if (!loaded_) return std::nullopt;
    return state_.selected();
}

void ToolModule::show_scope_texts() {
    if (!builder_) return;
    const domain::ReportScopeTexts& texts = domain::report_scope_texts(state_.scope());
    builder_subtitle_->setText(app_.t(texts.subtitle_key));
    // Moves the box to the row of the current scope; a scope found in no row leaves it where it
    // is.
    for (int i = 0; i < static_cast<int>(std::size(domain::REPORT_BUILDER_SCOPES)); ++i)
        if (domain::REPORT_BUILDER_SCOPES[i].scope == state_.scope()) scope_box_->setCurrentIndex(i);
}

// Refills both field lists from state_. Refilling drops the highlighted line, so an edit passes in
// the line to select again.
void ToolModule::refresh_report_listboxes(std::optional<std::size_t> selected_line) {
    if (!available_list_) return;
    auto fill = [this](QStringListModel* model, const std::vector<std::string>& keys) {
        QStringList labels;
        labels.reserve(static_cast<int>(keys.size()));
        for (const std::string& key : keys) labels << field_label(key);
        model->setStringList(labels);
    };
    // The available fields depend on the selected ones, so the two lists are refilled together.
    fill(available_model_, domain::report_available_fields(state_.scope(), state_.selected()));
    fill(selected_model_, state_.selected());
    if (selected_line && *selected_line < state_.selected().size()) {
        const QModelIndex line = selected_model_->index(static_cast<int>(*selected_line));
        selected_list_->selectionModel()->setCurrentIndex(line, QItemSelectionModel::ClearAndSelect);
        selected_list_->scrollTo(line);
    }
}

void ToolModule::refresh_saved_templates_listbox() {
    if (!saved_list_) return;
    QStringList labels;
    int current = 0;
    for (const domain::ReportScopeTexts& scope : domain::REPORT_BUILDER_SCOPES) {
        // The number of labels so far is the row about to be added: if the third scope matches,
        // two labels are in and the row is 2.
        if (scope.scope == state_.scope()) current = labels.size();
        labels << app_.t(scope.label_key);
    }
    saved_model_->setStringList(labels);
    // Sends currentChanged to the handler in build_page, which ignores it because the scope is the
    // same.
    saved_list_->selectionModel()->setCurrentIndex(saved_model_->index(current), QItemSelectionModel::ClearAndSelect);
}

// Translates a field name once and keeps it, as the lists are refilled after each edit. The
// reference points into labels_, so it must not be kept across translate(), which empties it.
const QString& ToolModule::field_label(const std::string& field) {
    auto found = labels_.find(field);
    if (found == labels_.end()) found = labels_.emplace(field, app_.t(report_field_text_key(field))).first;
    return found->second;
}

// ---- list operations

void ToolModule::apply_edit(domain::ReportFieldEdit edit) {
    // An edit that changed nothing leaves the lists alone, and with them the highlighted lines.
    if (!edit.changed) return;
    // Changes memory only; saving is a separate step. Moving `selected` out leaves `selected_line`
    // intact for the refresh.
    state_.set_selected(std::move(edit.selected));
    refresh_report_listboxes(edit.selected_line);
}

void ToolModule::add_report_field() {
    // The same guard stands in all six edits: an edit made before the read has answered would be
    // lost when replace_templates puts the stored templates in.
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_) return;
    // The highlighted line belongs to the available list here; removing and moving use the
    // selected list. With nothing highlighted the domain function gets nullopt.
    apply_edit(domain::add_report_field(state_.scope(), state_.selected(), current_line(available_list_)));
}

void ToolModule::add_all_report_fields() {
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_) return;
    apply_edit(domain::add_all_report_fields(state_.scope(), state_.selected()));
}

void ToolModule::remove_report_field() {
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_) return;
    apply_edit(domain::remove_report_field(state_.selected(), current_line(selected_list_)));
}

void ToolModule::remove_all_report_fields() {
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_) return;
    apply_edit(domain::remove_all_report_fields(state_.selected()));
}

void ToolModule::move_report_field_up() {
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_) return;
    apply_edit(domain::move_report_field_up(state_.selected(), current_line(selected_list_)));
}

void ToolModule::move_report_field_down() {
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_) return;
    apply_edit(domain::move_report_field_down(state_.selected(), current_line(selected_list_)));
}

// ---- saving

void ToolModule::save_report_template_action() {
    // One write at a time: saving_ is cleared by the answer to the last one.
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_ || saving_) return;
    store_templates("report_saved_title", "report_saved_message");
}

void ToolModule::reset_report_template() {
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_ || saving_) return;
    // The reset is made in memory and shown at once, then stored; if the write fails, the reset
    // fields stay in the lists.
    state_.reset_current();
    refresh_report_listboxes();
    store_templates("report_reset_title", "report_reset_message");
}

void ToolModule::store_templates(const char* title_key, const char* message_key) {
    // Taken before the job starts, so fields edited during the write are not in it and need
    // another save.
    const Json value = state_.stored_value();
    const std::uint64_t request = ++save_request_;
    saving_ = true;
    update_builder_buttons();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), value] {
            StoreWrite write;
            try {
                data::write_app_setting_to_source(*ctx, domain::REPORT_TEMPLATES_SETTING_KEY, value);
            } catch (const std::exception& failure) {
                write.error = failure.what();
                // Success is told by an empty text, so an exception without a message needs one.
                if (write.error.empty()) write.error = "unknown error";
            }
            return write;
        },
        [this, request, title_key, message_key](StoreWrite write) {
            // An answer that does not belong to the latest request is dropped.
            if (request != save_request_) return;
            // Done before the message boxes, which block here until closed while other events go
            // on being handled.
            saving_ = false;
            update_builder_buttons();
            refresh_saved_templates_listbox();
            QWidget* owner = app_.main_window();
            if (!write.error.empty()) {
                // The edits stay in memory; nothing says they were stored.
                const QString text = app_.t("report_template_save_failed", {{"error", write.error}});
                app_.set_status(text);
                QMessageBox::warning(owner, app_.t("report_title"), text);
                return;
            }
            app_.set_status(app_.t(title_key));
            QMessageBox::information(owner, app_.t(title_key), app_.t(message_key));
        });
}

// Sets the buttons from the rights, loaded_ and saving_, so it has to be called after a change to
// one of them. "export_combine" is handled by update_report_target_summary.
void ToolModule::update_builder_buttons() {
    if (!builder_) return;
    const bool may = allowed(REPORT_BUILDER_RIGHT);
    const bool ready = may && loaded_;
    for (const char* key : {"add_field", "add_all_fields", "remove_field", "remove_all_fields", "move_up", "move_down"})
        if (QPushButton* push = button(key)) push->setEnabled(ready);
    // Fields can still be edited during a write; a second save or a reset has to wait.
    for (const char* key : {"reset_template", "save_template"})
        if (QPushButton* push = button(key)) push->setEnabled(ready && !saving_);
    // The home buttons follow the right alone, so the builder can be opened, and a failed read
    // tried again, before templates are loaded.
    if (QPushButton* push = button("tool_report_builder_open")) push->setEnabled(may);
    if (QPushButton* push = button("tool_download_tech_pack_open")) push->setEnabled(allowed(DOWNLOAD_RIGHT));
    if (download_tool_) download_tool_->update_permissions();
    scope_box_->setEnabled(loaded_);
    saved_list_->setEnabled(loaded_);
}

// ---- the target summary

bool ToolModule::eventFilter(QObject* watched, QEvent* event) {
    // Watches without consuming: the event goes on to the base class. The flag saves a count when
    // the summary is already current.
    if (watched == builder_ && event->type() == QEvent::Show && summary_stale_) update_report_target_summary();
    return QObject::eventFilter(watched, event);
}

void ToolModule::report_targets_changed() {
    summary_stale_ = true;
    // While the builder is hidden the flag is enough, since the Show event acts on it. While a
    // refresh is queued, further changes are covered by that one.
    if (!builder_ || !builder_->isVisible() || summary_queued_) return;
    // Several changes of one turn of the event loop give one refresh.
    summary_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so a change reported during it can queue another refresh.
        summary_queued_ = false;
        update_report_target_summary();
    });
}

void ToolModule::update_report_target_summary() {
    if (!builder_) return;
    if (!builder_->isVisible()) {
        summary_stale_ = true;  // counted again when the builder shows
        return;
    }
    // Every page is built once the builder can be seen.
    if (!targets_watched_)
        targets_watched_ = watch_report_targets(app_, this, [this] { report_targets_changed(); }) > 0;
    // Returns with the summary still marked stale, so it is counted once templates are there.
    if (!loaded_ && !loading_) return;  // the read's failure stays in view
    summary_stale_ = false;
    const std::string& scope = state_.scope();
    const ReportTargetCounts counts = report_target_counts(app_, scope);
    const domain::ReportScopeTexts& texts = domain::report_scope_texts(scope);
    QPushButton* combine = button("export_combine");
    // Scope "all" exports from the ticked records and so needs at least one. The other scopes have
    // no combined export and show how many records are listed: with 12 shown, the text gets "12"
    // as its count.
    if (scope == "all") {
        summary_->setText(app_.t(texts.summary_key));
        combine->setVisible(true);
        combine->setEnabled(allowed(REPORT_BUILDER_RIGHT) && loaded_ && counts.ticked > 0);
    } else {
        summary_->setText(app_.t(texts.summary_key, {{"count", std::to_string(counts.shown)}}));
        combine->setVisible(false);
        combine->setEnabled(false);
    }
}

void ToolModule::export_combine() {
    if (!allowed(REPORT_BUILDER_RIGHT) || !loaded_) return;
    // Really switches the builder to "all", which is also remembered in the window state, and
    // takes that scope's fields in the same call.
    std::optional<std::vector<std::string>> fields = set_report_scope("all");
    if (!fields) return;
    // The chooser is handed over as it is set at this moment, so a replaced choose_save_file is
    // used here too.
    export_combined_report(app_, this, std::move(*fields), choose_save_file);
}

}  // namespace moravel::gui
