/*
 * Finds the accounts waiting for approval that the signed-in user may approve, for the count on
 * the bell and for a dialog listing them. Both take the same path: the role is read on the calling
 * thread, the account list is fetched and filtered on the runner, and the rows return to a
 * callback that touches the widgets. No result is kept, so each refresh and each opening reads
 * again, and the bell may show an older count than the dialog.
 */
#include "gui/shell/notification_service.h"

#include "core/text.h"
#include "data/gateways.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

// Accounts waiting for approval that a user of `role` may approve.
std::vector<Record> pending_notification_rows(const data::DataContext& ctx, const std::string& role) {
    std::vector<Record> rows;
    for (const Record& account : data::fetch_users_from_source(ctx)) {
        if (!account.is_object()) continue;
        // Case and outer spaces do not count: " Pending " matches.
        if (to_lower_ascii(record_trimmed(account, "approval_status")) != "pending") continue;
        // For "moderate", an account with role "User" or none stays and one with "admin" is
        // dropped; for "admin" both stay.
        const std::string account_role = to_lower_ascii(record_trimmed(account, "role"));
        // A moderator approves plain users only; an account without a role is one.
        if (role == "moderate" && !account_role.empty() && account_role != "user") continue;
        rows.push_back(account);
    }
    return rows;
}

}  // namespace

// For roles other than admin and moderate, apply gets an empty list before this call returns; for
// those two it runs later, once the worker has ended. Callers have to work with either order.
void NotificationService::load_pending(std::function<void(const std::vector<Record>&)> apply) {
    const std::string role = to_lower_ascii(trim(record_text(app_.current_user(), "role")));
    if ((role != "admin" && role != "moderate") ) return apply({});
    // The account list is read on a worker over its own context of copies.
    app_.runner().run(
        &app_,
        [ctx = app_.data().snapshot(), role] {
            // Declared outside the try so that a failed read still returns a list, the empty one.
            // A count of 0 can therefore also mean that the accounts could not be read.
            std::vector<Record> rows;
            try {
                rows = pending_notification_rows(*ctx, role);
            } catch (const std::exception&) {
                // Nothing readable counts as nothing pending.
            }
            return rows;
        },
        [apply = std::move(apply)](std::vector<Record> rows) { apply(rows); });
}

void NotificationService::refresh() {
    load_pending([this](const std::vector<Record>& rows) {
        // Asked for only now, because the window may have gone while the worker was reading.
        MainWindow* window = app_.main_window();
        if (window && window->notification_button()) {
            window->notification_button()->setText(QStringLiteral("\U0001F514 ") + QString::number(rows.size()));
        }
    });
}

void NotificationService::open_dialog() {
    if (!app_.main_window() || app_.app_closing()) return;
    load_pending([this](const std::vector<Record>& rows) { show_dialog(rows); });
}

void NotificationService::show_dialog(const std::vector<Record>& rows) {
    // Tested again after open_dialog's own test: the close can begin during the read.
    if (!app_.main_window() || app_.app_closing()) return;
    QDialog dialog(app_.main_window());
    dialog.setObjectName("notificationsDialog");
    dialog.setModal(true);
    dialog.setWindowTitle(app_.t("notifications_title"));
    // The muted caption carries the content colour; the dialog shares it.
    set_named_style(&dialog, QStringLiteral("Content"));
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* heading = new QLabel(app_.t("notifications_title"), &dialog);
    heading->setObjectName("notificationsHeading");
    QFont heading_font(QStringLiteral("Segoe UI"), 14);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    column->addWidget(heading);
    auto* caption = new QLabel(app_.t("notifications_pending_accounts"), &dialog);
    caption->setObjectName("notificationsCaption");
    set_named_style(caption, QStringLiteral("Muted"));
    column->addWidget(caption);

    QStringList lines;
    for (const Record& row : rows) {
        std::string email = record_trimmed(row, "email");
        std::string name = record_trimmed(row, "display_name");
        // Without a display name the email stands in for it, and without either the line reads "-
        // (-)".
        if (name.empty()) name = email;
        lines << QString::fromStdString("- " + name + " (" + (email.empty() ? std::string("-") : email) + ")");
    }
    auto* box = new QPlainTextEdit(&dialog);
    box->setObjectName("notificationsText");
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setPlainText(rows.empty() ? app_.t("notifications_empty") : lines.join(QLatin1Char('\n')));
    box->setReadOnly(true);
    // 54 characters by 10 lines.
    const QFontMetrics metrics(box->font());
    // The frame and the document margin lie on both sides, hence twice each; without them fewer
    // than 54 characters would fit.
    const int frame = 2 * box->frameWidth() + 2 * int(box->document()->documentMargin());
    box->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('0')) * 54 + frame + box->verticalScrollBar()->sizeHint().width(),
                      metrics.lineSpacing() * 10 + frame);
    column->addWidget(box);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* close = new QPushButton(app_.t("close"), &dialog);
    close->setObjectName("close");
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(close);
    column->addLayout(row);

    app_.center_dialog(&dialog, 420, 280);
    // Has to follow center_dialog, since it freezes whatever size the dialog has by then.
    dialog.setFixedSize(dialog.size());
    dialog.exec();
}

}  // namespace moravel::gui
