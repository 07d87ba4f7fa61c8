/*
 * Opens, fills and keeps the tech-pack detail windows, one cached window per style. Opening merges
 * the list row with the stored record, then shows the cached window again or creates a new one,
 * whose build draws the header and the overview tab. The other tabs are built when first selected,
 * through a table of builder functions. A record saved or pushed later is written into the
 * window's shared row in place; tabs with unsaved edits keep their values. Exceptions while
 * building end as a readable panel in the window or in the tab's frame.
 */
#include "gui/techpack/detail_window.h"

#include "core/debug_log.h"
#include "core/display.h"
#include "core/paths.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/collections.h"
#include "domain/techpack/tech_pack_record.h"
#include "domain/techpack/module_load.h"
#include "data/techpack/module_load.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/ui_state.h"
#include "gui/shell/window_icon.h"
#include "domain/techpack/lead_styles.h"
#include "gui/techpack/detail_lead_styles.h"
#include "gui/techpack/detail_save.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/qt_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace moravel::gui {

namespace {

constexpr const char* DETAIL_LOG = "tech_pack_detail_debug.log";
// Dynamic property on each tab's frame that holds its key. The current tab is identified by it,
// not by its index or its translated caption.
constexpr const char* TAB_KEY_PROPERTY = "tech_pack_detail_tab_key";

void detail_log(std::string_view message) { append_debug_log(DETAIL_LOG, message, LogStamp::BracketedIso); }

// Gives the readable name of an exception's dynamic type, for example "St13runtime_error" becomes
// "std::runtime_error". When demangling fails the raw name is used instead.
std::string type_name(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    // The demangler allocates its result with malloc, so it is released with free, after the text
    // was copied into the string. On failure the pointer is null, which free accepts.
    std::free(demangled);
    return name;
}

// The open windows by cache key; a child of the application object.
class TechPackDetailWindowCache : public QObject {
public:
    explicit TechPackDetailWindowCache(QObject* parent) : QObject(parent) {}
    // The pointers are weak: a destroyed window leaves a null entry, not a dangling one, so code
    // that looks up a key must also test the pointer.
    std::map<std::string, QPointer<TechPackDetailWindow>> windows;
};

// Creates the cache on first use. The static_cast relies on no other direct child of the
// application having this object name.
TechPackDetailWindowCache& window_cache(MoravelApp& app) {
    // Found by name: without Q_OBJECT, findChild's cast would take any child object.
    static const QString name = QStringLiteral("techPackDetailWindowCache");
    auto* cache = static_cast<TechPackDetailWindowCache*>(app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
    if (!cache) {
        cache = new TechPackDetailWindowCache(&app);
        cache->setObjectName(name);
    }
    return *cache;
}

// Removes the entry only when it is dead or still belongs to this window. A newer window
// registered under the same key keeps its entry.
void drop_cache_entry(MoravelApp& app, const std::string& key, const TechPackDetailWindow* window) {
    auto& windows = window_cache(app).windows;
    auto it = windows.find(key);
    if (it != windows.end() && (it->second == nullptr || it->second == window)) windows.erase(it);
}

TechPackModule* tech_pack_module(MoravelApp& app) {
    return app.module<TechPackModule>();
}

data::techpack::TechPackStore& detail_tech_pack_store(MoravelApp& app) {
    return app.records<data::techpack::TechPackStore>();
}

// The text that tells whether a record changed: "updated_at", or "last_updated" when the first is
// blank. Cached and newly opened records both go through here, so their stamps can be compared as
// plain strings.
std::string row_stamp(const Record& row) {
    std::string stamp = record_trimmed(row, "updated_at");
    return stamp.empty() ? record_trimmed(row, "last_updated") : stamp;
}

// A stored identity wins. Otherwise one is built from the style code, season and year, where
// values in the overview data go before those of the row itself.
std::string style_identity_of(const Record& row) {
    std::string identity = record_trimmed(row, "style_identity");
    if (!identity.empty()) return identity;
    const Json overview = row.contains("overview_data") && row["overview_data"].is_object() ? row["overview_data"]
                                                                                           : Json::object();
    auto first = [](std::initializer_list<std::string> values) {
        for (const auto& v : values)
            if (!trim(v).empty()) return trim(v);
        return std::string();
    };
    // The first value that is not blank counts. With no season in the overview, "season_base" of
    // "FW" and "season" of "FW25", the result is "FW".
    std::string season = first({record_text(overview, "season"), record_text(row, "season_base"),
                                record_text(row, "season")});
    std::string year = first({record_text(overview, "season_year"), record_text(row, "season_year")});
    return data::build_style_identity(row.value("style_code", Json("")), season, year);
}

// The body goes into a read-only plain text box: the user can select and copy it, and an exception
// text with angle brackets is shown as it is, not read as markup.
QWidget* failure_panel(QWidget* parent, const QString& heading, int point_size, const QString& body) {
    auto* panel = new QWidget(parent);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(heading, panel);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSize(point_size);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: #a1260d;"));
    auto* text = new QPlainTextEdit(panel);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setFont(QFont(QStringLiteral("Consolas"), 9));
    text->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { border: 1px solid #e0b4ad; color: #7a1f10; background: #fff7f6; padding: 6px; }"));
    text->setPlainText(body);
    layout->addWidget(title);
    layout->addSpacing(6);
    layout->addWidget(text, 1);
    return panel;
}

// Empties a widget so that a new layout can be set on it. The widgets go with deleteLater, so they
// live until control is back in the event loop; a caller may therefore be running inside a signal
// of one of them.
void clear_frame(QWidget* frame) {
    if (QLayout* layout = frame->layout()) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        // Qt refuses a second layout on a widget that still has one, so the old layout has to be
        // deleted at once, not later.
        delete layout;
    }
    // Catches children that were not direct items of the layout, such as the buttons in the
    // window's nested header row. They are hidden because their deletion is delayed and they would
    // otherwise show through the new content.
    for (QWidget* child : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
}

}  // namespace

// The order here is the order of the tabs on screen. Overview has to stay first: build renders it
// up front and then selects index 0. A key added here also needs an entry in builder_of, or its
// tab is never rendered.
const std::vector<TechPackDetailTabName> TECH_PACK_DETAIL_TABS = {
    {"overview", "tech_pack_detail_tab_overview"},       {"bom", "tech_pack_detail_tab_bom"},
    {"constructions", "tech_pack_detail_tab_constructions"}, {"instructions", "tech_pack_detail_tab_instructions"},
    {"stitching", "tech_pack_detail_tab_stitching"},     {"pom", "tech_pack_detail_tab_pom"},
    {"consumption", "tech_pack_detail_tab_consumption"}, {"samples", "tech_pack_detail_tab_samples"},
    {"attachments", "tech_pack_detail_tab_attachments"}, {"more", "tech_pack_detail_tab_more"},
};

namespace {
// One map for the whole process, so an override applies to the tabs of all windows built after it
// is set. Being local to the function, it is constructed on first use, whatever the order of
// static initialisation.
std::map<std::string, TechPackTabBuilder>& builder_overrides() {
    static std::map<std::string, TechPackTabBuilder> overrides;
    return overrides;
}

using TabBuilder = TechPackTabBuilder;
// An override goes before the built-in builder. An unknown key gives null, which callers must test
// before calling.
TabBuilder builder_of(const std::string& key) {
    if (auto it = builder_overrides().find(key); it != builder_overrides().end()) return it->second;
    static const std::map<std::string, TabBuilder> builders = {
        {"overview", &build_tech_pack_overview_tab},
        {"bom", &build_tech_pack_bom_tab},
        {"constructions", &build_tech_pack_constructions_tab},
        {"instructions", &build_tech_pack_instructions_tab},
        {"stitching", &build_tech_pack_stitching_tab},
        {"pom", &build_tech_pack_pom_tab},
        {"consumption", &build_tech_pack_consumption_tab},
        {"samples", &build_tech_pack_samples_tab},
        {"attachments", &build_tech_pack_attachments_tab},
        {"more", &build_tech_pack_more_tab},
    };
    auto it = builders.find(key);
    return it == builders.end() ? nullptr : it->second;
}
}  // namespace

void TechPackDetailTab::build(QWidget* frame, const Record& record) {
    if (TabBuilder builder = builder_of(key_)) builder(frame, record, state_);
}

// A null builder removes the override and brings the built-in one back. Tabs already drawn are
// left as they are until they are redrawn.
void override_tech_pack_tab_builder(const std::string& key, TechPackTabBuilder builder) {
    if (builder)
        builder_overrides()[key] = builder;
    else
        builder_overrides().erase(key);
}

// ---- the window -----------------------------------------------------------------------

TechPackDetailWindow::TechPackDetailWindow(MoravelApp& app, std::string cache_key, std::shared_ptr<Record> row,
                                           std::string stamp, QWidget* parent)
    : QWidget(parent, Qt::Window),
      app_(app),
      host_(app.widget_host()),
      cache_key_(std::move(cache_key)),
      row_(std::move(row)),
      stamp_(std::move(stamp)),
      state_(std::make_unique<TechPackDetailState>()) {
    // Closing must not destroy the window, since the cache hands the same one out again with its
    // tabs and edits. It is deleted explicitly when a rebuild replaces it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    state_->app = &app;
    state_->detail_window = this;
    // The state gets the same row pointer as the window. Record updates therefore assign into the
    // pointed-to record and don't swap the pointer.
    state_->row = row_;
}

TechPackDetailWindow::~TechPackDetailWindow() {
    // The tabs' widgets refer to the state and the host, which are members:
    // they go before the members do.
    QList<QPointer<QObject>> children;
    // The list is copied first because each delete changes children(). The copies are guarded
    // pointers, so a child that goes along with an earlier one reads as null, and deleting null
    // does nothing.
    for (QObject* child : this->children()) children.append(child);
    for (const QPointer<QObject>& child : children) delete child.data();
}

QWidget* TechPackDetailWindow::tab_frame(const std::string& key) const {
    auto it = frames_.find(key);
    return it == frames_.end() ? nullptr : it->second.data();
}

// Counts each attempt to render the tab, redraws and failed builds included; 0 means it was never
// rendered.
int TechPackDetailWindow::build_count(const std::string& key) const {
    auto it = build_counts_.find(key);
    return it == build_counts_.end() ? 0 : it->second;
}

void TechPackDetailWindow::progress(const QString& message) {
    detail_log(message.toStdString());
    // The on-screen log exists only while the loading card is up. After that, messages go to the
    // log file alone.
    if (loading_log_) {
        loading_log_->appendPlainText(message);
        loading_log_->verticalScrollBar()->setValue(loading_log_->verticalScrollBar()->maximum());
        // Painted at once, because the build runs without returning to the event loop and an
        // ordinary update would only show after the work is over.
        loading_log_->repaint();
    }
}

// Expects the window to be visible already, so that the loading card can be seen while the
// overview is built. The steps depend on their order: header, card, hidden notebook, overview,
// then the swap of card and notebook. An exception on the way replaces all of it with the failure
// panel.
void TechPackDetailWindow::build() {
    const std::string style = display_value(row_->value("style_code", Json("")));
    try {
        detail_log("open start style=" + style);
        const std::string identity = style_identity_of(*row_);
        setWindowTitle(app_.t("tech_pack_detail_title") + QStringLiteral(" - ") + qs(identity.empty() ? style : identity));
        setMinimumSize(1100, 760);
        const Json& ui = app_.ui_state();
        // The UI state may not be an object yet; empty texts then stand for no saved position.
        const std::string geometry = ui.is_object() ? record_trimmed(ui, "tech_pack_detail_geometry") : "";
        const std::string zoomed = ui.is_object() ? record_trimmed(ui, "tech_pack_detail_state") : "";
        // Where it was left when that lies on a screen, else over the main
        // window; either way inside the screen's free area.
        restore_window_geometry(this, geometry, zoomed, QSize(1400, 900));

        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(16, 16, 16, 16);
        outer->setSpacing(12);
        auto* header = new QHBoxLayout();
        header->setSpacing(6);
        auto* title = new QLabel(app_.t("tech_pack_detail_title") + QStringLiteral(" - ") +
                                     qs(identity.empty() ? style : identity),
                                 this);
        title->setObjectName(QStringLiteral("section_heading"));
        QFont title_font(QStringLiteral("Segoe UI"), 15);
        title_font.setBold(true);
        title->setFont(title_font);
        header->addWidget(title, 1);
        // Shown while the window is in edit mode, so that the user sees that
        // the fields take typing and that Save stores them.
        edit_mode_label_ = new QLabel(app_.t("tech_pack_detail_edit_mode_on"), this);
        edit_mode_label_->setObjectName(QStringLiteral("tech_pack_detail_edit_mode_label"));
        edit_mode_label_->setStyleSheet(QStringLiteral(
            "QLabel { color: #7a4a00; background: #fff2cc; border: 1px solid #e0b84c; padding: 3px 10px; font-weight: bold; }"));
        edit_mode_label_->setVisible(false);
        header->addWidget(edit_mode_label_);
        header->addSpacing(6);
        const PermissionChecks& permissions = app_.permissions();
        export_button_ = new QPushButton(QStringLiteral("Export TP"), this);
        edit_button_ = new QPushButton(QStringLiteral("Edit"), this);
        save_button_ = new QPushButton(QStringLiteral("Save"), this);
        // Permissions are read once, here. A change of rights while the window is open does not
        // alter these buttons, though switching to edit mode checks its permission again.
        export_button_->setEnabled(permissions.is_action_allowed("action.tech_pack.export_report"));
        edit_button_->setEnabled(permissions.is_action_allowed("action.tech_pack.detail_edit"));
        save_button_->setEnabled(permissions.is_action_allowed("action.tech_pack.detail_save"));
        for (QPushButton* button : {export_button_.data(), edit_button_.data(), save_button_.data()})
            header->addWidget(button);
        outer->addLayout(header);
        // Code that only has the state, such as the tabs, reaches the button through this pointer.
        state_->save_button = save_button_;
        connect(export_button_, &QPushButton::clicked, this, [this] { export_tech_pack_detail_excel(*this); });
        connect(edit_button_, &QPushButton::clicked, this, [this] { toggle_tech_pack_detail_edit_mode(*state_, true); });
        connect(save_button_, &QPushButton::clicked, this, [this] { save_tech_pack_detail_overview(*state_); });

        // Loading card.
        auto* card = new QFrame(this);
        card->setObjectName(QStringLiteral("tech_pack_detail_loading_card"));
        card->setStyleSheet(QStringLiteral(
            "QFrame#tech_pack_detail_loading_card { background: #ffffff; border: 1px solid #cfcfcf; }"));
        auto* card_layout = new QVBoxLayout(card);
        card_layout->setContentsMargins(14, 12, 14, 12);
        auto* card_title = new QLabel(QStringLiteral("Loading Tech Pack Detail..."), card);
        QFont card_font(QStringLiteral("Segoe UI"), 11);
        card_font.setBold(true);
        card_title->setFont(card_font);
        card_title->setStyleSheet(QStringLiteral("color: #333333; border: none;"));
        loading_log_ = new QPlainTextEdit(card);
        loading_log_->setReadOnly(true);
        loading_log_->setFont(QFont(QStringLiteral("Consolas"), 9));
        loading_log_->setStyleSheet(QStringLiteral("color: #666666; background: #ffffff;"));
        // Room for eight lines plus 12 pixels: with a line spacing of 14 the height is 8 * 14 + 12
        // = 124. Longer output scrolls, and progress keeps the last line in view.
        loading_log_->setFixedHeight(loading_log_->fontMetrics().lineSpacing() * 8 + 12);
        loading_log_->setPlainText(QStringLiteral("Preparing detail window for style %1...").arg(qs(style)));
        card_layout->addWidget(card_title);
        card_layout->addWidget(loading_log_);
        outer->addWidget(card);
        outer->addStretch(1);
        loading_card_ = card;
        card->repaint();

        notebook_ = new QTabWidget(this);
        // Kept hidden and out of the layout until the overview is ready, so the user sees the
        // loading card and not a half-built tab.
        notebook_->hide();
        state_->notebook = notebook_;
        for (const TechPackDetailTabName& tab : TECH_PACK_DETAIL_TABS) {
            // Each tab starts as an empty frame; its content comes from render_tab, which finds
            // the frame through frames_.
            auto* frame = new QWidget(notebook_);
            frame->setProperty(TAB_KEY_PROPERTY, QString::fromLatin1(tab.key));
            frame->setContentsMargins(14, 14, 14, 14);
            notebook_->addTab(frame, app_.t(tab.text_key));
            frames_[tab.key] = frame;
        }
        progress(QStringLiteral("Notebook created."));

        render_tab("overview");

        // The card goes and the notebook takes its place.
        outer->removeWidget(card);
        // The layout held header, card and stretch. With the card removed two items are left, so
        // index count - 1 = 1 is the stretch. It has to go, or it would share the free height with
        // the notebook.
        if (QLayoutItem* stretch = outer->takeAt(outer->count() - 1)) delete stretch;
        // Cleared before the card is deleted, so that later progress messages don't write to a box
        // that is on its way out.
        loading_log_ = nullptr;
        loading_card_ = nullptr;
        card->hide();
        card->deleteLater();
        outer->addWidget(notebook_, 1);
        notebook_->show();
        notebook_->setCurrentIndex(0);
        detail_log("Tech Pack Detail overview ready; remaining tabs render on first select and stay cached.");
        // Connected last: adding the first tab and setting the index may emit currentChanged, and
        // those must not start a delayed render.
        connect(notebook_, &QTabWidget::currentChanged, this, [this] { on_tab_changed(); });
        // Reached only when nothing threw, so a window showing the failure panel stays unbuilt.
        built_ = true;
    } catch (const std::exception& failure) {
        show_open_failure(failure);
    }
}

// The window stays on screen with the error but leaves the cache first, so the next attempt to
// open the style makes a new window and doesn't bring the failed one back.
void TechPackDetailWindow::show_open_failure(const std::exception& failure) {
    drop_cache_entry(app_, cache_key_, this);
    const std::string trace = type_name(failure) + ": " + failure.what();
    std::fprintf(stderr, "%s\n", trace.c_str());
    detail_log("open failed: " + trace);
    clear_frame(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    const std::string log_path = (runtime_paths().debug_dir / DETAIL_LOG).string();
    layout->addWidget(failure_panel(this, QStringLiteral("Failed to open Tech Pack Detail"), 11,
                                    qs(trace + "\n\n" + "Log: " + log_path)));
}

// Replaces only the content of this tab's frame; the header and the other tabs stay usable.
void TechPackDetailWindow::show_tab_failure(QWidget* frame, const std::string& key, const std::exception& failure) {
    const std::string trace = type_name(failure) + ": " + failure.what();
    std::fprintf(stderr, "Failed to render tab '%s': %s\n", key.c_str(), trace.c_str());
    detail_log("Failed to render tab '" + key + "': " + trace);
    clear_frame(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(failure_panel(frame, QStringLiteral("Failed to render tab '%1'").arg(qs(key)), 10, qs(trace)));
}

void TechPackDetailWindow::on_tab_changed() {
    const std::string key = get_current_tech_pack_detail_tab_key(*state_);
    // A stale tab has been rendered too, so this test must come before the one for rendered tabs
    // below, which would return without showing the newer record. A tab with edits keeps them.
    if (state_->stale_tabs.count(key) && state_->rendered_tabs.count(key)) {
        TechPackDetailTab& tab = state_->tab(key);
        if (!tab.has_edits()) tab.show_stored(*row_, nullptr);
        state_->stale_tabs.erase(key);
        return;
    }
    // A pending tab already has a timer running. Without this check, switching away and back
    // within the delay would start a second one.
    if (key.empty() || state_->rendered_tabs.count(key) || state_->pending_tabs.count(key)) return;
    QWidget* frame = tab_frame(key);
    if (!frame) return;
    state_->pending_tabs.insert(key);
    clear_frame(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* placeholder = new QLabel(QStringLiteral("Loading..."), frame);
    placeholder->setStyleSheet(QStringLiteral("color: #6c748c;"));
    layout->addWidget(placeholder, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    // The 40 ms delay lets the tab switch and the "Loading..." label be painted before the builder
    // blocks the thread. With the window as context, the call is dropped if the window is
    // destroyed first. The key is captured by value because the local string is gone by then.
    QTimer::singleShot(40, this, [this, key] { render_tab(key); });
}

// Builds a tab at most once; a second call for the same key returns at once until redraw_tab
// clears the mark. Unknown keys and keys without a builder do nothing.
void TechPackDetailWindow::render_tab(const std::string& key) {
    if (state_->rendered_tabs.count(key)) return;
    QWidget* frame = tab_frame(key);
    if (!frame || !builder_of(key)) return;
    // Marked before the build, so a nested call for the same tab can't start it again. The mark
    // also stays after a failure: selecting the tab again shows the same error panel, and only a
    // redraw tries anew.
    state_->rendered_tabs.insert(key);
    state_->pending_tabs.erase(key);
    ++build_counts_[key];
    clear_frame(frame);
    progress(QStringLiteral("Rendering tab: %1").arg(qs(key)));
    QElapsedTimer timer;
    timer.start();
    TechPackDetailTab& tab = state_->tab(key);
    // Set once per tab, so that code holding only the tab can ask for a full rebuild of its
    // widgets.
    if (!tab.redraw) tab.redraw = [this, key] { redraw_tab(key); };
    // The build below reads the current row, so an earlier note that the tab is out of date no
    // longer applies.
    state_->stale_tabs.erase(key);
    try {
        // A baby style's inherited tabs show its lead's data.
        // Other tabs read the row in place.
        const std::optional<Record> inherited_row =
            domain::techpack::tech_pack_inherited_detail_row(*row_, key, tech_pack_detail_library(*state_));
        // Refers to the local inherited_row when there is one, and that record ends with this
        // function. Otherwise it refers to the window's own row, without a copy.
        const Record& effective = inherited_row ? *inherited_row : *row_;
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* host = new QWidget(frame);
        layout->addWidget(host, 1);
        // The builder gets the whole host, or, when the data is inherited, a widget below the
        // banner, so it need not know about the banner.
        QWidget* content = host;
        const std::string inherited = record_trimmed(effective, "_inherited_from_style");
        if (!inherited.empty()) {
            auto* host_layout = new QVBoxLayout(host);
            host_layout->setContentsMargins(0, 0, 0, 0);
            host_layout->setSpacing(10);
            auto* banner = new QLabel(
                QStringLiteral("Inherited from lead style %1. Edit the lead style to update this tab.").arg(qs(inherited)),
                host);
            banner->setObjectName(QStringLiteral("tech_pack_detail_inherited_banner"));
            banner->setStyleSheet(QStringLiteral("color: #6c748c;"));
            host_layout->addWidget(banner);
            content = new QWidget(host);
            host_layout->addWidget(content, 1);
        }
        state_->tabs.build(key, content, effective);
    } catch (const std::exception& failure) {
        show_tab_failure(frame, key, failure);
    }
    // Measured after the try block, so the time covers a failed build with its error panel as
    // well.
    const qint64 ms = timer.elapsed();
    progress(QStringLiteral("Rendered tab: %1 in %2 ms").arg(qs(key)).arg(ms));
    if (key == "bom" || key == "pom")
        append_tech_pack_detail_ui_debug_log("detail-tab-render tab=" + key + " style=" +
                                             display_value(row_->value("style_code", Json(""))) +
                                             " elapsed_ms=" + std::to_string(ms));
}

// Clears the rendered mark, since render_tab would otherwise return at once, and builds the tab
// from the current row.
void TechPackDetailWindow::redraw_tab(const std::string& tab_key) {
    const std::string key = tab_key;  // the caller's string may go with the tab's redraw
    const bool editing = state_->edit_mode;
    state_->rendered_tabs.erase(key);
    render_tab(key);
    // The new widgets don't know the mode yet, so the mode in force before the redraw is applied
    // to them again.
    toggle_tech_pack_detail_edit_mode(*state_, editing);
}

bool TechPackDetailWindow::has_unsaved_edits() const { return state_->tabs.has_edits(); }

// Settles the tab, then makes the row, as it stands at this call, the record its next save is
// compared with.
void TechPackDetailWindow::mark_tab_saved(const std::string& tab) {
    state_->tab(tab).settle();
    state_->tabs.set_base(tab, *row_);
}

const Record* TechPackDetailWindow::base_of(const std::string& tab) const { return state_->tabs.base(tab); }

void TechPackDetailWindow::show_edit_mode(bool editing) {
    if (edit_mode_label_) edit_mode_label_->setVisible(editing);
}

void TechPackDetailWindow::show_pushed_record(const Record& record) {
    // Tabs holding the user's edits keep them; their save goes against the
    // record they were built from. The others show the record: the one in
    // view now, the rest when next selected.
    const std::string current = get_current_tech_pack_detail_tab_key(*state_);
    // A copy, because showing a record may redraw a tab, and redraw_tab erases and inserts in
    // rendered_tabs, which would upset a loop over the set itself.
    const std::set<std::string> built = state_->rendered_tabs;
    for (const std::string& key : built) {
        TechPackDetailTab& tab = state_->tab(key);
        if (tab.read_only() || tab.has_edits()) continue;
        const Record* base = state_->tabs.base(key);
        // A tab whose base already equals the pushed record has nothing new to show. This spares
        // the tab just saved a needless refresh.
        if (base && *base == record) continue;
        if (key == current)
            tab.show_stored(record, nullptr);
        else
            state_->stale_tabs.insert(key);
    }
}

void TechPackDetailWindow::update_synced_attachments(const Record& saved_record) {
    if (!saved_record.is_object()) return;
    (*row_)["attachments_data"] = saved_record.value("attachments_data", Json::array());
    // Runs after the row has its new attachments, and replaces the whole row of the cached window
    // for that style, stamp included. The attachments tab is refreshed last, so it reads the final
    // data.
    update_cached_tech_pack_detail_record(app_, saved_record);
    if (state_->refresh_attachments_tab) state_->refresh_attachments_tab();
}

// Turns closing into hiding. The window keeps its tabs and unsaved edits and stays in the cache,
// ready to be shown again.
void TechPackDetailWindow::closeEvent(QCloseEvent* event) {
    Json& ui = app_.ui_state();
    if (!ui.is_object()) ui = Json::object();
    std::string state = window_state_text(this);
    ui["tech_pack_detail_state"] = state.empty() ? "normal" : state;
    std::string geometry = window_geometry_text(this);
    // An empty geometry text leaves the previously saved one in place.
    if (!geometry.empty()) ui["tech_pack_detail_geometry"] = geometry;
    if (MainWindow* main = app_.main_window()) main->persist_ui_state();
    event->ignore();
    hide();
}

// ---- opening and the cache ---------------------------------------------------------------

std::string tech_pack_detail_cache_key(const Record& row) {
    const Json code = row.is_object() ? row.value("style_code", Json("")) : Json("");
    std::string key = normalize_style_identifier(code);
    // Codes that normalise to nothing fall back to their trimmed text.
    // find_tech_pack_detail_window follows the same two steps; if only one of them changed, open
    // windows would no longer be found.
    return key.empty() ? trim(display_value(code)) : key;
}

TechPackDetailWindow* find_tech_pack_detail_window(MoravelApp& app, const std::string& style_code) {
    auto& windows = window_cache(app).windows;
    std::string key = normalize_style_identifier(Json(style_code));
    if (key.empty()) key = trim(display_value(Json(style_code)));
    auto it = windows.find(key);
    if (it == windows.end()) return nullptr;
    // The window was destroyed but its entry remained; it is removed here and reported as not
    // open.
    if (!it->second) {
        windows.erase(it);
        return nullptr;
    }
    return it->second.data();
}

TechPackDetailWindow* open_tech_pack_detail_window(MoravelApp& app, const Record& list_row) {
    const Json code = list_row.is_object() ? list_row.value("style_code", Json("")) : Json("");
    const std::string normalized = normalize_style_identifier(code);
    // Fields in both records take the stored value, fields in only one are kept: a list row {a: 1,
    // b: 2} with stored {b: 3, c: 4} gives {a: 1, b: 3, c: 4}. Without a stored record the list
    // row is used alone.
    Record merged = list_row.is_object() ? list_row : Record::object();
    // The stored record of the style as the store holds it, over the list row's fields.
    const data::Snapshot library = detail_tech_pack_store(app).snapshot();
    if (const Record* stored = data::techpack::TechPackStore::find_style(library, normalized))
        for (auto it = stored->begin(); it != stored->end(); ++it) merged[it.key()] = it.value();
    // Key and stamp are taken after the merge, so they describe the stored record when there is
    // one, not a list row that may be behind it.
    const std::string key = tech_pack_detail_cache_key(merged);
    const std::string stamp = row_stamp(merged);

    auto& windows = window_cache(app).windows;
    if (!key.empty()) {
        auto it = windows.find(key);
        if (it != windows.end()) {
            QPointer<TechPackDetailWindow> cached = it->second;
            if (!cached) {
                windows.erase(it);
            } else {
                // A record without a stamp gives no sign of change, so the cached window is
                // reused. Any differing stamp asks for a rebuild, older or newer.
                bool rebuild = !stamp.empty() && stamp != cached->record_stamp();
                if (rebuild && cached->has_unsaved_edits()) {
                    // The stored record moved on, but the window holds the user's unsaved values.
                    cached->show();
                    cached->raise();
                    const auto answer = QMessageBox::question(
                        cached, app.t("tech_pack_detail_title"),
                        app.t("tech_pack_detail_unsaved_rebuild", {{"style", display_value(code)}}),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
                    // The question runs its own event loop, in which the window may be destroyed.
                    // The guarded pointer is then null, and the code falls through to creating a
                    // new window.
                    rebuild = answer == QMessageBox::Yes && cached;
                }
                if (!rebuild && cached) {
                    cached->showNormal();
                    if (cached->windowState() & Qt::WindowMinimized)
                        cached->setWindowState(cached->windowState() & ~Qt::WindowMinimized);
                    cached->show();
                    cached->raise();
                    cached->activateWindow();
                    return cached;
                }
                // Erased by key and not through the iterator, which may have become invalid while
                // the question was open.
                windows.erase(key);
                if (cached) {
                    cached->hide();
                    cached->deleteLater();
                }
            }
        }
    }

    auto row = std::make_shared<Record>(std::move(merged));
    auto* window = new TechPackDetailWindow(app, key, row, stamp, app.main_window());
    apply_window_icon(window, false);
    if (!key.empty()) {
        windows[key] = window;
        // The old window of a rebuild is deleted later, when the new one is already registered
        // under the same key. The check keeps that new entry and removes only a dead one or this
        // window's own.
        QObject::connect(window, &QObject::destroyed, &app, [&app, key, window] {
            auto& live = window_cache(app).windows;
            auto it = live.find(key);
            if (it != live.end() && (!it->second || it->second.data() == window)) live.erase(it);
        });
    }
    // Shown before it is built, so that the loading card is visible during the work.
    window->show();
    window->build();
    window->raise();
    window->activateWindow();
    return window;
}

// Brings an open window in line with a record; without a usable style code or an open window
// nothing happens.
void update_cached_tech_pack_detail_record(MoravelApp& app, const Record& record) {
    if (!record.is_object()) return;
    const std::string code = normalize_style_identifier(record.value("style_code", Json("")));
    if (code.empty()) return;
    TechPackDetailWindow* window = find_tech_pack_detail_window(app, code);
    if (!window) return;
    // The new stamp goes with the new data. With the old one, the next open would see a difference
    // and rebuild a window that is already up to date.
    window->set_record_stamp(row_stamp(record));
    Record& row = *window->row();
    // Assigned into the existing record, so all holders of the shared row see it. It precedes the
    // call below because tabs drawn from then on read the row.
    row = record;
    window->show_pushed_record(record);
}

// Normalises the record, puts it in the store and updates an open window, then returns what was
// stored. A value that is not an object gives an empty one; a record without a usable style code
// comes back unchanged and is not stored.
Record upsert_tech_pack_detail_library_record(MoravelApp& app, const Record& record, bool refresh_views) {
    if (!record.is_object()) return Record::object();
    const std::string code = normalize_style_identifier(record.value("style_code", Json("")));
    if (code.empty()) return record;
    Json normalized = data::normalize_tech_pack_record(record);
    Record stored = normalized.is_object() ? Record(normalized) : record;
    // The normalised code overwrites the one in the record, so that the store and the window cache
    // see the same spelling.
    stored["style_code"] = code;
    try {
        // The store takes the record, so every view of it shows it; the module
        // also keeps it over the copies of a load still running.
        (void)refresh_views;
        if (TechPackModule* module = tech_pack_module(app))
            module->upsert_library_record(stored);
        else
            detail_tech_pack_store(app).upsert({stored});
    } catch (const std::exception& failure) {
        // A failure in the store is logged and goes no further: the open window is still updated
        // and the record returned.
        detail_log(std::string("library upsert failed: ") + failure.what());
    }
    update_cached_tech_pack_detail_record(app, stored);
    return stored;
}

std::string get_current_tech_pack_detail_tab_key(const TechPackDetailState& state) {
    // Without a notebook, a current page or a key on the page, the overview counts as the current
    // tab, so callers never get an empty key.
    if (!state.notebook) return "overview";
    QWidget* current = state.notebook->currentWidget();
    if (!current) return "overview";
    const std::string key = current->property(TAB_KEY_PROPERTY).toString().toStdString();
    return key.empty() ? "overview" : key;
}

void toggle_tech_pack_detail_edit_mode(TechPackDetailState& state, bool enabled) {
    // Only switching on needs the permission. Switching off always goes through, so edit mode can
    // be left in any case.
    if (enabled && (!state.app || !state.app->permissions().is_action_allowed("action.tech_pack.detail_edit")))
        return;
    state.edit_mode = enabled;
    state.tabs.set_edit_mode(enabled);
    if (auto* window = qobject_cast<TechPackDetailWindow*>(state.detail_window.data())) window->show_edit_mode(enabled);
}

// ---- debug log -------------------------------------------------------------------------

void append_tech_pack_detail_ui_debug_log(std::string_view message) {
    // Exceptions from logging stop here, since a log that can't be written must not break the
    // rendering that called it.
    try {
        append_debug_log(DETAIL_LOG, message, LogStamp::PlainIso);
    } catch (...) {
    }
}

}  // namespace moravel::gui
