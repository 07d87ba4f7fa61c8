#pragma once
// The main window: the sidebar of permitted modules, the header (module title,
// language, signed-in user, Refresh, latency read-outs, bell, Update App, Log
// out), one page per module key and the status bar. It switches modules,
// relabels everything at a change of language and keeps the UI state file.
#include "core/record.h"
#include "core/shared_tables.h"
#include "gui/shell/sidebar.h"
#include "gui/shell/window_icon.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>

#include <map>
#include <string>
#include <string_view>
#include <vector>


namespace moravel {

class MoravelApp;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MoravelApp& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    MoravelApp& app() const { return app_; }

    // ---- construction steps
    // The stored geometry and maximised state, before the content exists.
    void apply_prebuild_ui_state();
    // The frame, every module page and the current module shown without loading data.
    void build_ui();
    // The language chooser and the list states, once the pages exist.
    void apply_postbuild_ui_state();

    // ---- texts
    // Relabels the window, header, sidebar, placeholders, every module and the
    // column settings, then shows the current module again.
    void update_translations();
    void on_language_changed(const std::string& code);
    // A widget showing a translatable text, kept while it exists.
    void register_widget_text(const std::string& key, QWidget* widget);
    QWidget* widget_text(const std::string& key) const;

    // ---- navigation
    void switch_module(const std::string& key);
    void render_module_buttons();
    void refresh_sidebar_buttons();
    void move_module_button(const std::string& source, const std::string& target);
    void hide_sidebar();
    void show_sidebar();
    void toggle_sidebar();
    void apply_sidebar_collapsed_state(bool persist = true);

    const std::string& current_module() const { return current_module_; }
    const std::vector<std::string>& module_order() const { return module_order_; }
    const std::vector<std::string>& allowed_module_order() const { return allowed_module_order_; }
    bool sidebar_collapsed() const { return sidebar_collapsed_; }
    // The value of a UI-state key that a module's descriptor names (null when none names it).
    Json module_ui_state(const std::string& key) const;
    void set_module_ui_state(const std::string& key, Json value);

    // ---- UI state
    // Captures everything into the document and writes the file. A failed
    // write shows in the status bar and returns false; nothing is thrown.
    bool persist_ui_state();

    // ---- status
    void set_status(const QString& text);
    QString status_text() const;

    // ---- parts, for the modules and tests
    gui::Sidebar* sidebar() const { return sidebar_; }
    QComboBox* language_combo() const { return language_combo_; }
    QStackedWidget* pages() const { return pages_; }
    QWidget* module_frame(const std::string& key) const;
    QWidget* module_content_frame(const std::string& key) const;
    QLabel* hero_title() const { return hero_title_; }
    QLabel* user_label() const { return user_summary_label_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QShortcut* refresh_shortcut() const { return refresh_shortcut_; }
    QPushButton* notification_button() const { return notification_button_; }
    QPushButton* update_app_button() const { return update_app_button_; }
    QPushButton* logout_button() const { return logout_button_; }
    QPushButton* sidebar_show_button() const { return sidebar_show_button_; }
    QLabel* app_latency_value_label() const { return app_latency_value_; }
    QLabel* server_latency_value_label() const { return server_latency_value_; }

protected:
    // A close request runs the application's close; the window is destroyed there.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_header(QWidget* parent);
    void build_pages(QWidget* parent);
    void update_sidebar_toggle_button();
    void update_user_summary();

    MoravelApp& app_;
    bool built_ = false;
    bool defer_initial_module_load_ = false;
    bool list_states_restored_ = false;

    std::string current_module_{DEFAULT_MODULE_ORDER.front()};
    std::vector<std::string> module_order_;
    std::vector<std::string> allowed_module_order_;
    bool sidebar_collapsed_ = false;
    // The UI-state keys the descriptors name, with their values.
    std::map<std::string, Json> module_ui_state_;

    std::map<std::string, QPointer<QWidget>> widget_text_;
    std::map<std::string, QPointer<QWidget>> module_frames_;
    std::map<std::string, QPointer<QWidget>> module_content_frames_;
    std::map<std::string, gui::PlaceholderLabels> placeholders_;

    QPointer<gui::Sidebar> sidebar_;
    QPointer<QWidget> content_shell_;
    QPointer<QStackedWidget> pages_;
    QPointer<QLabel> hero_title_;
    QPointer<QPushButton> sidebar_show_button_;
    QPointer<QLabel> language_label_;
    QPointer<QComboBox> language_combo_;
    QPointer<QLabel> current_user_label_;
    QPointer<QLabel> user_summary_label_;
    QPointer<QPushButton> refresh_button_;
    QPointer<QShortcut> refresh_shortcut_;
    QPointer<QLabel> app_latency_label_;
    QPointer<QLabel> app_latency_value_;
    QPointer<QLabel> server_latency_label_;
    QPointer<QLabel> server_latency_value_;
    QPointer<QPushButton> notification_button_;
    QPointer<QPushButton> update_app_button_;
    QPointer<QPushButton> logout_button_;
    QPointer<QLabel> status_label_;
};

}  // namespace moravel
