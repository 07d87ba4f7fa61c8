/*
 * Supplies the icon for the windows, from a picture file or else drawn in code, and builds two
 * page skeletons for callers to fill. The icon is made once per process and then shared by later
 * calls. Both page builders install a layout on the page they are given, so it must not have one
 * yet. The widgets they return belong to that page through Qt's parent chain and die with it.
 */
#include "gui/shell/window_icon.h"

#include "core/paths.h"
#include "core/shared_tables.h"
#include "gui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace moravel::gui {

std::filesystem::path resolve_runtime_asset(std::string_view relative) {
    // The argument must be relative: joined with an absolute path, the project folder would be
    // dropped.
    return runtime_paths().project_dir / std::filesystem::path(relative);
}

QImage draw_app_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this fill the corners outside the rounded
    // square would show them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 16 the factor is 0.25, so the 60-unit square below comes out 15 pixels wide.
    painter.scale(size / 64.0, size / 64.0);  // drawn on a 64-unit square

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#1f4f82")));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);

    // A shirt: shoulders, short sleeves, body; a collar notch at the neck.
    QPainterPath shirt;
    shirt.moveTo(24, 13);
    shirt.lineTo(13, 18);
    shirt.lineTo(7, 30);
    shirt.lineTo(15, 34);
    shirt.lineTo(18, 28);
    shirt.lineTo(18, 52);
    shirt.lineTo(46, 52);
    shirt.lineTo(46, 28);
    shirt.lineTo(49, 34);
    shirt.lineTo(57, 30);
    shirt.lineTo(51, 18);
    shirt.lineTo(40, 13);
    // The neck curves from the right shoulder back to the left. Its lowest point is at y 17.5,
    // halfway between 13 and the control point's 22, so the seam starting at 19.5 lies just below
    // it.
    shirt.quadTo(32, 22, 24, 13);
    shirt.closeSubpath();
    painter.setBrush(QColor(QStringLiteral("#ffffff")));
    painter.drawPath(shirt);

    // A seam line down the front in the background colour.
    painter.setPen(QPen(QColor(QStringLiteral("#9fb8d3")), 1.6));
    painter.drawLine(QPointF(32, 19.5), QPointF(32, 50));
    return image;
}

QIcon app_icon() {
    // Built on the first call, which must come after the QApplication exists because pixmaps need
    // it. A picture file added later is not noticed until the next start.
    static const QIcon icon = [] {
        QIcon result;
        const QImage file(QString::fromStdString(
            resolve_runtime_asset(std::string("assets/") + std::string(WINDOW_ICON_PNG)).string()));
        for (int size : WINDOW_ICON_SIZES) {
            // Each size is scaled from the full picture, not from the size before, so blur does
            // not add up. The aspect ratio is ignored, which stretches a picture that is not
            // square.
            const QImage image = file.isNull()
                                     ? draw_app_icon(size)
                                     : file.convertToFormat(QImage::Format_ARGB32)
                                           .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            result.addPixmap(QPixmap::fromImage(image));
        }
        return result;
    }();
    return icon;
}

// The window may be null, so a call can set the default icon alone.
void apply_window_icon(QWidget* window, bool make_default) {
    const QIcon icon = app_icon();
    if (window) window->setWindowIcon(icon);
    if (make_default) QApplication::setWindowIcon(icon);
}

PlaceholderLabels build_placeholder_page(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PlaceholderLabels labels;
    labels.title = new QLabel(page);
    set_named_style(labels.title, QStringLiteral("Section"));
    labels.subtitle = new QLabel(page);
    set_named_style(labels.subtitle, QStringLiteral("Muted"));
    // On a card the muted colour alone: the content background would show as a band.
    labels.subtitle->setStyleSheet(QStringLiteral("background-color: transparent;"));
    labels.notice = new QLabel(page);
    // The title is left out of this loop and stays on one line without a width limit.
    for (QLabel* wrapped : {labels.subtitle, labels.notice}) {
        wrapped->setWordWrap(true);
        wrapped->setMaximumWidth(780);
        wrapped->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // No alignment flag: a wrapped label then takes the width it may have and
    // its height follows, instead of being cut to its one-line size.
    column->addWidget(labels.title);
    column->addSpacing(8);
    column->addWidget(labels.subtitle);
    column->addSpacing(18);
    column->addWidget(labels.notice);
    // The stretch takes the spare height; without it the labels would be spread down the page.
    column->addStretch(1);
    return labels;
}

QWidget* create_scrollable_module_content(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(page);
    set_named_style(area, QStringLiteral("Card"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);  // the content takes the page's width
    // With this bar off, content whose minimum width exceeds the viewport is cut off at the side,
    // so what goes in must be able to wrap or shrink.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Made without a parent because setWidget hands it to the scroll area, which then deletes it.
    auto* content = new QWidget();
    set_named_style(content, QStringLiteral("Card"));
    area->setWidget(content);
    column->addWidget(area);
    return content;
}

}  // namespace moravel::gui
