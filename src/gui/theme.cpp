/*
 * Turns a theme, a JSON object of named colours, into what Qt paints. A colour reaches the screen
 * in two ways: through one application-wide style sheet whose rules select widgets by a property,
 * and through palettes and row tags set widget by widget. The service keeps the theme in use;
 * applying one normalises it, stores it on request, rebuilds the sheet, recolours the main window
 * and then runs the hooks. The main window also carries the theme as JSON text, from which other
 * widgets read it back.
 */
#include "gui/theme.h"

#include "gui/widgets/data_table.h"

#include <QApplication>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>

namespace moravel::gui {

namespace {

// A key the theme lacks gives an empty string, so callers pass a theme that has been normalised
// first.
QString color_of(const Json& theme, const char* key) {
    return QString::fromStdString(theme.value(key, std::string()));
}

}  // namespace

// Normalises on each call, so a raw or partial theme will do. A key that is still absent
// afterwards comes out as black.
QColor theme_color(const Json& theme, std::string_view key) {
    const Json normalized = normalize_desktop_theme(theme);
    return QColor(QString::fromStdString(normalized.value(std::string(key), std::string("#000000"))));
}

// Builds the sheet as plain text, one rule per line. The general QLabel colour sits beside rules
// for named labels; those win because a selector with a property is more specific.
QString build_style_sheet(const Json& raw_theme) {
    const Json theme = normalize_desktop_theme(raw_theme);
    const QString shell = color_of(theme, "shell_bg");
    const QString sidebar = color_of(theme, "sidebar_bg");
    const QString content = color_of(theme, "content_bg");
    const QString card = color_of(theme, "card_bg");
    const QString text = color_of(theme, "text");
    const QString muted = color_of(theme, "muted");
    const QString accent = color_of(theme, "accent");
    const QString tree_bg = color_of(theme, "tree_bg");
    const QString border = QStringLiteral("#c9d1db");
    const QString font = QStringLiteral("\"Segoe UI\"");

    QString sheet;
    auto rule = [&](const QString& selector, const QString& body) {
        sheet += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
    };
    // The selector matches on the style property: kind QWidget and style Card give
    // QWidget[moravelStyle="Card"]. A widget without the property is left alone by these rules.
    auto named = [](const char* kind, const char* style) {
        return QStringLiteral("%1[%2=\"%3\"]").arg(QLatin1String(kind), QLatin1String(STYLE_PROPERTY),
                                                    QLatin1String(style));
    };

    rule(named("QWidget", "AppShell"), "background-color: " + shell + ";");
    rule(named("QWidget", "Sidebar"), "background-color: " + sidebar + ";");
    rule(named("QWidget", "Content"), "background-color: " + content + ";");
    rule(named("QWidget", "Card"), "background-color: " + card + ";");
    rule("QLabel", "color: " + text + ";");
    rule(named("QLabel", "Title"),
         "font-family: " + font + "; font-size: 18pt; font-weight: bold; color: " + text +
             "; background-color: " + content + ";");
    rule(named("QLabel", "Muted"), "color: " + muted + "; background-color: " + content + ";");
    rule(named("QLabel", "Section"),
         "font-family: " + font + "; font-size: 11pt; font-weight: bold; color: " + text + ";");
    rule(named("QLabel", "FieldLabel"),
         "font-family: " + font + "; font-size: 9pt; font-weight: bold; color: " + text + ";");
    rule(named("QAbstractButton", "SidebarToggle"),
         "font-family: " + font + "; font-size: 10pt; font-weight: bold; padding: 2px 4px;");

    // The state rules are equally specific, so the later one wins where several apply. A pressed
    // button is also hovered, so pressed has to follow hover. Hover sets just the border colour,
    // which lets a focused button keep its 2px border.
    const QString alert = named("QPushButton", "UpdateAlert");
    rule(alert,
         "font-family: " + font + "; font-size: 9pt; font-weight: bold; color: #ffffff; "
         "background-color: #d93025; border: 1px solid #a50e0e; border-radius: 2px; padding: 3px 10px;");
    rule(alert + ":focus", "border: 2px solid #a50e0e;");
    rule(alert + ":hover", "color: #ffffff; background-color: #b3261e; border-color: #8c1d18;");
    rule(alert + ":pressed", "color: #ffffff; background-color: #8c1d18; border-color: #8c1d18;");
    rule(alert + ":disabled", "color: #f5c2c0; background-color: #8f8f8f;");

    // Tables: stripes come from row tags, so only the frame, the base colour
    // and the selection are set here (an ::item rule would hide the stripes).
    rule("QTreeView",
         "border: 1px solid " + border + "; background-color: " + tree_bg + "; color: " + text +
             "; selection-background-color: " + accent + "; selection-color: #ffffff;");
    rule("QTreeView QHeaderView::section",
         "border: 1px solid " + border + "; border-left: none; border-top: none; background-color: " +
             shell + "; color: " + text + "; padding: 3px 6px;");
    return sheet;
}

// Qt does not match style-sheet selectors again when a property changes. The unpolish and polish
// pair forces it; without them the widget would keep its former look.
void set_named_style(QWidget* widget, const QString& style) {
    if (!widget) return;
    widget->setProperty(STYLE_PROPERTY, style);
    // Plain widgets paint a style-sheet background only when asked to.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// A dialog counts as its own window, so it yields null unless the property was set on the dialog
// itself; build_style sets it on the main window. An empty theme is also returned as null, so
// callers have one case to test.
Json window_desktop_theme(const QWidget* widget) {
    if (!widget) return Json();
    const QWidget* window = widget->window();
    const QVariant value = window ? window->property(WINDOW_THEME_PROPERTY) : QVariant();
    if (!value.isValid()) return Json();
    const Json theme = parse_record_json(value.toString().toStdString());
    return theme.empty() ? Json() : theme;
}

// Walks the whole tree below the widget, the widget itself included. The colours are worked out
// once before the loop, because theme_color normalises the theme at each call.
void apply_desktop_theme_to_widgets(QWidget* widget, const Json& raw_theme) {
    if (!widget) return;
    const Json theme = normalize_desktop_theme(raw_theme);
    const QColor card = theme_color(theme, "card_bg");
    const QColor odd = theme_color(theme, "tree_odd");
    const QColor even = theme_color(theme, "tree_even");

    QList<QWidget*> widgets = widget->findChildren<QWidget*>();  // secondary windows are children too
    widgets.prepend(widget);
    for (QWidget* child : widgets) {
        if (auto* table = qobject_cast<DataTable*>(child)) {
            table->tag_configure(QStringLiteral("odd_row"), odd);
            table->tag_configure(QStringLiteral("even_row"), even);
        } else if (auto* area = qobject_cast<QScrollArea*>(child)) {
            // Both the viewport and the page inside it need the colour, and an area without a page
            // gives null. Auto-fill is switched on even where a page had turned it off, as without
            // it the palette colour would not be painted.
            for (QWidget* page : {area->viewport(), area->widget()}) {
                if (!page) continue;
                QPalette palette = page->palette();
                palette.setColor(QPalette::Window, card);
                page->setPalette(palette);
                page->setAutoFillBackground(true);
            }
        }
    }
}

DesktopThemeService::DesktopThemeService(std::filesystem::path db_path)
    : desktop_theme(default_desktop_theme()), db_path_(std::move(db_path)) {}

// The future is kept until load_desktop_theme collects it. Starting a second read before that
// replaces the first.
void DesktopThemeService::begin_loading(TaskRunner& runner) {
    pending_ = data::load_desktop_theme_async(runner, db_path_);
}

// Waits if the worker is still reading, and rethrows what it threw. Taking the result empties the
// future, so a later call reads the store directly. On a failure the theme in use stays as it was.
Json DesktopThemeService::load_desktop_theme() {
    if (pending_.valid()) desktop_theme = pending_.get();
    else desktop_theme = data::load_desktop_theme(db_path_);
    return desktop_theme;
}

Json DesktopThemeService::save_desktop_theme(const Json& theme) {
    desktop_theme = data::save_desktop_theme(db_path_, theme);
    return desktop_theme;
}

// A null, empty or non-object theme means the one in use, or the default if there is none, so a
// call without arguments simply applies the current theme again.
Json DesktopThemeService::apply_desktop_theme(const Json& theme, bool persist) {
    Json chosen = theme;
    if (!chosen.is_object() || chosen.empty()) {
        chosen = (desktop_theme.is_object() && !desktop_theme.empty()) ? desktop_theme : default_desktop_theme();
    }
    chosen = normalize_desktop_theme(chosen);
    // Saving comes before anything on screen changes: if it throws, the window and the style sheet
    // keep the former theme.
    if (persist) {
        chosen = save_desktop_theme(chosen);
    } else {
        desktop_theme = chosen;
    }
    build_style();
    if (main_window) {
        QPalette palette = main_window->palette();
        palette.setColor(QPalette::Window, theme_color(chosen, "shell_bg"));
        main_window->setPalette(palette);
        main_window->setAutoFillBackground(true);
        apply_desktop_theme_to_widgets(main_window, chosen);
    }
    // The hooks run last and find the window already recoloured. An empty one is skipped, since
    // calling it would throw.
    for (const auto& hook : on_applied) {
        if (hook) hook(chosen);
    }
    return chosen;
}

// The theme field is public and may have been assigned raw, so it is normalised again here.
// Without a QApplication only the window property is updated.
void DesktopThemeService::build_style() {
    desktop_theme = normalize_desktop_theme(desktop_theme);
    if (main_window) {
        main_window->setProperty(WINDOW_THEME_PROPERTY, QString::fromStdString(desktop_theme.dump()));
    }
    auto* app = qobject_cast<QApplication*>(QApplication::instance());
    if (!app) return;
    // The factory is asked first because create returns null for a style it does not offer.
    if (app->style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0 &&
        QStyleFactory::keys().contains(QStringLiteral("Fusion"), Qt::CaseInsensitive)) {
        app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    app->setStyleSheet(build_style_sheet(desktop_theme));
    default_label_foreground = color_of(desktop_theme, "text");
    default_label_background = main_window ? main_window->palette().color(QPalette::Window).name()
                                           : color_of(desktop_theme, "shell_bg");
}

}  // namespace moravel::gui
