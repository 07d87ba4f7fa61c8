#pragma once
// The History page's rows in one block of text: every field of every row is a
// span of it, so a page of two hundred rows costs a few allocations instead of
// a record with a dozen texts per row. The page's table reads the fields from
// here; a row becomes a record only where one is asked for.
#include "core/record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain {

class HistoryRows {
public:
    // The view row's fields in the order its record lists them; the detail lines come last.
    enum Field : std::uint8_t {
        HistoryId,
        Scope,
        ScopeLabel,
        EntityKey,
        EntityLabel,
        Action,
        ActionLabel,
        UserEmail,
        UserDisplayName,
        ChangedAt,
        Summary,
    };
    static constexpr std::size_t FIELDS = 11;
    static constexpr std::string_view KEYS[FIELDS] = {"history_id", "scope",       "scope_label",       "entity_key",
                                                      "entity_label", "action",    "action_label",      "user_email",
                                                      "user_display_name", "changed_at", "summary"};
    // The field of a view-row key; nothing for "details" or another key.
    static std::optional<Field> field_of(std::string_view key);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    std::string_view text(std::size_t row, Field field) const {
        const Span span = rows_[row].fields[field];
        return {text_.data() + span.at, span.size};
    }
    std::size_t detail_count(std::size_t row) const { return rows_[row].details_count; }
    std::string_view detail(std::size_t row, std::size_t line) const {
        const Span span = details_[rows_[row].details_at + line];
        return {text_.data() + span.at, span.size};
    }
    // The row as a view record ({history_id, scope, scope_label, ..., summary, details}).
    Record record(std::size_t row) const;
    // Every row so, in order.
    Json records() const;

    // The rows of `more` after these.
    void append(const HistoryRows& more);
    void clear();
    // Room for rows of about this many text bytes in all.
    void reserve(std::size_t text_bytes, std::size_t rows);

    // Rows already in the view's form (records as record() gives them), taken as they are.
    static HistoryRows from_view(const Json& rows);

    // Making rows one field at a time, in the view's rules (see HistoryRowMaker).
    friend class HistoryRowMaker;

private:
    struct Span {
        std::uint32_t at = 0, size = 0;
    };
    struct Row {
        Span fields[FIELDS];
        std::uint32_t details_at = 0, details_count = 0;
    };
    std::string text_;
    std::vector<Row> rows_;
    std::vector<Span> details_;
};

// The current language's text of a key; without one the built-in English texts serve.
using HistoryTextLookup = std::function<std::string(const std::string& key)>;

// Builds rows as the History page shows them out of the stored fields: texts
// trimmed, a missing id made, the label the key when blank, the action
// "update" when blank, the e-mail in lower case, the stamp in its stored form,
// blank detail lines left out, the module's and the action's labels beside
// them. A row without scope or key is left out. The rows end newest first.
class HistoryRowMaker {
public:
    explicit HistoryRowMaker(HistoryRows& rows, HistoryTextLookup texts = {});

    void begin_row();
    // The raw text of a field as it came (trimmed here; "" for null).
    void set(HistoryRows::Field field, std::string_view text);
    // The stamp as it came; nothing when it was null.
    void set_changed_at(std::optional<std::string_view> text);
    void add_detail(std::string_view line);
    // Ends the row: kept, or dropped without scope or key.
    void end_row();
    // Orders the rows newest first (a stable sort, when they are not so already).
    void finish();

private:
    using Span = HistoryRows::Span;
    Span put(std::string_view text);
    Span put_trimmed(std::string_view text);

    HistoryRows& rows_;
    HistoryTextLookup texts_;
    HistoryRows::Row row_;
    std::size_t text_start_ = 0, details_start_ = 0;
    bool have_stamp_ = false;
    std::string stamp_;
    // A page holds a few modules and actions: each label is made once, and
    // the rows after share its text.
    std::vector<std::pair<std::string, Span>> scope_labels_, action_labels_;
};

// A page reply of GET /api/entity-history ({"items": [...], "next_cursor": ...})
// read from its text into rows, as the view makes them of its items; nothing
// for text not in the form the server writes it (the caller then reads it as JSON).
struct HistoryRowsPage {
    HistoryRows rows;
    std::optional<std::string> next_cursor;  // a text that is not empty
};
std::optional<HistoryRowsPage> history_rows_page_from_text(std::string_view text, const HistoryTextLookup& texts = {});

}  // namespace moravel::domain
