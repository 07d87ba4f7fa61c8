/*
 * Builds and runs the program's main window: a module sidebar, a header row of controls, a stack
 * with one page per module key, and a status line. The app object holds the UI state document,
 * which apply_prebuild_ui_state() loads, build_ui() builds the widgets from, and
 * apply_postbuild_ui_state() uses to restore the list states once the pages exist. Pages change
 * through switch_module(), which accepts only built and allowed modules and then asks the app for
 * the module's data. persist_ui_state() merges the window's own values back into the document and
 * writes it to disk. Many calls into modules go through guarded(), so a failing one is logged
 * while the window carries on.
 */
#include "gui/shell/main_window.h"

#include "core/identity.h"
#include "core/paths.h"
#include "core/permission_checks.h"
#include "core/shared_tables.h"
#include "core/version.h"
#include "gui/shell/list_state.h"
#include "gui/shell/module_registry.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/sidebar.h"
#include "gui/shell/startup.h"
#include "gui/shell/ui_state.h"
#include "gui/shell/window_icon.h"
#include "gui/theme.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/table_columns.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel {

namespace {

bool window_contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Measured on the digit 0 in the widget's current font, so the width follows the font; the extra
// 12 pixels leave room around the text.
int window_chars_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

// A latency read-out keeps the room of "999 ms", so the header does not shift as it changes.
int latency_width(const QWidget* widget) {
    return widget->fontMetrics().horizontalAdvance(QStringLiteral("999 ms")) + 4;
}

// The signed-in user's name and role: the header's one text that yields room
// on a narrow window. It asks for the whole text; when the row has less, the
// name is shortened at its end and the role stays whole. The whole text is
// its tool tip.
class UserSummaryLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Both last steps are needed: updateGeometry() tells the layout that the hints changed, and
    // show_elided() redraws the text even if the label keeps its size and so gets no resize event.
    void set_summary(const QString& name, const QString& role) {
        name_ = name;
        role_ = QStringLiteral(" (") + role + QLatin1Char(')');
        setToolTip(name_ + role_);
        updateGeometry();
        show_elided();
    }
    // The width comes from the stored name and role, not from text(), which may already be
    // shortened. Measured on the shortened text, the label would never ask for its full room
    // again.
    QSize sizeHint() const override {
        ensurePolished();  // the header's style sheet sets the font it is measured in
        return {fontMetrics().horizontalAdvance(name_ + role_) + 4 + frame_width(), QLabel::sizeHint().height()};
    }
    // The least width holds an ellipsis and the whole role. It is capped by the size hint, because
    // with a very short name the ellipsis could be wider than the name itself, and a minimum must
    // not exceed the preferred width.
    QSize minimumSizeHint() const override {
        ensurePolished();
        const int least = fontMetrics().horizontalAdvance(QChar(0x2026) + role_) + frame_width();
        return {std::min(sizeHint().width(), least), QLabel::minimumSizeHint().height()};
    }

protected:
    // A new width means other room for the name, so the text is worked out again from the whole
    // name, in both directions.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        show_elided();
    }

private:
    // Room the label keeps around its text: frame, margins and padding.
    int frame_width() const { return width() - contentsRect().width() + 2 * margin() + std::max(0, indent()); }
    // Fits the text to the present width, taking the cut from the name only. With 100 pixels of
    // room, a name of 90 and a role of 40, the whole needs 130, so the name is elided to 100 - 40
    // = 60 and the role follows uncut. If the role alone exceeds the room, the name's share stops
    // at 0 instead of going negative.
    void show_elided() {
        const int room = contentsRect().width() - 2 * margin() - std::max(0, indent());
        const QString whole = name_ + role_;
        QString shown = whole;
        if (fontMetrics().horizontalAdvance(whole) > room) {
            const int for_name = std::max(0, room - fontMetrics().horizontalAdvance(role_));
            shown = fontMetrics().elidedText(name_, Qt::ElideRight, for_name) + role_;
        }
        if (shown != text()) setText(shown);  // the hints stay, so the layout does not run again
    }
    QString name_;
    QString role_;
};

QString with_colon(const QString& text) { return text + QLatin1Char(':'); }

// A lasting empty list that can be returned by reference. persist_ui_state() picks between it and
// the registry's list in one expression, and a vector of unique_ptr cannot be copied to make that
// work by value.
const std::vector<std::unique_ptr<gui::ShellModule>>& no_modules() {
    static const std::vector<std::unique_ptr<gui::ShellModule>> none;
    return none;
}

// Runs one step and turns a std::exception into a line in the startup log, so the caller goes on
// with its next step. What the step changed before it threw stays changed, and exceptions of other
// types pass through.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& error) {
        gui::append_startup_debug_log(std::string(what) + " failed: " + error.what());
    }
}

}  // namespace

// Makes only the frame and the status line. The sidebar, header and pages come with build_ui(), so
// methods that can run earlier check their widget pointers or built_ first.
MainWindow::MainWindow(MoravelApp& app, QWidget* parent) : QMainWindow(parent), app_(app) {
    setObjectName("MoravelMainWindow");
    gui::use_program_font();
    gui::apply_window_icon(this, true);
    status_label_ = new QLabel(this);
    status_label_->setObjectName("statusLine");
    status_label_->setContentsMargins(8, 2, 8, 2);
    statusBar()->addWidget(status_label_, 1);
}

MainWindow::~MainWindow() = default;

// ---------------------------------------------------------------- construction

void MainWindow::apply_prebuild_ui_state() {
    // A reference, so the assignment below replaces the app's own document, the one build_ui() and
    // persist_ui_state() work on later.
    Json& state = app_.ui_state();
    state = gui::load_ui_state(runtime_paths().ui_state_path);
    const Json collapsed = state.value("sidebar_collapsed", Json(false));
    // The type is checked before get<bool>(), which throws on other types; a damaged entry
    // therefore counts as not collapsed. The geometry and window state below fall back to empty
    // strings in the same way.
    sidebar_collapsed_ = collapsed.is_boolean() && collapsed.get<bool>();
    const Json geometry = state.value("window_geometry", Json());
    const Json window_state = state.value("window_state", Json());
    gui::apply_window_geometry(this, geometry.is_string() ? geometry.get<std::string>() : std::string(),
                               window_state.is_string() ? window_state.get<std::string>() : std::string());
}

void MainWindow::build_ui() {
    gui::append_startup_debug_log("build_ui start");
    // While this is set, switch_module() shows a page but does not load its data, since the pages
    // are still being built. Loading starts with a later switch, such as the one that ends
    // update_translations().
    defer_initial_module_load_ = true;
    const Json& state = app_.ui_state();
    const std::vector<std::string> default_order = app_.modules().default_module_order();
    module_order_ = gui::load_module_order(state.value("module_order", Json()), default_order);
    allowed_module_order_ = app_.permissions().allowed_module_order(module_order_);
    const Json stored_current = state.value("current_module", Json(current_module_));
    // A stored value that is not a string is replaced by the current key. The choice is then made
    // among the allowed modules, because permissions may have changed since the state was saved.
    current_module_ = choose_allowed_module(
        stored_current.is_string() ? stored_current.get<std::string>() : current_module_, allowed_module_order_);
    module_ui_state_.clear();
    for (const gui::ModuleDescriptor& described : app_.modules().descriptors()) {
        for (const gui::UiStateKey& kept : described.ui_state_keys) {
            const Json stored = state.value(kept.key, Json());
            // If normalize throws, the assignment never takes place and the key stays out of
            // module_ui_state_. persist_ui_state() then leaves the document's value as it is, and
            // set_module_ui_state() ignores that key for this session.
            guarded("module ui state",
                    [&] { module_ui_state_[kept.key] = kept.normalize ? kept.normalize(stored) : stored; });
        }
    }

    auto* shell = new QWidget(this);
    gui::set_named_style(shell, "AppShell");
    auto* row = new QHBoxLayout(shell);
    row->setContentsMargins(16, 16, 16, 0);
    row->setSpacing(0);
    gui::append_startup_debug_log("build_ui shell created");

    sidebar_ = new gui::Sidebar(default_order, shell);
    sidebar_->setObjectName("sidebar");
    row->addWidget(sidebar_);
    content_shell_ = new QWidget(shell);
    gui::set_named_style(content_shell_, "Content");
    row->addWidget(content_shell_, 1);
    auto* column = new QVBoxLayout(content_shell_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(build_header(content_shell_));

    connect(sidebar_, &gui::Sidebar::module_clicked, this,
            [this](const QString& key) { switch_module(key.toStdString()); });
    connect(sidebar_, &gui::Sidebar::module_dropped, this, [this](const QString& source, const QString& target) {
        move_module_button(source.toStdString(), target.toStdString());
    });
    connect(sidebar_, &gui::Sidebar::hide_requested, this, &MainWindow::hide_sidebar);
    render_module_buttons();
    // False, because the collapsed state was just read from the document and there is nothing new
    // to save.
    apply_sidebar_collapsed_state(false);

    auto* page_area = new QWidget(content_shell_);
    gui::set_named_style(page_area, "Content");
    auto* page_column = new QVBoxLayout(page_area);
    page_column->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(page_area);
    page_column->addWidget(pages_);
    column->addWidget(page_area, 1);
    build_pages(page_area);
    setCentralWidget(shell);

    gui::append_startup_debug_log("build_ui switch_module start module=" + current_module_);
    // This switch also saves the state unless the app is closing. list_states_restored_ is still
    // false at this point, so the saved list states are carried over and not replaced by the
    // defaults of the new pages.
    switch_module(current_module_);
    gui::append_startup_debug_log("build_ui switch_module finish module=" + current_module_);

    // The two callbacks below are stored in the app's objects and may be called after the window
    // is gone; the QPointer turns null then and they do nothing. Each run of build_ui() adds both,
    // so it is meant to run once per window.
    QPointer<MainWindow> guard(this);
    app_.theme().on_applied.push_back([guard](const Json&) {
        if (guard) guard->refresh_sidebar_buttons();
    });
    app_.theme().apply_desktop_theme();
    // The close saves the state once, whatever ended the session.
    app_.close_steps.push_back([guard] {
        if (guard) guard->persist_ui_state();
    });
    defer_initial_module_load_ = false;
    // From here on update_translations() goes past the window title and touches the header,
    // sidebar and page widgets, which all exist now.
    built_ = true;
    gui::append_startup_debug_log("build_ui finish");
}

// Builds the row from left to right in the order of the calls; the stretch after the title pushes
// the controls to the right edge. Most texts stay empty here, as update_translations() fills them
// in the current language.
QWidget* MainWindow::build_header(QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName("header");
    // Buttons as wide as their text, so the whole header stays in one row at the minimum width.
    header->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 8px; }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    sidebar_show_button_ = new QPushButton(QStringLiteral("\u2630 Modules"), header);
    sidebar_show_button_->setObjectName("sidebarShowButton");
    gui::set_named_style(sidebar_show_button_, "SidebarToggle");
    sidebar_show_button_->setCursor(Qt::PointingHandCursor);
    sidebar_show_button_->setVisible(false);
    connect(sidebar_show_button_, &QPushButton::clicked, this, &MainWindow::show_sidebar);
    row->addWidget(sidebar_show_button_);
    row->addSpacing(8);
    hero_title_ = new QLabel(header);
    hero_title_->setObjectName("heroTitle");
    gui::set_named_style(hero_title_, "Title");
    row->addWidget(hero_title_);
    row->addSpacing(16);  // the title never touches the controls
    row->addStretch(1);
    register_widget_text("hero_title", hero_title_);

    // Adds a widget with its spacing in pixels, where 0 adds no gap. A key registers the widget
    // for widget_text(); nullptr leaves it out, as for the combo box and the value labels.
    auto add = [&](QWidget* widget, int before, int after, const char* key) {
        if (before) row->addSpacing(before);
        row->addWidget(widget);
        if (after) row->addSpacing(after);
        if (key) register_widget_text(key, widget);
    };
    language_label_ = new QLabel(header);
    add(language_label_, 0, 6, "language_label");
    language_combo_ = new QComboBox(header);
    language_combo_->setObjectName("languageCombo");
    language_combo_->setEditable(false);
    for (const LanguageOption& option : LANGUAGE_OPTIONS) {
        // The views are passed with their lengths, as a string_view need not end in a null
        // character. The language code goes in as item data, which is what findData() and the
        // handler below work with.
        language_combo_->addItem(QString::fromUtf8(option.label.data(), int(option.label.size())),
                                 QString::fromUtf8(option.code.data(), int(option.code.size())));
    }
    language_combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Qt sends activated only when the user picks an entry, so setting the index from code does
    // not come back through this handler. Picking the language already shown does run it again.
    connect(language_combo_, &QComboBox::activated, this,
            [this](int index) { on_language_changed(language_combo_->itemData(index).toString().toStdString()); });
    add(language_combo_, 0, 0, nullptr);
    current_user_label_ = new QLabel(header);
    add(current_user_label_, 12, 6, "current_user_label");
    user_summary_label_ = new UserSummaryLabel(header);
    user_summary_label_->setObjectName("signedInUser");
    add(user_summary_label_, 0, 0, nullptr);
    refresh_button_ = new QPushButton(header);
    refresh_button_->setObjectName("refreshButton");
    add(refresh_button_, 10, 0, "refresh_button");
    connect(refresh_button_, &QPushButton::clicked, this, [this] { app_.refresh_current_module(); });
    // F5 in any window of the program refreshes the main window's current module.
    refresh_shortcut_ = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh_shortcut_->setContext(Qt::ApplicationShortcut);
    connect(refresh_shortcut_, &QShortcut::activated, this, [this] { app_.refresh_current_module(); });
    // A read-out: its label, then its value at "--" until the monitors write it.
    auto add_latency = [&](QPointer<QLabel>& label, QPointer<QLabel>& value, int before, const char* key,
                           const char* value_name) {
        label = new QLabel(header);
        add(label, before, 4, key);
        value = new QLabel(QStringLiteral("--"), header);
        value->setObjectName(value_name);
        value->setMinimumWidth(latency_width(value));
        add(value, 0, 0, nullptr);
    };
    add_latency(app_latency_label_, app_latency_value_, 10, "app_latency_label", "appLatencyValue");
    add_latency(server_latency_label_, server_latency_value_, 6, "server_latency_label", "serverLatencyValue");
    notification_button_ = new QPushButton(QStringLiteral("\U0001F514 0"), header);
    notification_button_->setObjectName("notificationButton");
    notification_button_->setMinimumWidth(window_chars_width(notification_button_, 6));
    add(notification_button_, 6, 0, nullptr);
    connect(notification_button_, &QPushButton::clicked, this, [this] { app_.open_notifications_dialog(); });
    update_app_button_ = new QPushButton(header);
    update_app_button_->setObjectName("updateAppButton");
    add(update_app_button_, 8, 0, "update_app_button");
    logout_button_ = new QPushButton(header);
    logout_button_->setObjectName("logoutButton");
    add(logout_button_, 8, 0, "logout_button");
    connect(logout_button_, &QPushButton::clicked, this, [this] { app_.request_logout(); });
    return header;
}

// Works in two passes. The first makes a frame for every key in the default order, which fixes the
// order of the stack; the second fills the frames in the registry's build order, which may differ.
// Each key of the second pass needs a frame from the first, or its content widget is null.
void MainWindow::build_pages(QWidget* parent) {
    const gui::ModuleRegistry& modules = app_.modules();
    for (const std::string& key : modules.default_module_order()) {
        // A key without a descriptor shows the placeholder in the default frame.
        const gui::ModuleDescriptor* described = modules.descriptor(key);
        const gui::PageKind kind = described ? described->page : gui::PageKind{};
        auto* frame = new QWidget(pages_);
        frame->setObjectName(QString::fromStdString("page_" + key));
        gui::set_named_style(frame, QString::fromStdString(kind.style));
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(kind.margin, kind.margin, kind.margin, kind.margin);
        auto* holder = new QWidget(frame);
        layout->addWidget(holder);
        // For a scrolling page, modules build into the widget made inside the holder, otherwise
        // into the holder itself. module_frames_ keeps the outer frame that the stack shows,
        // module_content_frames_ the inner widget.
        QWidget* content = kind.scrolls ? gui::create_scrollable_module_content(holder) : holder;
        pages_->addWidget(frame);
        module_frames_[key] = frame;
        module_content_frames_[key] = content;
    }
    for (const std::string& key : modules.page_build_order()) {
        QWidget* content = module_content_frames_[key];
        if (gui::ShellModule* module = modules.find(key)) {
            gui::append_startup_debug_log("build_ui " + key + " start");
            module->build_page(content);
            gui::append_startup_debug_log("build_ui " + key + " finish");
            continue;
        }
        // Without a registered module the page gets a placeholder. Its labels are registered under
        // names made from the key, for example key + "_title", and update_translations() looks
        // them up by the same names.
        gui::append_startup_debug_log("build_ui placeholder start module=" + key);
        const gui::PlaceholderLabels labels = gui::build_placeholder_page(content);
        labels.title->setObjectName(QString::fromStdString(key + "_title"));
        labels.subtitle->setObjectName(QString::fromStdString(key + "_subtitle"));
        labels.notice->setObjectName(QString::fromStdString(key + "_placeholder"));
        register_widget_text(key + "_title", labels.title);
        register_widget_text(key + "_subtitle", labels.subtitle);
        register_widget_text(key + "_placeholder", labels.notice);
        placeholders_[key] = labels;
        gui::append_startup_debug_log("build_ui placeholder finish module=" + key);
    }
}

void MainWindow::apply_postbuild_ui_state() {
    const std::string& code = app_.texts().current_language();
    const bool has_texts = app_.texts().texts_by_language().count(code) > 0;
    // A language without loaded texts shows as English in the combo box; the current language
    // itself is not changed here. If findData() finds nothing it returns -1, which becomes the
    // first entry below.
    const int index = language_combo_->findData(QString::fromStdString(has_texts ? code : std::string("en")));
    {
        const QSignalBlocker block(language_combo_);
        language_combo_->setCurrentIndex(std::max(0, index));
    }
    // Set before the early return, so that a document without saved lists also lets
    // persist_ui_state() capture them from now on.
    list_states_restored_ = true;
    const Json& state = app_.ui_state();
    const auto lists = state.find("module_list_state");
    if (lists == state.end() || !lists->is_object()) return;
    for (const auto& [key, saved] : lists->items()) {
        gui::ShellModule* module = app_.modules().find(key);
        gui::ListStateDescriptor* descriptor = module ? module->list_state() : nullptr;
        // Skips entries whose module is not registered or has no list, and entries that are not
        // objects. persist_ui_state() keeps the skipped entries of unregistered modules in the
        // document.
        if (!descriptor || !saved.is_object()) continue;
        guarded("list state restore", [&] {
            gui::apply_list_state(*descriptor, saved, app_.module_data_loaded(key));
        });
    }
}

// ---------------------------------------------------------------- texts

void MainWindow::register_widget_text(const std::string& key, QWidget* widget) { widget_text_[key] = widget; }

// Null for an unknown key and also for a widget that has since been destroyed, so callers test the
// result before using it.
QWidget* MainWindow::widget_text(const std::string& key) const {
    auto it = widget_text_.find(key);
    return it == widget_text_.end() ? nullptr : it->second.data();
}

void MainWindow::update_translations() {
    auto t = [this](std::string_view key) { return app_.t(key); };
    setWindowTitle(QString::fromStdString(format_versioned_app_title(app_.t("app_title").toStdString())));
    // Before build_ui() has finished only the title can be set, as the labels used below do not
    // exist yet.
    if (!built_) return;

    language_label_->setText(with_colon(t("language")));
    current_user_label_->setText(with_colon(t("current_user")));
    app_latency_label_->setText(with_colon(t("app_latency_label")));
    server_latency_label_->setText(with_colon(t("server_latency_label")));
    logout_button_->setText(t("logout_button"));
    QString refresh = t("refresh_button");
    // A result equal to its key is taken as a missing text. The button then shows the "refresh"
    // text with "(F5)" added.
    if (refresh == QLatin1String("refresh_button")) refresh = t("refresh") + QStringLiteral("(F5)");
    refresh_button_->setText(refresh);
    app_.set_update_app_button_state(app_.update_app_manifest_result());
    update_user_summary();
    app_.refresh_notifications();

    sidebar_->translate(t);
    sidebar_show_button_->setText(QStringLiteral("\u2630 Modules"));
    for (auto& [key, labels] : placeholders_) {
        // The casts to QLabel hold because build_pages() registers only the placeholder's labels
        // under these names.
        if (QWidget* title = widget_text(key + "_title")) static_cast<QLabel*>(title)->setText(t("module_" + key + "_title"));
        if (QWidget* subtitle = widget_text(key + "_subtitle")) {
            static_cast<QLabel*>(subtitle)->setText(t("module_" + key + "_subtitle"));
        }
        if (QWidget* notice = widget_text(key + "_placeholder")) {
            static_cast<QLabel*>(notice)->setText(t("module_coming_soon"));
        }
    }
    for (const auto& module : app_.modules().modules()) {
        // Guarded one by one, so a module that fails to translate does not keep the others in the
        // old language.
        guarded("translate", [&] { module->translate(); });
    }
    for (gui::TableColumnSettings* columns : findChildren<gui::TableColumnSettings*>()) {
        guarded("column settings translate", [&] { columns->translate(); });
    }
    // Switching to the module already shown renews its title and status in the new language and
    // saves the state, language included. After the build it also asks for the module's data.
    switch_module(current_module_);
}

// An unknown code is replaced by English before anything uses it. The combo box is set as well, so
// it shows the language really chosen even when the code passed in was replaced.
void MainWindow::on_language_changed(const std::string& code) {
    std::string chosen = is_language_code(code) ? code : std::string("en");
    app_.texts().set_current_language(chosen);
    if (language_combo_) {
        const QSignalBlocker block(language_combo_);
        language_combo_->setCurrentIndex(std::max(0, language_combo_->findData(QString::fromStdString(chosen))));
    }
    update_translations();
    app_.set_status(app_.t("ready"));
}

void MainWindow::update_user_summary() {
    const Record& user = app_.current_user();
    std::string name = record_trimmed(user, "display_name");
    // An account without a display name is shown by its e-mail address.
    if (name.empty()) name = record_trimmed(user, "email");
    const QString role = app_.t(role_text_key(app_.current_user_role()));
    // A long name is shortened on screen and shown whole in the tool tip.
    static_cast<UserSummaryLabel*>(user_summary_label_.data())->set_summary(QString::fromStdString(name), role);
}

// ---------------------------------------------------------------- navigation

QWidget* MainWindow::module_frame(const std::string& key) const {
    auto it = module_frames_.find(key);
    return it == module_frames_.end() ? nullptr : it->second.data();
}

QWidget* MainWindow::module_content_frame(const std::string& key) const {
    auto it = module_content_frames_.find(key);
    return it == module_content_frames_.end() ? nullptr : it->second.data();
}

// Shows a module's page and has its data loaded. A key without a frame or outside the allowed
// order changes nothing, so the old page stays.
void MainWindow::switch_module(const std::string& key) {
    QWidget* frame = module_frame(key);
    if (!frame || !window_contains(allowed_module_order_, key)) return;
    current_module_ = key;
    pages_->setCurrentWidget(frame);
    refresh_sidebar_buttons();
    hero_title_->setText(app_.t("module_" + key + "_title"));
    app_.show_module_status(key);
    // During the close the state is saved by the step that build_ui() registered, so a switch made
    // then does not write it again.
    if (!app_.app_closing()) persist_ui_state();
    if (defer_initial_module_load_) return;
    // Cached content is put in first, then thumbnails, and then the load is asked for. Each step
    // is guarded separately, so a failure in one does not keep the load from being tried.
    guarded("module hydration", [&] { app_.hydrate_cached_module_view_if_blank(key); });
    guarded("module thumbnails", [&] { app_.refresh_module_thumbnails_if_limited(key); });
    guarded("module load", [&] { app_.ensure_module_data_loaded(key); });
}

// Works out the allowed order again from module_order_ and redraws the buttons. If the current
// module is no longer allowed, the first allowed one takes its place, so the order must hold at
// least one key. Only the key changes here; the page follows with the next switch_module().
void MainWindow::render_module_buttons() {
    allowed_module_order_ = app_.permissions().allowed_module_order(module_order_);
    if (!window_contains(allowed_module_order_, current_module_)) current_module_ = allowed_module_order_.front();
    sidebar_->render(allowed_module_order_);
    refresh_sidebar_buttons();
}

void MainWindow::refresh_sidebar_buttons() {
    if (sidebar_) sidebar_->recolor(app_.theme().desktop_theme, current_module_);
}

void MainWindow::move_module_button(const std::string& source, const std::string& target) {
    // Only a move that reports success is drawn and saved. The redraw filters module_order_ anew,
    // so the new position has to be in that list and not just in the allowed one.
    if (!gui::move_module_before(module_order_, allowed_module_order_, source, target)) return;
    render_module_buttons();
    persist_ui_state();
}

void MainWindow::hide_sidebar() {
    sidebar_collapsed_ = true;
    apply_sidebar_collapsed_state();
}

void MainWindow::show_sidebar() {
    sidebar_collapsed_ = false;
    apply_sidebar_collapsed_state();
}

void MainWindow::toggle_sidebar() {
    sidebar_collapsed_ = !sidebar_collapsed_;
    apply_sidebar_collapsed_state();
}

// The sidebar and the header's show button are opposites: one is visible exactly when the other is
// hidden. No save is made during the close or when the caller passes false.
void MainWindow::apply_sidebar_collapsed_state(bool persist) {
    if (sidebar_) sidebar_->setVisible(!sidebar_collapsed_);
    update_sidebar_toggle_button();
    if (persist && !app_.app_closing()) persist_ui_state();
}

void MainWindow::update_sidebar_toggle_button() {
    if (!sidebar_show_button_) return;
    sidebar_show_button_->setText(QStringLiteral("\u2630 Modules"));
    sidebar_show_button_->setVisible(sidebar_collapsed_);
}

// ---------------------------------------------------------------- UI state

bool MainWindow::persist_ui_state() {
    // Starts from the app's document, so entries this window does not know survive the save.
    // Anything but an object is replaced by an empty one.
    Json document = app_.ui_state().is_object() ? app_.ui_state() : Json::object();
    document["window_geometry"] = gui::window_geometry_text(this);
    document["window_state"] = gui::window_state_text(this);
    document["current_module"] = current_module_;
    Json order = Json::array();
    for (const std::string& key : module_order_) order.push_back(key);
    document["module_order"] = std::move(order);
    // Written before "language" and "sidebar_collapsed", so a module value under either of those
    // names would be overwritten by the window's own.
    for (const auto& [key, value] : module_ui_state_) document[key] = value;
    document["language"] = app_.texts().current_language();
    document["sidebar_collapsed"] = sidebar_collapsed_;
    // Lists of modules not built in this program keep what the file holds.
    Json lists = document.contains("module_list_state") && document["module_list_state"].is_object()
                     ? document["module_list_state"]
                     : Json::object();
    // Until the saved lists are restored, the pages show their defaults, which must not replace them.
    for (const auto& module : list_states_restored_ ? app_.modules().modules() : no_modules()) {
        // Modules without a list give null and add nothing; for the others the captured state
        // replaces the saved entry under the module's key.
        if (gui::ListStateDescriptor* descriptor = module->list_state()) {
            lists[std::string(module->key())] = gui::capture_list_state(*descriptor);
        }
    }
    document["module_list_state"] = std::move(lists);
    // The app's copy is updated before the file is written, so after a failed write the new values
    // are still there for the next save.
    app_.ui_state() = document;
    try {
        gui::write_ui_state_payload(runtime_paths().ui_state_path, document);
        return true;
    } catch (const std::exception& error) {
        // A failed write is reported in the status line and by the return value, not thrown, so
        // that a module switch or a moved button still completes.
        app_.set_status(app_.t("ui_state_save_failed", {{"error", std::string(error.what())}}));
        return false;
    }
}

Json MainWindow::module_ui_state(const std::string& key) const {
    auto found = module_ui_state_.find(key);
    // An unknown key gives a null Json, which looks the same as a known key with nothing stored.
    return found == module_ui_state_.end() ? Json() : found->second;
}

// Changes the value in memory only; it reaches the file with the next persist_ui_state().
void MainWindow::set_module_ui_state(const std::string& key, Json value) {
    if (!module_ui_state_.count(key)) return;  // a key no descriptor names is not kept
    module_ui_state_[key] = std::move(value);
}

// ---------------------------------------------------------------- status and close

void MainWindow::set_status(const QString& text) {
    // The label gets the text even when the status bar is hidden below, so status_text() returns
    // the latest message wherever it is shown.
    if (status_label_) status_label_->setText(text);
    // A page with a status line of its own shows the text there, and the
    // window's status bar steps aside so that it shows once.
    QList<gui::ListPage*> lists;
    // Before the pages are built there is no frame; the list stays empty and the window's own
    // status bar is used.
    if (QWidget* frame = module_frame(current_module_)) lists = frame->findChildren<gui::ListPage*>();
    for (gui::ListPage* list : lists) list->show_message(text);
    statusBar()->setVisible(lists.isEmpty());
}

QString MainWindow::status_text() const { return status_label_ ? status_label_->text() : QString(); }

// The close step from build_ui() reads the geometry from this window, so the window has to outlast
// it. An accepted event would let Qt hide the window at once.
void MainWindow::closeEvent(QCloseEvent* event) {
    // The close destroys the window itself once its steps have run.
    event->ignore();
    app_.on_app_close();
}

}  // namespace moravel
