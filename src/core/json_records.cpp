#include "core/json_records.h"

#include "core/utf8.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace moravel {

namespace {

// A reader of JSON text straight into values, one pass over the text. It
// takes only what it reads fast (the text the server writes); anything it
// does not take (an error, a nesting too deep for its recursion) is left to
// Json::parse, which gives the same value or the same error.
class FastJsonReader {
public:
    FastJsonReader(std::string_view text, const JsonReadOptions& options)
        : at_(text.data()), end_(text.data() + text.size()), options_(options),
          max_depth_(options.max_depth > 0 && options.max_depth < MAX_DEPTH ? options.max_depth : MAX_DEPTH) {}

    bool read(Json& out) {
        skip_space();
        top_is_object_ = at_ < end_ && *at_ == '{';
        if (!value(out, nullptr, 0)) return false;
        skip_space();
        return at_ == end_;
    }

private:
    static constexpr int MAX_DEPTH = 256;

    // After a member's value: a comma before the next, or the closing brace,
    // which stays to be taken.
    bool after_member(bool& more) {
        skip_space();
        if (at_ >= end_ || (*at_ != ',' && *at_ != '}')) return false;
        more = *at_ == ',';
        if (more) ++at_;
        return true;
    }

    bool one_more_key(std::size_t keys) {
        return !options_.max_keys_per_object || keys <= options_.max_keys_per_object || bound(JsonReadBound::keys);
    }

    bool bound(JsonReadBound which) {
        stopped_ = which;
        return false;
    }

public:
    JsonReadBound stopped() const { return stopped_; }

private:

    // Counts a search among `count` keys against the bound on comparisons.
    bool compared(std::size_t count) {
        if (!options_.max_key_comparisons) return true;
        comparisons_ += count;
        return comparisons_ <= options_.max_key_comparisons;
    }

    // Past the depth asked for, or past the reader's own (which is no bound of the options).
    bool depth_bound() { return options_.max_depth == max_depth_ && bound(JsonReadBound::depth); }

    void skip_space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // `model`: the object before this one in its list, whose keys this one likely has in the same order.
    bool value(Json& out, const Json::object_t* model, int depth, std::size_t room = 0) {
        if (at_ >= end_) return false;
        // Counted as a parser's events come: a list or object when it opens,
        // any other value once its text has read.
        switch (*at_) {
            case '{': return counted() && object(out, model, depth + 1, room);
            case '[': return counted() && array(out, depth + 1);
            case '"': {
                std::string text;
                if (!string(text) || !counted()) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                if (!literal("true") || !counted()) return false;
                out = true;
                return true;
            case 'f':
                if (!literal("false") || !counted()) return false;
                out = false;
                return true;
            case 'n':
                if (!literal("null") || !counted()) return false;
                out = nullptr;
                return true;
            default: return number(out) && counted();
        }
    }

    bool counted() { return !options_.max_values || ++values_ <= options_.max_values || bound(JsonReadBound::values); }

    bool object(Json& out, const Json::object_t* model, int depth, std::size_t room) {
        if (depth > max_depth_) return depth_bound();
        ++at_;
        if (model && !(depth == 1 && options_.keep_top_key)) return modelled_object(out, *model, depth, room);
        // Members are gathered with keys that can move: the object's own
        // pairs hold const keys, so growing it member by member would copy
        // every value it holds (a whole page, for its second key).
        // Objects at one depth never nest, so each depth keeps one list for all of them.
        auto& members = scratch_[static_cast<std::size_t>(depth)];
        members.clear();
        const bool filtered = depth == 1 && options_.keep_top_key;
        bool in_step = model != nullptr;
        std::size_t keys = 0;
        std::string name;
        skip_space();
        bool more = at_ < end_ && *at_ != '}';
        while (more) {
            skip_space();
            if (at_ >= end_ || *at_ != '"' || !string(name)) return false;
            if (!one_more_key(++keys)) return false;
            skip_space();
            if (at_ >= end_ || *at_ != ':') return false;
            ++at_;
            skip_space();
            Json* slot = nullptr;
            Json dropped;
            // An object under a key the model has at the same place takes the model's object as its own model
            // (a reply's rows each holding a record).
            const Json::object_t* inner = nullptr;
            const std::size_t position = members.size();
            if (filtered && !options_.keep_top_key(name)) {
                slot = &dropped;  // read to check it, then dropped
            } else if (in_step && position < model->size() &&
                       (model->begin() + static_cast<std::ptrdiff_t>(position))->first == name) {
                // Keys that stand where the model has them differ from each
                // other as the model's do: this one, at its model place, is new.
                slot = &members.emplace_back(std::move(name), nullptr).second;
                const Json& modelled = (model->begin() + static_cast<std::ptrdiff_t>(position))->second;
                if (modelled.is_object()) inner = &modelled.get_ref<const Json::object_t&>();
            } else {
                in_step = false;
                if (!compared(members.size())) return false;
                for (auto& member : members)
                    if (member.first == name) slot = &member.second;
                if (!slot) slot = &members.emplace_back(std::move(name), nullptr).second;
            }
            name.clear();
            if (!value(*slot, inner, depth)) return false;
            if (!after_member(more)) return false;
        }
        if (at_ >= end_) return false;
        ++at_;  // the closing brace
        out = Json::object();
        auto& fields = out.get_ref<Json::object_t&>();
        fields.reserve(members.size() + room);
        for (auto& [key, held] : members) fields.Container::emplace_back(std::move(key), std::move(held));
        members.clear();
        return true;
    }

    // True, past its closing quote, when the key at `at_` is `key` written
    // plainly (a key needing no escape, the same bytes).
    bool plain_key(const std::string& key) {
        const std::size_t size = key.size();
        if (static_cast<std::size_t>(end_ - at_) < size + 2) return false;
        for (std::size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(key[i]);
            if (c < 0x20 || c == '"' || c == '\\' || at_[i + 1] != key[i]) return false;
        }
        if (at_[size + 1] != '"') return false;
        at_ += size + 2;
        return true;
    }

    // An object read after a model in its list (the rows of a page): built in
    // place, each key that stands where the model has it copied from the model
    // instead of read into a text of its own and moved twice.
    bool modelled_object(Json& out, const Json::object_t& model, int depth, std::size_t room) {
        out = Json::object();
        auto* fields = &out.get_ref<Json::object_t&>();
        fields->reserve(model.size() + room);
        // Past the room reserved the pairs move over by hand: the vector's own
        // growth would copy every value, its keys being const.
        const auto make_room = [&] {
            if (fields->size() < fields->capacity()) return;
            Json::object_t bigger;
            bigger.reserve(fields->capacity() * 2 + 8);
            for (auto& [key, held] : *fields) bigger.Container::emplace_back(key, std::move(held));
            fields->swap(bigger);
        };
        bool in_step = true;
        std::size_t keys = 0;
        std::string name;
        skip_space();
        bool more = at_ < end_ && *at_ != '}';
        while (more) {
            skip_space();
            if (at_ >= end_ || *at_ != '"') return false;
            const std::size_t position = fields->size();
            const auto* modelled = in_step && position < model.size()
                                       ? &*(model.begin() + static_cast<std::ptrdiff_t>(position))
                                       : nullptr;
            Json* slot = nullptr;
            // Keys that stand where the model has them differ from each
            // other as the model's do: this one, at its model place, is new.
            if (modelled && plain_key(modelled->first)) {
                make_room();
                slot = &fields->Container::emplace_back(modelled->first, nullptr).second;
            } else {
                if (!string(name)) return false;
                if (modelled && modelled->first == name) {
                    make_room();
                    slot = &fields->Container::emplace_back(std::move(name), nullptr).second;
                } else {
                    in_step = false;
                    modelled = nullptr;
                    if (!compared(fields->size())) return false;
                    // A repeated key keeps its first place and takes the later value.
                    for (auto& member : *fields)
                        if (member.first == name) slot = &member.second;
                    if (!slot) {
                        make_room();
                        slot = &fields->Container::emplace_back(std::move(name), nullptr).second;
                    }
                }
                name.clear();
            }
            if (!one_more_key(++keys)) return false;
            // An object under a key the model has at the same place takes the
            // model's object as its own model.
            const Json::object_t* inner =
                modelled && modelled->second.is_object() ? &modelled->second.get_ref<const Json::object_t&>() : nullptr;
            skip_space();
            if (at_ >= end_ || *at_ != ':') return false;
            ++at_;
            skip_space();
            if (!value(*slot, inner, depth)) return false;
            if (!after_member(more)) return false;
        }
        if (at_ >= end_) return false;
        ++at_;  // the closing brace
        return true;
    }

    bool array(Json& out, int depth) {
        if (depth > max_depth_) return depth_bound();
        ++at_;
        out = Json::array();
        auto& list = out.get_ref<Json::array_t&>();
        skip_space();
        if (at_ < end_ && *at_ == ']') {
            ++at_;
            return true;
        }
        while (true) {
            skip_space();
            const Json::object_t* model = nullptr;
            if (!list.empty() && list.back().is_object()) model = &list.back().get_ref<const Json::object_t&>();
            // The element is read in place; the list grows only between elements.
            Json element;
            // The rows of a list in the top object get the room asked for.
            const std::size_t room = depth == 2 && top_is_object_ ? options_.row_room : 0;
            if (!value(element, model, depth, room)) return false;
            list.push_back(std::move(element));
            skip_space();
            if (at_ >= end_) return false;
            if (*at_ == ',') {
                ++at_;
                continue;
            }
            if (*at_ != ']') return false;
            ++at_;
            return true;
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(unsigned& code) {
        if (end_ - at_ < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_digit(at_[i]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        at_ += 4;
        return true;
    }

    // One well-formed UTF-8 sequence starting at `at_` (a byte from 0x80 up);
    // the bytes Json::parse takes and no others.
    bool utf8_sequence() {
        const auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(at_[i]); };
        const unsigned char lead = byte(0);
        std::ptrdiff_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        else return false;
        if (end_ - at_ < length) return false;
        if (byte(1) < low || byte(1) > high) return false;
        for (std::ptrdiff_t i = 2; i < length; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
        at_ += length;
        return true;
    }

    bool string(std::string& out) {
        ++at_;  // the opening quote
        const char* run = at_;
        while (true) {
            while (at_ < end_) {
                const auto c = static_cast<unsigned char>(*at_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++at_;
            }
            if (at_ >= end_) return false;
            const auto c = static_cast<unsigned char>(*at_);
            if (c >= 0x80) {
                if (!utf8_sequence()) return false;
                continue;
            }
            if (c < 0x20) return false;
            out.append(run, at_);
            if (c == '"') {
                ++at_;
                return true;
            }
            // An escape.
            ++at_;
            if (at_ >= end_) return false;
            const char e = *at_++;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        unsigned low = 0;
                        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
                        at_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return false;
                    }
                    append_utf8(out, static_cast<char32_t>(code));
                    break;
                }
                default: return false;
            }
            run = at_;
        }
    }

    bool number(Json& out) {
        const char* start = at_;
        const auto digit = [&] { return at_ < end_ && *at_ >= '0' && *at_ <= '9'; };
        bool negative = false, whole = true;
        if (at_ < end_ && *at_ == '-') {
            negative = true;
            ++at_;
        }
        if (!digit()) return false;
        if (*at_ == '0') ++at_;
        else
            while (digit()) ++at_;
        if (at_ < end_ && *at_ == '.') {
            whole = false;
            ++at_;
            if (!digit()) return false;
            while (digit()) ++at_;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            whole = false;
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (!digit()) return false;
            while (digit()) ++at_;
        }
        // As Json::parse reads them: whole numbers that fit as integers (unsigned when not negative), others as floats.
        if (whole) {
            if (negative) {
                std::int64_t number = 0;
                auto [end, error] = std::from_chars(start, at_, number);
                if (error == std::errc() && end == at_) {
                    out = static_cast<Json::number_integer_t>(number);
                    return true;
                }
            } else {
                std::uint64_t number = 0;
                auto [end, error] = std::from_chars(start, at_, number);
                if (error == std::errc() && end == at_) {
                    out = static_cast<Json::number_unsigned_t>(number);
                    return true;
                }
            }
        }
        // Correctly rounded as strtod rounds; a value beyond a double's range is left to Json::parse.
        double number = 0;
        auto [end, error] = std::from_chars(start, at_, number);
        if (error != std::errc() || end != at_) return false;
        out = static_cast<Json::number_float_t>(number);
        return true;
    }

    const char* at_;
    const char* end_;
    const JsonReadOptions& options_;
    int max_depth_;
    bool top_is_object_ = false;
    std::size_t values_ = 0;
    std::size_t comparisons_ = 0;
    JsonReadBound stopped_ = JsonReadBound::none;
    std::vector<std::vector<std::pair<std::string, Json>>> scratch_ =
        std::vector<std::vector<std::pair<std::string, Json>>>(MAX_DEPTH + 2);
};

}  // namespace

Json parse_json_records(std::string_view text) {
    Json out;
    static const JsonReadOptions plain;
    FastJsonReader reader(text, plain);
    if (reader.read(out)) return out;
    return Json::parse(text);
}

std::optional<Json> read_json_text_fast(std::string_view text, const JsonReadOptions& options) {
    JsonReadBound stopped = JsonReadBound::none;
    return read_json_text_fast(text, options, stopped);
}

std::optional<Json> read_json_text_fast(std::string_view text, const JsonReadOptions& options, JsonReadBound& stopped) {
    Json out;
    FastJsonReader reader(text, options);
    const bool read = reader.read(out);
    stopped = read ? JsonReadBound::none : reader.stopped();
    if (!read) return std::nullopt;
    return out;
}

Json read_json_text(std::string_view text, const JsonReadOptions& options) {
    Json out;
    FastJsonReader reader(text, options);
    if (reader.read(out)) return out;
    // What the fast reader leaves (an error, a deep nesting) goes to the parser.
    out = Json::parse(text, nullptr, false);
    if (options.keep_top_key && out.is_object()) {
        Json kept = Json::object();
        for (auto it = out.begin(); it != out.end(); ++it)
            if (options.keep_top_key(it.key())) kept[it.key()] = std::move(it.value());
        out = std::move(kept);
    }
    return out;
}

}  // namespace moravel
