/*
 * Shows the module buttons in a column and turns mouse input on them into either a click or a
 * reordering drop. The constructor makes one hidden button per key; render then places the allowed
 * ones in order and records them in placed_, which recolor and drop_target walk. An event filter
 * on the buttons tracks a drag and reports source and target by signal, leaving the order itself
 * unchanged here. move_module_before computes a new order from two such keys.
 */
#include "gui/shell/sidebar.h"

#include "gui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace moravel::gui {

namespace {

bool sidebar_contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

QFont sidebar_font(const QWidget* widget) {
    QFont font = widget->font();
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    font.setPointSize(10);
    font.setBold(true);
    return font;
}

}  // namespace

// Moves source to just before target and gives true only when it did so; equal keys, a key that is
// not allowed or one missing from the order leave the list untouched. With order a, b, c, d,
// moving a before d gives b, c, a, d, and moving d before b gives a, d, b, c.
bool move_module_before(std::vector<std::string>& module_order, const std::vector<std::string>& allowed,
                        const std::string& source, const std::string& target) {
    if (source == target || !sidebar_contains(allowed, source) || !sidebar_contains(allowed, target)) return false;
    auto from = std::find(module_order.begin(), module_order.end(), source);
    if (from == module_order.end() || !sidebar_contains(module_order, target)) return false;
    module_order.erase(from);
    // The target is looked up after the erase, because erasing shifts the later elements and
    // invalidates iterators to them.
    module_order.insert(std::find(module_order.begin(), module_order.end(), target), source);
    return true;
}

Sidebar::Sidebar(const std::vector<std::string>& keys, QWidget* parent) : QWidget(parent) {
    set_named_style(this, QStringLiteral("Sidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 16, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(12, 4, 12, 10);
    section_label_ = new QLabel(this);
    set_named_style(section_label_, QStringLiteral("Section"));
    hide_button_ = new QPushButton(QStringLiteral("\u25C0"), this);
    hide_button_->setObjectName(QStringLiteral("sidebarHideButton"));
    hide_button_->setFlat(true);
    hide_button_->setFocusPolicy(Qt::NoFocus);
    hide_button_->setCursor(Qt::PointingHandCursor);
    hide_button_->setFont(sidebar_font(this));
    header->addWidget(section_label_);
    header->addStretch(1);
    header->addWidget(hide_button_);
    column->addLayout(header);
    connect(hide_button_, &QPushButton::clicked, this, &Sidebar::hide_requested);

    auto* area = new QWidget(this);
    set_named_style(area, QStringLiteral("Sidebar"));
    button_column_ = new QVBoxLayout(area);
    button_column_->setContentsMargins(8, 0, 8, 0);
    button_column_->setSpacing(6);  // 3 above and 3 below each button
    column->addWidget(area);
    column->addStretch(1);

    for (std::string_view key : keys) {
        auto* button = new QPushButton(QString::fromUtf8(key.data(), static_cast<int>(key.size())), area);
        button->setObjectName(QStringLiteral("moduleButton_") + QString::fromUtf8(key.data(), int(key.size())));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(sidebar_font(this));
        button->setVisible(false);
        button->installEventFilter(this);
        // The click handler holds its own copy of the key, since it outlives the caller's list.
        const std::string module_key(key);
        connect(button, &QPushButton::clicked, this, [this, module_key] {
            // A drop ending on this button must not also open its module.
            if (suppress_click_) return;
            emit module_clicked(QString::fromStdString(module_key));
        });
        buttons_[module_key] = button;
    }
}

QPushButton* Sidebar::button(const std::string& key) const {
    auto it = buttons_.find(key);
    return it == buttons_.end() ? nullptr : it->second;
}

// Rebuilds the column from scratch: taking every button out first makes the layout follow the
// order of `allowed`, not the order of creation. Buttons are reused, never recreated, so their
// connections and event filter stay. A key without a button is skipped and does not enter placed_.
void Sidebar::render(const std::vector<std::string>& allowed) {
    for (auto& [key, button] : buttons_) {
        button_column_->removeWidget(button);
        button->setVisible(false);
    }
    placed_.clear();
    for (const std::string& key : allowed) {
        QPushButton* b = button(key);
        if (!b) continue;
        button_column_->addWidget(b);
        b->setVisible(true);
        placed_.push_back(key);
    }
}

// Styles only the placed buttons, so after a render that shows further modules it has to run again
// to colour them. When `current` matches none of them, no button gets the accent.
void Sidebar::recolor(const Json& theme, const std::string& current) {
    const QString accent = theme_color(theme, "accent").name();
    const QString soft = theme_color(theme, "accent_soft").name();
    const QString hover = theme_color(theme, "accent_hover").name();
    const QString text = theme_color(theme, "text").name();
    const QString sidebar_bg = theme_color(theme, "sidebar_bg").name();
    auto sheet = [](const QString& bg, const QString& fg, const QString& hover_bg, const QString& hover_fg) {
        return QStringLiteral(
                   "QPushButton { background-color: %1; color: %2; border: none; text-align: left; "
                   "padding: 10px 14px; }"
                   "QPushButton:hover { background-color: %3; color: %4; }"
                   "QPushButton:pressed { background-color: %3; color: %4; }")
            .arg(bg, fg, hover_bg, hover_fg);
    };
    for (const std::string& key : placed_) {
        QPushButton* b = button(key);
        if (key == current) {
            b->setStyleSheet(sheet(accent, QStringLiteral("#ffffff"), accent, QStringLiteral("#ffffff")));
        } else {
            b->setStyleSheet(sheet(soft, text, hover, text));
        }
    }
    hide_button_->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                                               "padding: 0px 4px; }"
                                               "QPushButton:hover { background-color: %1; color: %3; }")
                                    .arg(sidebar_bg, text, accent));
}

void Sidebar::translate(const std::function<QString(std::string_view)>& t) {
    section_label_->setText(t("menu_section"));
    hide_button_->setText(QStringLiteral("\u25C0"));
    // Hidden buttons are relabelled too, so a later render can show them without another
    // translate.
    for (auto& [key, button] : buttons_) button->setText(t("menu_" + key));
}

// Gives the module whose button lies under a global y, otherwise the one whose centre is nearest;
// none only when no placed button is visible. With buttons at 100 to 140 and 146 to 186, y 144
// falls in the gap: the centres 120 and 166 are 24 and 22 away, so the second wins. At y 143 both
// are 23 away and the strict comparison keeps the first. Above or below the column this yields the
// first or last button.
std::optional<std::string> Sidebar::drop_target(int global_y) const {
    std::optional<std::string> nearest;
    int best = INT_MAX;
    for (const std::string& key : placed_) {
        const QPushButton* b = button(key);
        if (!b || !b->isVisible()) continue;
        const int top = b->mapToGlobal(QPoint(0, 0)).y();
        const int bottom = top + b->height();
        if (global_y >= top && global_y <= bottom) return key;
        const int distance = std::abs(global_y - (top + b->height() / 2));
        if (distance < best) {
            best = distance;
            nearest = key;
        }
    }
    return nearest;
}

// Follows a drag across three events: a left press records key and height, a move past the
// threshold marks it as dragging, and the release looks up the target. Each event is still passed
// on, so the button keeps its normal pressed look and click.
bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    auto* pressed_button = qobject_cast<QPushButton*>(watched);
    if (!pressed_button) return QWidget::eventFilter(watched, event);
    std::string key;
    for (const auto& [k, b] : buttons_) {
        if (b == pressed_button) key = k;
    }
    if (key.empty()) return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            drag_ = {key, static_cast<int>(mouse->globalPosition().y()), false};
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->buttons() & Qt::LeftButton) && drag_.source_key == key &&
            std::abs(static_cast<int>(mouse->globalPosition().y()) - drag_.press_y_root) >= DRAG_THRESHOLD_PX) {
            // Stays set until the release, so moving back to the starting point does not turn the
            // drag into a click again.
            drag_.dragging = true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        const DragState ended = drag_;
        // Cleared before any of the exits below, so each left release ends the drag, whether or
        // not a target is found.
        drag_ = DragState{};
        if (ended.source_key.empty() || !ended.dragging) break;  // an ordinary click
        const auto target = drop_target(static_cast<int>(mouse->globalPosition().y()));
        if (!target) break;
        // This filter runs before the button's own release, which emits the
        // click; the click sees the flag and does nothing.
        suppress_click_ = true;
        // The timer clears the flag even when the release produced no click, as when the pointer
        // ended off the pressed button; otherwise the next real click would be swallowed.
        QTimer::singleShot(CLICK_SUPPRESS_MS, this, [this] { suppress_click_ = false; });
        // Source and target can be the same key when the drag ends over its own button;
        // move_module_before refuses such a pair.
        emit module_dropped(QString::fromStdString(ended.source_key), QString::fromStdString(*target));
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace moravel::gui
