/*
 * Shows start-up progress in a small window until the main interface is ready. A percentage given
 * to update_progress is limited to 0..100, turned into a phase text from the built-in catalogue
 * and passed to show_progress, which sets the bar, the figure and the message together. The bar
 * keeps its own fraction and works out the filled pixels each time it paints. update_progress also
 * runs pending events, while show_progress just repaints, so a caller that must not be re-entered
 * uses the latter.
 */
#include "gui/shell/splash.h"

#include "core/text_catalog.h"
#include "core/version.h"
#include "gui/widgets/window_fit.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace moravel::gui {

QString startup_loading_text(const std::string& language, const char* key, const char* fallback) {
    // An empty text counts as missing, so a language with a blank entry still falls through to
    // English.
    for (const std::string& code : {language, std::string("en")}) {
        const TextMap& texts = builtin_texts(code);
        auto found = texts.find(key);
        if (found != texts.end() && !found->second.empty()) return QString::fromStdString(found->second);
    }
    return QString::fromUtf8(fallback);
}

QString startup_loading_phase_message(const std::string& language, double percentage) {
    // The limits are tested from the highest down and each includes its lower bound: 96 gives the
    // "done" text, 95.9 still the "modules" text.
    double value = std::clamp(percentage, 0.0, 100.0);
    if (value >= 96) return startup_loading_text(language, "main_ui_loading_phase_done", "Opening workspace...");
    if (value >= 78)
        return startup_loading_text(language, "main_ui_loading_phase_modules", "Loading workspace modules...");
    if (value >= 48) return startup_loading_text(language, "main_ui_loading_phase_ui", "Building interface...");
    if (value >= 30)
        return startup_loading_text(language, "main_ui_loading_phase_style", "Preparing interface style...");
    return startup_loading_text(language, "main_ui_loading_message",
                                "Loading local cache and the current module. Please wait a moment.");
}

ProgressStrip::ProgressStrip(QWidget* parent) : QWidget(parent) {
    setFixedHeight(LOADING_PROGRESS_HEIGHT);
    setMinimumWidth(LOADING_PROGRESS_WIDTH);
}

void ProgressStrip::set_fraction(double fraction) {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    update();
}

int ProgressStrip::fill_width() const {
    // A width of 0 or 1 is taken as not laid out yet, and the nominal width stands in for it. With
    // a width of 395 and a fraction of 0.5 the product 197.5 rounds to 198.
    int bar = width() > 1 ? width() : LOADING_PROGRESS_WIDTH;
    return static_cast<int>(std::nearbyint(bar * fraction_));
}

void ProgressStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#ffffff"));
    painter.fillRect(QRect(0, 0, fill_width(), height()), QColor("#0078d7"));
    // The border is drawn last so that the fill cannot cover it. A one-pixel pen draws the right
    // and bottom edges one pixel outside the given rectangle, hence the -1.
    painter.setPen(QColor("#b8b8b8"));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

StartupSplash::StartupSplash(std::string language, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      language_(std::move(language)) {
    setWindowTitle(QString::fromUtf8(APP_NAME));
    setObjectName("startupSplash");
    // Closing the window also deletes it, so a pointer kept to it elsewhere must notice the
    // deletion.
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet("QWidget#startupSplash { background: #ffffff; } QLabel { color: #000000; background: #ffffff; }");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(0);
    // The parameter was moved from in the initialiser list; from here on only language_ holds the
    // language.
    title_ = new QLabel(startup_loading_text(language_, "main_ui_loading_title", "Preparing workspace"), this);
    title_->setFont(QFont("Segoe UI", 12, QFont::Bold));
    column->addWidget(title_);
    column->addSpacing(4 + 10);
    auto* row = new QHBoxLayout();
    message_ = new QLabel(startup_loading_phase_message(language_, 0), this);
    message_->setFont(QFont("Segoe UI", 9));
    message_->setWordWrap(true);
    percent_ = new QLabel("0%", this);
    percent_->setFont(QFont("Segoe UI", 9, QFont::Bold));
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for the widest figure is reserved at once, so the message beside it does not rewrap as
    // the number grows from "0%" to "100%".
    percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance("100%") + 6);
    row->addWidget(message_, 1);
    row->addWidget(percent_);
    column->addLayout(row);
    column->addSpacing(18);
    bar_ = new ProgressStrip(this);
    column->addWidget(bar_);
    setFixedSize(LOADING_POPUP_WIDTH, LOADING_POPUP_HEIGHT);
    center_window(this, LOADING_POPUP_WIDTH, LOADING_POPUP_HEIGHT);
}

void StartupSplash::show_progress(int percentage, const QString& message) {
    percentage_ = std::clamp(percentage, 0, 100);
    bar_->set_fraction(percentage_ / 100.0);
    percent_->setText(QString::number(percentage_) + "%");
    message_->setText(message);
    // Paints at once. update() would wait for the event loop, which does not run while the caller
    // is busy.
    repaint();
}

void StartupSplash::update_progress(double percentage) {
    double value = std::clamp(percentage, 0.0, 100.0);
    // The phase follows the unrounded value: 47.6 is shown as 48% but keeps the "style" text,
    // because 47.6 is below 48.
    show_progress(static_cast<int>(std::lround(value)), startup_loading_phase_message(language_, value));
    QCoreApplication::processEvents();
}

QString StartupSplash::message() const { return message_->text(); }

QString StartupSplash::title() const { return title_->text(); }

void StartupSplash::set_texts(const QString& title, const QString& message) {
    title_->setText(title);
    message_->setText(message);
}

void center_window(QWidget* window, int width, int height) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect rect(0, 0, width, height);
    // On an available area of 1920 x 1040 at the origin, a window of 440 x 152 gets its top left
    // corner at 740, 444 before kept_inside adjusts it.
    rect.moveCenter(area.center());
    window->setGeometry(kept_inside(rect, area, window_frame_margins(window)));
}

}  // namespace moravel::gui
