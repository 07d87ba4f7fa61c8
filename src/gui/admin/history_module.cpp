/*
 * Shows the change history a page at a time, under filters for scope, user, keyword and dates.
 * refresh_history_module checks the filters and forces a load: capture_load_scope stamps it with a
 * generation, the function from module_read reads on a worker, and apply_module_data replaces the
 * rows. load_more bypasses the module loader, runs the same read with the kept cursor and appends
 * the result. Both paths raise the shared generation_, and an answer carrying another number is
 * dropped. build_page must run before translate, which fills in the texts and the scope choices.
 */
#include "gui/admin/history_module.h"

#include "core/text.h"
#include "data/admin/history_source.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/qt_text.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

// What a worker hands back. An empty error means the read succeeded; otherwise the page is left as
// constructed and must not be shown as a result.
struct HistoryRead {
    data::admin::HistoryPage page;
    std::string error;
};

// One page with the filters of the scope map, on a worker.
HistoryRead read_history_page(const data::DataContext& ctx, const Record& scope, const PermissionChecks& checks,
                              const TextCatalog& texts) {
    // Touches nothing but its arguments, so it can run off the GUI thread. The scope map of a
    // refresh has no cursor entry; the one load_more builds has.
    HistoryRead read;
    domain::HistoryFilters filters{record_text(scope, "scope"), record_text(scope, "user"),
                                   record_text(scope, "keyword"), record_text(scope, "from"),
                                   record_text(scope, "to")};
    // A failure travels back as text in the result, because the GUI side decides what happens to
    // the rows: a refresh empties them, load_more keeps them.
    try {
        read.page = data::admin::load_history_page(ctx, filters, record_text(scope, "cursor"), checks,
                                                   [&texts](const std::string& key) { return texts.t(key); });
    } catch (const std::exception& error) {
        read.error = error.what();
    }
    return read;
}

}  // namespace

HistoryModule::HistoryModule(MoravelApp& app) : app_(app) {}

// Creates the widgets without their visible texts; translate supplies those. The signal handlers
// that start reads rely on page_, which is set late in this method.
void HistoryModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(0);
    title_ = new QLabel(content);
    title_->setObjectName("historyTitle");
    set_named_style(title_, QStringLiteral("Section"));
    subtitle_ = new QLabel(content);
    subtitle_->setWordWrap(true);
    subtitle_->setMaximumWidth(1120);
    subtitle_->setStyleSheet(QStringLiteral("color: #5b6472;"));
    layout->addWidget(title_);
    layout->addSpacing(4);
    layout->addWidget(subtitle_);
    layout->addSpacing(12);

    auto* filters = new QWidget(content);
    auto* grid = new QGridLayout(filters);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    // Widths follow the font. If a zero is 8 pixels wide, the scope box gets at least 8 * 18 + 30
    // = 174 pixels, the user entry 192 and each date 108.
    const int char_width = filters->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    scope_label_ = new QLabel(filters);
    scope_ = new QComboBox(filters);
    scope_->setObjectName("historyScope");
    scope_->setMinimumWidth(char_width * 18 + 30);
    user_label_ = new QLabel(filters);
    user_ = new QLineEdit(filters);
    user_->setObjectName("historyUser");
    user_->setMinimumWidth(char_width * 24);
    keyword_label_ = new QLabel(filters);
    keyword_ = new QLineEdit(filters);
    keyword_->setObjectName("historyKeyword");
    keyword_->setMinimumWidth(char_width * 28);
    from_label_ = new QLabel(filters);
    from_ = new QLineEdit(filters);
    from_->setObjectName("historyFrom");
    to_label_ = new QLabel(filters);
    to_ = new QLineEdit(filters);
    to_->setObjectName("historyTo");
    for (QLineEdit* date : {from_, to_}) {
        date->setMinimumWidth(char_width * 12 + 12);
        date->setClearButtonEnabled(true);
        bind_date_entry_picker(app_.widget_host(), date);
        // textChanged also fires when the text is set by code or emptied by the clear button, so
        // each change of a date leads to a refresh. Half-typed dates go through the filter check
        // there too.
        connect(date, &QLineEdit::textChanged, this, [this] { refresh_history_module(); });
    }
    refresh_ = new QPushButton(filters);
    refresh_->setObjectName("historyRefresh");
    grid->addWidget(scope_label_, 0, 0);
    grid->addWidget(scope_, 0, 1);
    grid->addWidget(user_label_, 0, 2);
    grid->addWidget(user_, 0, 3);
    grid->addWidget(keyword_label_, 0, 4);
    grid->addWidget(keyword_, 0, 5);
    grid->addWidget(from_label_, 1, 0);
    grid->addWidget(from_, 1, 1);
    grid->addWidget(to_label_, 1, 2);
    grid->addWidget(to_, 1, 3);
    grid->addWidget(refresh_, 1, 5, Qt::AlignLeft);
    // The empty column 6 takes the spare width, which keeps the filters together on the left.
    grid->setColumnStretch(6, 1);
    layout->addWidget(filters);
    layout->addSpacing(14);

    ListPageOptions options;
    options.table_key = "history";
    options.columns = {{"changed_at", "history_column_changed_at", 150},
                       {"scope_label", "history_column_scope_label", 120},
                       {"entity_label", "history_column_entity_label", 180},
                       {"action_label", "history_column_action_label", 100},
                       {"user_display_name", "history_column_user_display_name", 150},
                       {"summary", "history_column_summary", 580}};
    // The rows keep the order in which they were read. load_more depends on it, since it puts
    // older rows after those already shown.
    options.heading_click_sorts = false;
    options.id_of = [](const Record& row) { return record_text(row, "history_id"); };
    page_ = new ListPage(app_.widget_host(), content, std::move(options));
    // The table reads the page's rows where they are: ids by position, a record
    // only for a row that is drawn or asked for.
    page_->set_row_source(
        0, [this](std::size_t row) -> const Record& { return record_at(row); },
        [this](std::size_t row) { return std::string(rows_.text(row, domain::HistoryRows::HistoryId)); });
    // The summary takes the width the other columns leave: the table fits the
    // page, and the horizontal scroll bar comes only when it cannot.
    if (DataTable* table = page_->table()) {
        // column_index can give a negative number for an unknown key, and the header must not be
        // handed that as a section.
        const int summary = table->table_model()->column_index(QStringLiteral("summary"));
        if (summary >= 0) {
            table->header()->setSectionResizeMode(summary, QHeaderView::Stretch);
            table->header()->setMinimumSectionSize(60);
        }
    }
    // The server filters; the kit's own bar would filter only the rows at hand.
    page_->bar()->hide();
    page_->toolbar()->hide();
    page_->title_label()->hide();
    more_ = new QPushButton(page_->footer());
    more_->setObjectName("historyLoadMore");
    // Stays disabled until a read brings a cursor for a further page.
    more_->setEnabled(false);
    if (auto* footer = qobject_cast<QHBoxLayout*>(page_->footer()->layout())) footer->insertWidget(0, more_, 0, Qt::AlignLeft);
    layout->addWidget(page_, 1);

    // activated fires only when the user picks an entry. translate can therefore clear and refill
    // the box without starting a read.
    connect(scope_, QOverload<int>::of(&QComboBox::activated), this, [this] { refresh_history_module(); });
    for (QLineEdit* entry : {user_, keyword_})
        connect(entry, &QLineEdit::returnPressed, this, [this] { commit_history_search_filters(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh_history_module(); });
    connect(more_, &QPushButton::clicked, this, [this] { load_more(); });
    // Saves made on other pages meanwhile belong on the page when it shows again.
    content->installEventFilter(this);
}

// Refreshes when the content widget is shown again within the application. Spontaneous show events
// come from the window system, for instance when a minimized window is restored, and are left
// alone. So are shows before the first load and during a running one. The event itself always goes
// on to the base class.
bool HistoryModule::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && !event->spontaneous() && app_.module_data_loaded("history") &&
        !app_.module_data_loading("history"))
        refresh_history_module();
    return QObject::eventFilter(watched, event);
}

void HistoryModule::translate() {
    title_->setText(app_.t("history_section_title"));
    subtitle_->setText(app_.t("history_section_subtitle"));
    scope_label_->setText(app_.t("history_scope_label"));
    user_label_->setText(app_.t("history_user_label"));
    keyword_label_->setText(app_.t("history_keyword_label"));
    from_label_->setText(app_.t("history_date_from_label"));
    to_label_->setText(app_.t("history_date_to_label"));
    refresh_->setText(app_.t("history_refresh_button"));
    more_->setText(app_.t("history_load_more"));
    // The choices keep the chosen scope across a change of language.
    const QString chosen = scope_->currentData().toString();
    // The stored data of each entry is its scope key, not its label, so the choice read above can
    // be found again after the labels change.
    scope_->clear();
    scope_->addItem(app_.t("history_filter_all_modules"), QString());
    for (std::string_view key : domain::HISTORY_SCOPES)
        scope_->addItem(app_.t("menu_" + std::string(key)), qs(std::string(key)));
    // findData gives -1 when the key is not in the list, and max turns that into 0, the entry for
    // all modules. This also covers the first call, when the box was still empty.
    scope_->setCurrentIndex(std::max(0, scope_->findData(chosen)));
    page_->translate();
    page_->bar()->hide();
    page_->toolbar()->hide();
    page_->title_label()->hide();
    // What the page said, said again in the new language.
    show_status();
}

// Gathers the filters in force, which can differ from what the entries show. Once Return has been
// pressed in the user or keyword entry, later typing there has no effect until the next Return:
// commit "ann", type "bob", pick another scope, and the read still asks for "ann". Dates and scope
// are always taken as they stand.
domain::HistoryFilters HistoryModule::filters() const {
    domain::HistoryFilters filters;
    filters.scope = scope_ ? scope_->currentData().toString().toStdString() : std::string();
    // Until the first commit the entries' current texts count.
    filters.user = committed_once_ ? user_committed_ : trim(user_->text().toStdString());
    filters.keyword = committed_once_ ? keyword_committed_ : trim(keyword_->text().toStdString());
    filters.from = trim(from_->text().toStdString());
    filters.to = trim(to_->text().toStdString());
    return filters;
}

void HistoryModule::commit_history_search_filters() {
    // User and keyword are committed together, whichever of the two entries received the Return.
    user_committed_ = trim(user_->text().toStdString());
    keyword_committed_ = trim(keyword_->text().toStdString());
    committed_once_ = true;
    refresh_history_module();
}

void HistoryModule::refresh_history_module() {
    // A signal can arrive while build_page is still at work, before there is a page to fill.
    if (!page_) return;
    auto check = domain::check_history_filters(filters());
    if (!check.ok) {
        // Said, not shown as no rows: the rows on screen stay.
        ++generation_;
        // Raising the generation has just orphaned any read under way: if it was started as 7 and
        // the counter is now 8, its answer is ignored. That answer will no longer end the reading
        // state, so it is ended here.
        set_reading(false);
        say([this, key = check.message_key] { return app_.t(key); });
        return;
    }
    LoadRequest request;
    // The load has to be forced, because loader() declares that an unforced request reads nothing.
    request.force = true;
    // The QPointer becomes null if the module is destroyed before the callback runs, and `this` is
    // then left untouched. Ending the reading state here also covers a load whose payload
    // apply_module_data did not accept.
    app_.load_module_data("history", request, [this, guard = QPointer<QObject>(this)] {
        if (guard) set_reading(false);
    });
}

std::optional<LoaderTraits> HistoryModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    // The rows come from the server every time, with the filters in force.
    traits.unforced_read = UnforcedRead::Nothing;
    // A newer refresh takes the place of a running one, as the older one was asked with filters
    // that no longer hold.
    traits.forced = ForcedWhileRunning::Replace;
    traits.applier_writes_cache = true;
    return traits;
}

Record HistoryModule::capture_load_scope(const LoadRequest&) {
    // A read or "Load more" under way belongs to the older filters.
    const std::uint64_t generation = ++generation_;
    // From here until the answer arrives the refresh and "Load more" buttons are disabled.
    set_reading(true);
    domain::HistoryFilters f = filters();
    // The generation travels inside the scope and comes back in the payload, where
    // apply_module_data compares it.
    return Record{{"scope", f.scope}, {"user", f.user},   {"keyword", f.keyword},
                  {"from", f.from},   {"to", f.to},       {"generation", generation}};
}

ModuleRead HistoryModule::module_read() const {
    // The catalog and the permissions are copied here and owned by the returned function, so the
    // worker never reaches into app_, and a change of language during the read cannot disturb it.
    auto catalog = std::make_shared<const TextCatalog>(app_.texts());
    PermissionChecks checks = app_.permissions();
    return [catalog, checks](const LoadInput& input) -> Record {
        return input.park(read_history_page(input.data, input.scope, checks, *catalog));
    };
}

void HistoryModule::apply_module_data(const Record& payload) {
    // The parked result is taken out before the generation is checked, so that the result of an
    // outdated load is collected as well.
    auto read = app_.load_results().take<HistoryRead>(payload);
    const Json* scope = payload.contains("scope") ? &payload["scope"] : nullptr;
    // An outdated answer changes nothing, not even the reading state, which by now belongs to the
    // newer read.
    if (!scope || !scope->contains("generation") || (*scope)["generation"] != Json(generation_)) return;
    // This sets "Load more" by the old cursor, so the button is set again below once the new
    // cursor is known.
    set_reading(false);
    if (!read || !page_) return;
    if (!read->error.empty()) {
        // A failed read empties the list, and says why.
        show_rows({});
        next_cursor_.reset();
        more_->setEnabled(false);
        say([text = qs(read->error)] { return text; });
        return;
    }
    show_rows(std::move(read->page.rows));
    next_cursor_ = read->page.next_cursor;
    more_->setEnabled(next_cursor_.has_value());
    show_loaded();
}

void HistoryModule::load_more() {
    // The cursor is present only when the last page read named a further one. With reading_ set, a
    // second click cannot fetch the same page twice.
    if (!next_cursor_ || reading_) return;
    domain::HistoryFilters f = filters();
    Record scope{{"scope", f.scope}, {"user", f.user},         {"keyword", f.keyword},
                 {"from", f.from},   {"to", f.to},             {"cursor", *next_cursor_}};
    // Also makes the answer of any earlier read outdated. The value is kept in a local, which the
    // completion compares with the member later.
    const std::uint64_t generation = ++generation_;
    set_reading(true);
    auto catalog = std::make_shared<const TextCatalog>(app_.texts());
    PermissionChecks checks = app_.permissions();
    // The worker reads through a snapshot of the data context taken now, held by the job for as
    // long as it runs.
    auto ctx = app_.data().snapshot();
    app_.runner().run(
        this, [ctx, scope, checks, catalog] { return read_history_page(*ctx, scope, checks, *catalog); },
        [this, generation](HistoryRead read) {
            if (generation != generation_) return;  // the filters changed meanwhile
            set_reading(false);
            // Unlike a failed refresh, this keeps the rows and the cursor, so the same page can be
            // asked for again.
            if (!read.error.empty()) {
                say([text = qs(read.error)] { return text; });
                return;
            }
            // Older rows than those shown: they follow them.
            const std::size_t added = read.page.rows.size();
            // rows_ and records_ must both have grown before the page is told, as it may ask for
            // the new rows at once. With 50 rows shown and 20 read, both reach 70 and the page
            // hears of 20.
            rows_.append(read.page.rows);
            records_.resize(rows_.size());
            page_->rows_appended(added);
            next_cursor_ = read.page.next_cursor;
            more_->setEnabled(next_cursor_.has_value());
            show_loaded();
        });
}

void HistoryModule::show_rows(domain::HistoryRows rows) {
    // The same order as in load_more: the data first, then the notice to the page. The records
    // made from the old rows are dropped, otherwise record_at would return them for the new
    // positions.
    rows_ = std::move(rows);
    records_.clear();
    records_.resize(rows_.size());
    page_->rows_replaced(rows_.size());
}

// Makes the record on first request and keeps it. Each record has its own heap allocation, so a
// returned reference survives the resize in load_more and ends only when show_rows clears the
// list. `row` must be below rows_.size().
const Record& HistoryModule::record_at(std::size_t row) const {
    auto& made = records_[row];
    if (!made) made = std::make_unique<Record>(rows_.record(row));
    return *made;
}

void HistoryModule::show_loaded() {
    // The count is fixed when the message is made; a change of language repeats the same number in
    // other words.
    say([this, count = std::to_string(page_->shown_count())] {
        return app_.t("history_status_loaded", {{"count", count}});
    });
}

// Keeps a function rather than a finished text, so that translate can have the message worded
// anew. Error texts of a read are captured ready-made and stay as they were.
void HistoryModule::say(std::function<QString()> text) {
    status_text_ = std::move(text);
    show_status();
}

void HistoryModule::show_status() {
    // Nothing has been said before the first read or check, and translate may already call this
    // then.
    if (!status_text_ || !page_) return;
    status_ = status_text_();
    page_->set_status(status_);
    // The page's own message, also when another page shows meanwhile.
    const MoravelApp::StatusOwner owner(app_, "history");
    app_.set_status(status_);
}

void HistoryModule::set_reading(bool reading) {
    reading_ = reading;
    if (refresh_) refresh_->setEnabled(!reading);
    // "Load more" needs both an idle module and a cursor, so ending a read on the last page leaves
    // it disabled.
    if (more_) more_->setEnabled(!reading && next_cursor_.has_value());
}

QString HistoryModule::status_label_text() const { return page_ ? page_->status_label()->text() : QString(); }

// Gives nothing until a first message was shown, which lets the caller tell that apart from a real
// status.
std::optional<QString> HistoryModule::status_line() const {
    if (status_.isEmpty()) return std::nullopt;
    return status_;
}

}  // namespace moravel::gui
