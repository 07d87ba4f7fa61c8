/*
 * Lets the user edit the desktop window's colours in a dialog with one row per entry of
 * DESKTOP_THEME_FIELDS. The colour texts in values_ are what the rows stand for; a choice goes
 * through show_value, which records the colour and paints its swatch. Apply, Save and Reset
 * default each write a whole normalised theme back into the rows and hand it to apply_theme, which
 * skips a theme already in use. Save first sends the theme to the runner and applies it when the
 * write has answered, with saving_ and save_request_ guarding that gap.
 */
#include "gui/tools/theme_dialog.h"

#include "data/desktop_theme.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/qt_text.h"

#include <QColorDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

// What the store write of Save gives back.
struct ThemeWrite {
    // What save_desktop_theme returned; it is read only when `error` is empty.
    Json stored;
    // Empty means the write succeeded.
    std::string error;
};

}  // namespace

AdjustThemeDialog::AdjustThemeDialog(MoravelApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName("adjustThemeDialog");
    setWindowTitle(app_.t("theme_dialog_title"));
    // The default chooser. QColorDialog returns an invalid colour when the user cancels, which
    // choose() takes as no change.
    pick_color = [](const QColor& initial, QWidget* owner, const QString& title) {
        return QColorDialog::getColor(initial, owner, title);
    };
    started_from_ = normalize_desktop_theme(app_.theme().desktop_theme);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(0);
    auto* heading = new QLabel(app_.t("theme_dialog_title"), this);
    set_named_style(heading, QStringLiteral("Section"));
    auto* subtitle = new QLabel(app_.t("theme_dialog_subtitle"), this);
    subtitle->setObjectName("themeDialogSubtitle");
    subtitle->setWordWrap(true);
    subtitle->setMaximumWidth(560);
    set_named_style(subtitle, QStringLiteral("Muted"));
    subtitle->setStyleSheet(QStringLiteral("background-color: transparent;"));
    layout->addWidget(heading);
    layout->addSpacing(4);
    layout->addWidget(subtitle);
    layout->addSpacing(14);

    auto* rows = new QGridLayout();
    rows->setHorizontalSpacing(10);
    rows->setVerticalSpacing(8);
    const int char_width = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    int row = 0;
    for (const data::DesktopThemeField& field : DESKTOP_THEME_FIELDS) {
        // A copy, because the click handler below captures it by value and runs long after this
        // loop.
        const std::string key = field.key;
        auto* label = new QLabel(app_.t(field.label_key), this);
        auto* swatch = new QLabel(this);
        swatch->setObjectName(qs("swatch_" + key));
        swatch->setMinimumWidth(char_width * 18);
        swatch->setFixedHeight(fontMetrics().height() + 12);
        swatch->setCursor(Qt::PointingHandCursor);
        // A QLabel has no clicked signal, so eventFilter turns a mouse release on the swatch into
        // choose().
        swatch->installEventFilter(this);
        auto* choose_button = new QPushButton(app_.t("theme_choose_color"), this);
        choose_button->setObjectName(qs("choose_" + key));
        connect(choose_button, &QPushButton::clicked, this, [this, key] { choose(key); });
        rows->addWidget(label, row, 0);
        rows->addWidget(swatch, row, 1);
        rows->addWidget(choose_button, row, 2);
        swatches_[key] = swatch;
        // The swatch must be in swatches_ before this call: show_value paints what it finds there
        // and would skip a missing one. A key absent from the starting theme gets the field's
        // default colour.
        show_value(key, started_from_.value(key, std::string(field.default_color)));
        ++row;
    }
    rows->setColumnStretch(1, 1);
    layout->addLayout(rows);
    layout->addSpacing(16);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    for (const char* text_key : {"theme_apply", "theme_save", "theme_reset"}) {
        auto* push = new QPushButton(app_.t(text_key), this);
        push->setObjectName(QLatin1String(text_key));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press this one.
        push->setAutoDefault(false);
        buttons_[text_key] = push;
        actions->addWidget(push);
    }
    actions->addStretch(1);
    auto* close_button = new QPushButton(app_.t("close"), this);
    close_button->setObjectName("close");
    close_button->setAutoDefault(false);
    buttons_["close"] = close_button;
    actions->addWidget(close_button);
    layout->addLayout(actions);

    connect(buttons_["theme_apply"], &QPushButton::clicked, this, [this] { apply(); });
    connect(buttons_["theme_save"], &QPushButton::clicked, this, [this] { save(); });
    connect(buttons_["theme_reset"], &QPushButton::clicked, this, [this] { reset_default(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    app_.center_dialog(this, 560, 520);
    setFixedSize(size());
}

// Buttons are found by their text key, the Close button by "close"; an unknown key gives null.
QPushButton* AdjustThemeDialog::button(const std::string& text_key) const {
    auto found = buttons_.find(text_key);
    return found == buttons_.end() ? nullptr : found->second;
}

bool AdjustThemeDialog::eventFilter(QObject* watched, QEvent* event) {
    // Returning true ends the release here once a swatch has used it; other events go on to
    // QDialog.
    if (event->type() == QEvent::MouseButtonRelease)
        for (const auto& [key, swatch] : swatches_)
            if (swatch == watched) {
                choose(key);
                return true;
            }
    return QDialog::eventFilter(watched, event);
}

void AdjustThemeDialog::show_value(const std::string& key, const std::string& color) {
    // The value is recorded even for a key without a swatch; the lookup below then yields null and
    // the painting is skipped.
    values_[key] = color;
    if (QLabel* swatch = swatches_[key])
        swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #8a94a3;").arg(qs(color)));
}

void AdjustThemeDialog::choose(const std::string& key) {
    // Checked first, since values_[key] below would add an empty entry for an unknown key, and
    // edited_theme would pick it up.
    if (!swatches_.count(key)) return;
    std::string current = values_[key];
    if (current.empty()) current = started_from_.value(key, std::string());
    // Without a chooser the result is an invalid QColor, the same as a cancelled choice.
    const QColor picked = pick_color ? pick_color(QColor(qs(current)), this, app_.t("theme_choose_color")) : QColor();
    if (!picked.isValid()) return;
    // QColor::name gives "#rrggbb": red 255, green 128, blue 0 arrives here as "#ff8000".
    show_value(key, normalize_hex_color(Json(picked.name().toLower().toStdString()), current));
}

Json AdjustThemeDialog::edited_theme() const {
    Json theme = Json::object();
    for (const auto& [key, color] : values_) theme[key] = color;
    return normalize_desktop_theme(theme);
}

void AdjustThemeDialog::apply_theme(const Json& theme) {
    // The running theme is normalised before the comparison, so a mere difference in form does not
    // cause a new styling of the window.
    if (theme == normalize_desktop_theme(app_.theme().desktop_theme)) return;
    app_.theme().apply_desktop_theme(theme, false);
}

void AdjustThemeDialog::apply() {
    const Json theme = edited_theme();
    // The rows take the normalised colours, so they show what is applied. `theme` is a separate
    // object, so changing values_ here does not disturb the loop.
    for (const auto& [key, color] : theme.items()) show_value(key, color.get<std::string>());
    apply_theme(theme);
}

void AdjustThemeDialog::reset_default() {
    // Changes the rows and the running window without writing to the store; a later Save would
    // store these colours.
    const Json theme = default_desktop_theme();
    for (const auto& [key, color] : theme.items()) show_value(key, color.get<std::string>());
    apply_theme(theme);
}

void AdjustThemeDialog::set_buttons_enabled(bool enabled) {
    // Close and the colour rows are left out, so they stay usable while a save runs.
    for (const char* key : {"theme_apply", "theme_save", "theme_reset"})
        if (QPushButton* push = button(key)) push->setEnabled(enabled);
}

void AdjustThemeDialog::save() {
    if (saving_) return;
    // Both functions below hold copies of this theme, so colours chosen during the write are not
    // part of the save.
    const Json theme = edited_theme();
    for (const auto& [key, color] : theme.items()) show_value(key, color.get<std::string>());
    const std::uint64_t request = ++save_request_;
    saving_ = true;
    set_buttons_enabled(false);
    // The first function works on copies and does not touch the dialog; its ThemeWrite is handed
    // to the second, which updates the widgets.
    app_.runner().run(
        this,
        [db_path = app_.data().db_path(), theme] {
            ThemeWrite write;
            try {
                write.stored = data::save_desktop_theme(db_path, theme);
            } catch (const std::exception& failure) {
                write.error = failure.what();
                // An exception with an empty text would otherwise look like a successful write.
                if (write.error.empty()) write.error = "unknown error";
            }
            return write;
        },
        [this, request, theme](ThemeWrite write) {
            if (request != save_request_) return;
            // Released before the message boxes below, which run their own event loop and return
            // only when the user closes them.
            saving_ = false;
            set_buttons_enabled(true);
            if (!write.error.empty()) {
                // Shown for this run; the colours stay in the rows to save again.
                apply_theme(theme);
                const QString text = app_.t("theme_save_failed", {{"error", write.error}});
                app_.set_status(text);
                QMessageBox::warning(this, app_.t("theme_dialog_title"), text);
                return;
            }
            apply_theme(write.stored);
            app_.set_status(app_.t("theme_saved"));
            QMessageBox::information(this, app_.t("theme_dialog_title"), app_.t("theme_saved"));
        });
}

}  // namespace moravel::gui
