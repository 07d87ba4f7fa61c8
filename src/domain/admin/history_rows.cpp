#include "domain/admin/history_rows.h"

#include "core/display.h"
#include "core/ids.h"
#include "core/json_records.h"
#include "core/text.h"
#include "core/text_catalog.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

namespace moravel::domain {

std::optional<HistoryRows::Field> HistoryRows::field_of(std::string_view key) {
    for (std::size_t i = 0; i < FIELDS; ++i)
        if (KEYS[i] == key) return static_cast<Field>(i);
    return std::nullopt;
}

Record HistoryRows::record(std::size_t row) const {
    // Built field by field in the view's order: the keys are unique, so no look-up per key.
    Record out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(FIELDS + 1);
    for (std::size_t i = 0; i < FIELDS; ++i) fields.emplace_back(KEYS[i], std::string(text(row, static_cast<Field>(i))));
    Json details = Json::array();
    auto& lines = details.get_ref<Json::array_t&>();
    lines.reserve(detail_count(row));
    for (std::size_t i = 0; i < detail_count(row); ++i) lines.emplace_back(std::string(detail(row, i)));
    fields.emplace_back("details", std::move(details));
    return out;
}

Json HistoryRows::records() const {
    Json out = Json::array();
    auto& made = out.get_ref<Json::array_t&>();
    made.reserve(size());
    for (std::size_t row = 0; row < size(); ++row) made.push_back(record(row));
    return out;
}

void HistoryRows::append(const HistoryRows& more) {
    const auto text_at = static_cast<std::uint32_t>(text_.size());
    const auto details_at = static_cast<std::uint32_t>(details_.size());
    text_ += more.text_;
    for (Span span : more.details_) details_.push_back({span.at + text_at, span.size});
    for (Row row : more.rows_) {
        for (Span& span : row.fields) span.at += text_at;
        row.details_at += details_at;
        rows_.push_back(row);
    }
}

void HistoryRows::reserve(std::size_t text_bytes, std::size_t rows) {
    text_.reserve(text_bytes);
    rows_.reserve(rows);
}

void HistoryRows::clear() {
    text_.clear();
    rows_.clear();
    details_.clear();
}

HistoryRows HistoryRows::from_view(const Json& rows) {
    HistoryRows out;
    if (!rows.is_array()) return out;
    auto put = [&out](std::string_view text) {
        Span span{static_cast<std::uint32_t>(out.text_.size()), static_cast<std::uint32_t>(text.size())};
        out.text_ += text;
        return span;
    };
    for (const Json& view : rows) {
        if (!view.is_object()) continue;
        Row row;
        for (std::size_t i = 0; i < FIELDS; ++i) {
            auto it = view.find(KEYS[i]);
            row.fields[i] = put(it != view.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                                     : std::string_view());
        }
        row.details_at = static_cast<std::uint32_t>(out.details_.size());
        if (auto lines = view.find("details"); lines != view.end() && lines->is_array())
            for (const Json& line : *lines)
                if (line.is_string()) out.details_.push_back(put(line.get_ref<const std::string&>()));
        row.details_count = static_cast<std::uint32_t>(out.details_.size() - row.details_at);
        out.rows_.push_back(row);
    }
    return out;
}

// ---- making rows in the view's rules ---------------------------------------------

namespace {

// "YYYY-MM-DD HH:MM:SS" as stored: the form normalize_datetime_text gives, so
// such a stamp is kept as it is without a pattern match per row.
bool history_plain_stamp(std::string_view text) {
    static constexpr std::string_view shape = "0000-00-00 00:00:00";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    return true;
}

// "create_order" -> "Create_Order": each run of letters starts upper case.
std::string history_action_label(std::string_view action) {
    std::string out(action);
    bool in_word = false;
    for (char& c : out) {
        const bool letter = std::isalpha(static_cast<unsigned char>(c));
        if (letter) c = in_word ? static_cast<char>(std::tolower(c)) : static_cast<char>(std::toupper(c));
        in_word = letter;
    }
    return out;
}

// The module's name in the current language; a scope the catalogue lacks stands as itself.
std::string history_scope_label(const std::string& scope, const HistoryTextLookup& texts) {
    const std::string key = "menu_" + scope;
    const auto& english = builtin_texts("en");
    auto it = english.find(key);
    if (it == english.end()) return scope;
    return texts ? texts(key) : it->second;
}

}  // namespace

HistoryRowMaker::HistoryRowMaker(HistoryRows& rows, HistoryTextLookup texts) : rows_(rows), texts_(std::move(texts)) {}

HistoryRowMaker::Span HistoryRowMaker::put(std::string_view text) {
    Span span{static_cast<std::uint32_t>(rows_.text_.size()), static_cast<std::uint32_t>(text.size())};
    rows_.text_ += text;
    return span;
}

HistoryRowMaker::Span HistoryRowMaker::put_trimmed(std::string_view text) { return put(trim_view(text)); }

void HistoryRowMaker::begin_row() {
    row_ = HistoryRows::Row{};
    text_start_ = rows_.text_.size();
    details_start_ = rows_.details_.size();
    have_stamp_ = false;
    row_.details_at = static_cast<std::uint32_t>(details_start_);
}

void HistoryRowMaker::set(HistoryRows::Field field, std::string_view text) { row_.fields[field] = put_trimmed(text); }

void HistoryRowMaker::set_changed_at(std::optional<std::string_view> text) {
    have_stamp_ = false;
    if (!text) return;
    if (history_plain_stamp(*text)) {
        row_.fields[HistoryRows::ChangedAt] = put(*text);
        have_stamp_ = true;
        return;
    }
    stamp_ = normalize_datetime_text(*text);
    row_.fields[HistoryRows::ChangedAt] = put(stamp_);
    have_stamp_ = true;
}

void HistoryRowMaker::add_detail(std::string_view line) {
    line = trim_view(line);
    if (!line.empty()) rows_.details_.push_back(put(line));
}

void HistoryRowMaker::end_row() {
    using F = HistoryRows::Field;
    auto& fields = row_.fields;
    if (fields[F::Scope].size == 0 || fields[F::EntityKey].size == 0) {
        // Left out: its texts and lines go with it.
        rows_.text_.resize(text_start_);
        rows_.details_.resize(details_start_);
        return;
    }
    if (fields[F::HistoryId].size == 0) fields[F::HistoryId] = put(new_hex_id());
    if (fields[F::EntityLabel].size == 0) fields[F::EntityLabel] = fields[F::EntityKey];
    if (fields[F::Action].size == 0) fields[F::Action] = put("update");
    auto text_of = [this](Span span) { return std::string_view(rows_.text_.data() + span.at, span.size); };
    // The label of a field's text, made by `make` the first time.
    auto label = [&](std::vector<std::pair<std::string, Span>>& made, Span of, auto make) {
        const std::string_view key = text_of(of);
        for (const auto& [known, span] : made)
            if (known == key) return span;
        std::string text(key);
        const Span span = put(make(text));
        made.emplace_back(std::move(text), span);
        return span;
    };
    fields[F::ActionLabel] = label(action_labels_, fields[F::Action], [](const std::string& action) { return history_action_label(action); });
    for (std::uint32_t i = 0; i < fields[F::UserEmail].size; ++i) {
        char& c = rows_.text_[fields[F::UserEmail].at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!have_stamp_) fields[F::ChangedAt] = Span{static_cast<std::uint32_t>(rows_.text_.size()), 0};
    fields[F::ScopeLabel] = label(scope_labels_, fields[F::Scope], [this](const std::string& scope) { return history_scope_label(scope, texts_); });
    row_.details_count = static_cast<std::uint32_t>(rows_.details_.size() - details_start_);
    rows_.rows_.push_back(row_);
}

void HistoryRowMaker::finish() {
    const std::string& text = rows_.text_;
    auto newer = [&text](const HistoryRows::Row& a, const HistoryRows::Row& b) {
        const Span x = a.fields[HistoryRows::ChangedAt], y = b.fields[HistoryRows::ChangedAt];
        return std::string_view(text.data() + x.at, x.size) > std::string_view(text.data() + y.at, y.size);
    };
    // Pages come newest first as a rule, so a check spares the sort.
    if (!std::is_sorted(rows_.rows_.begin(), rows_.rows_.end(), newer))
        std::stable_sort(rows_.rows_.begin(), rows_.rows_.end(), newer);
}

// ---- a page reply's text ---------------------------------------------------------

namespace {

// The text the server writes ({"items": [rows], "next_cursor": ...}, rows of
// text fields and a list of detail lines) read in one pass, straight into
// rows. Anything else stops the read, and the caller reads the reply as JSON.
class HistoryReplyText {
public:
    HistoryReplyText(std::string_view text, HistoryRowMaker& maker)
        : at_(text.data()), end_(text.data() + text.size()), maker_(maker) {}

    bool read(std::optional<std::string>& next_cursor) {
        if (!take('{')) return false;
        bool items = false, cursor = false;
        std::string_view key;
        for (bool more = !peek('}'); more; more = take(',')) {
            if (!string(key) || !take(':')) return false;
            if (key == "items" && !items) {
                items = true;
                if (!rows()) return false;
            } else if (key == "next_cursor" && !cursor) {
                cursor = true;
                if (peek('"')) {
                    std::string_view next;
                    if (!string(next)) return false;
                    if (!next.empty()) next_cursor = std::string(next);
                } else if (!literal("null")) {
                    return false;
                }
            } else {
                return false;
            }
        }
        if (!take('}')) return false;
        space();
        return at_ == end_;
    }

private:
    // Flags on those of the eight bytes that are a quote, a backslash, a
    // control character or not ASCII.
    // The flags are the bytes' top bits; the lowest flag marks the first such
    // byte exactly (a borrow runs only upwards from a flagged byte).
    static std::uint64_t plain_text_ends(std::uint64_t word) {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
        return (word & highs) | below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'));
    }

    static bool same_text(const char* at, std::string_view text) {
        for (char c : text)
            if (*at++ != c) return false;
        return true;
    }

    void space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }
    bool peek(char c) {
        space();
        return at_ < end_ && *at_ == c;
    }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at_;
        return true;
    }
    bool literal(std::string_view word) {
        space();
        if (static_cast<std::size_t>(end_ - at_) < word.size() || !same_text(at_, word)) return false;
        at_ += word.size();
        return true;
    }

    // A JSON string, as a view of the reply when it is plain ASCII; one with
    // escapes or other bytes is handed whole to the JSON reader, which checks
    // it, and the view is of its decoded text (good until the next string).
    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const char* start = at_;
        // Eight bytes at a time up to the first that ends a plain text.
        bool found = false;
        while (end_ - at_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at_, sizeof word);
            if (const std::uint64_t ends = plain_text_ends(word)) {
                at_ += std::countr_zero(ends) / 8;
                found = true;
                break;
            }
            at_ += 8;
        }
        while (!found && at_ < end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++at_;
        }
        if (at_ >= end_) return false;
        if (*at_ == '"') {
            out = std::string_view(start, static_cast<std::size_t>(at_ - start));
            ++at_;
            return true;
        }
        while (at_ < end_ && *at_ != '"') at_ += *at_ == '\\' ? 2 : 1;
        if (at_ >= end_) return false;
        ++at_;
        auto value = read_json_text_fast(std::string_view(start - 1, static_cast<std::size_t>(at_ - start + 1)));
        if (!value || !value->is_string()) return false;
        decoded_ = std::move(value->get_ref<std::string&>());
        out = decoded_;
        return true;
    }

    // A text field: null as "".
    bool text(HistoryRows::Field field) {
        if (literal("null")) {
            maker_.set(field, {});
            return true;
        }
        std::string_view value;
        if (!string(value)) return false;
        maker_.set(field, value);
        return true;
    }

    bool whole_number() {
        space();
        const char* start = at_;
        if (at_ < end_ && *at_ == '-') ++at_;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        return at_ > start && at_[-1] != '-';
    }

    bool details() {
        if (!take('[')) return false;
        std::string_view line;
        for (bool more = !peek(']'); more; more = take(',')) {
            if (!string(line)) return false;
            maker_.add_detail(line);
        }
        return take(']');
    }

    bool rows() {
        if (!take('[')) return false;
        for (bool more = !peek(']'); more; more = take(',')) {
            if (!take('{')) return false;
            maker_.begin_row();
            unsigned seen = 0, last = 0;
            for (bool field = !peek('}'); field; field = take(',')) {
                // Each key once: a repeated one goes to the JSON reader, which keeps the last.
                const unsigned index = next_key(last);
                if (!index || !take(':')) return false;
                last = index;
                if (!index || (seen & (1u << index))) return false;
                seen |= 1u << index;
                bool ok = true;
                switch (index) {
                    case 1: ok = whole_number(); break;
                    case 2: ok = text(HistoryRows::HistoryId); break;
                    case 3: ok = text(HistoryRows::Scope); break;
                    case 4: ok = text(HistoryRows::EntityKey); break;
                    case 5: ok = text(HistoryRows::EntityLabel); break;
                    case 6: ok = text(HistoryRows::Action); break;
                    case 7: ok = text(HistoryRows::UserEmail); break;
                    case 8: ok = text(HistoryRows::UserDisplayName); break;
                    case 9: {
                        if (literal("null")) {
                            maker_.set_changed_at(std::nullopt);
                            break;
                        }
                        std::string_view when;
                        ok = string(when);
                        if (ok) maker_.set_changed_at(when);
                        break;
                    }
                    case 10: ok = text(HistoryRows::Summary); break;
                    default: ok = details(); break;
                }
                if (!ok) return false;
            }
            if (!take('}')) return false;
            maker_.end_row();
        }
        if (!take(']')) return false;
        maker_.finish();
        return true;
    }

    static constexpr std::string_view ROW_KEYS[] = {"id", "history_id", "scope", "entity_key", "entity_label",
                                                    "action", "user_email", "user_display_name", "changed_at",
                                                    "summary", "details"};

    // A row key read: 1 + its place, 0 for another key or none. The key after
    // `last` is looked for first, as the server writes them in order.
    unsigned next_key(unsigned last) {
        if (last < std::size(ROW_KEYS)) {
            const std::string_view expected = ROW_KEYS[last];
            if (end_ - at_ >= static_cast<std::ptrdiff_t>(expected.size() + 2) && *at_ == '"' &&
                at_[expected.size() + 1] == '"' && same_text(at_ + 1, expected)) {
                at_ += expected.size() + 2;
                return last + 1;
            }
        }
        std::string_view key;
        if (!string(key)) return 0;
        for (unsigned i = 0; i < std::size(ROW_KEYS); ++i)
            if (ROW_KEYS[i] == key) return i + 1;
        return 0;
    }

    const char* at_;
    const char* end_;
    HistoryRowMaker& maker_;
    std::string decoded_;
};

}  // namespace

std::optional<HistoryRowsPage> history_rows_page_from_text(std::string_view text, const HistoryTextLookup& texts) {
    HistoryRowsPage page;
    // The fields take less than the reply, which holds their keys and quotes too.
    page.rows.reserve(text.size(), text.size() / 256 + 1);
    HistoryRowMaker maker(page.rows, texts);
    if (!HistoryReplyText(text, maker).read(page.next_cursor)) return std::nullopt;
    return page;
}

}  // namespace moravel::domain
