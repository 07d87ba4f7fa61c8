#include "core/bounded_json.h"

#include "core/json_records.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel {

namespace {
std::string bound_message(JsonBoundExceeded::Kind kind, std::size_t bound) {
    const std::string n = std::to_string(bound);
    switch (kind) {
        case JsonBoundExceeded::Kind::keys: return "The text holds more than " + n + " keys in one object.";
        case JsonBoundExceeded::Kind::values: return "The text holds more than " + n + " values.";
        case JsonBoundExceeded::Kind::depth: break;
    }
    return "The text nests lists and objects more than " + n + " deep.";
}
}  // namespace

JsonBoundExceeded::JsonBoundExceeded(Kind kind, std::size_t bound)
    : AppError(bound_message(kind, bound)), kind_(kind), bound_(bound) {}

namespace {

// Builds the value from the parser's events, counting as it goes. An object's
// members are gathered with keys that can move and joined once at its end, so
// that no key is looked for among the others while they arrive (ordered_json
// searches its keys on every insert).
class BoundedBuilder {
public:
    explicit BoundedBuilder(const JsonBounds& bounds) : bounds_(bounds) {}

    bool null() { return counted() && place(Json(nullptr)); }
    bool boolean(bool value) { return counted() && place(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return counted() && place(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return counted() && place(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return counted() && place(Json(value)); }
    // The parser's own buffer, cleared before its next token: taken, not copied.
    bool string(std::string& value) { return counted() && place(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return counted() && place(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& name) {
        Frame& frame = frames_[static_cast<std::size_t>(depth_ - 1)];
        if (++frame.keys > bounds_.max_keys_per_object)
            return fail(JsonBoundExceeded::Kind::keys, bounds_.max_keys_per_object);
        frame.members.emplace_back(std::move(name), nullptr);
        return true;
    }
    bool end_object() {
        Frame& frame = frames_[static_cast<std::size_t>(--depth_)];
        Json out(Json::value_t::object);
        join_members(frame.members, out.get_ref<Json::object_t&>());
        frame.members.clear();
        return place(std::move(out));
    }

    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        Frame& frame = frames_[static_cast<std::size_t>(--depth_)];
        Json out(std::move(frame.list));
        frame.list.clear();
        return place(std::move(out));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        invalid_ = error.what();
        return false;
    }

    // The value, or what stopped the read.
    Json take_result(bool read) {
        if (bound_) throw JsonBoundExceeded(*bound_, bound_limit_);
        if (!read) throw JsonTextInvalid(invalid_.empty() ? std::string("The text is not JSON.") : invalid_);
        return std::move(root_);
    }

private:
    struct Frame {
        bool object = false;
        std::size_t keys = 0;
        std::vector<std::pair<std::string, Json>> members;
        Json::array_t list;
    };

    bool fail(JsonBoundExceeded::Kind kind, std::size_t bound) {
        bound_ = kind;
        bound_limit_ = bound;
        return false;
    }

    bool counted() {
        if (++values_ > bounds_.max_values)
            return fail(JsonBoundExceeded::Kind::values, bounds_.max_values);
        return true;
    }

    bool open(bool object) {
        if (!counted()) return false;
        if (depth_ >= bounds_.max_depth)
            return fail(JsonBoundExceeded::Kind::depth, static_cast<std::size_t>(bounds_.max_depth));
        // Objects at one depth never nest, so each depth keeps one frame for all of them.
        if (frames_.size() <= static_cast<std::size_t>(depth_)) frames_.emplace_back();
        Frame& frame = frames_[static_cast<std::size_t>(depth_++)];
        frame.object = object;
        frame.keys = 0;
        return true;
    }

    bool place(Json&& value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return true;
        }
        Frame& frame = frames_[static_cast<std::size_t>(depth_ - 1)];
        if (frame.object) frame.members.back().second = std::move(value);
        else frame.list.push_back(std::move(value));
        return true;
    }

    // The members in their first places, each with its last value. A few are
    // compared with each other; more go through a table of their keys.
    void join_members(std::vector<std::pair<std::string, Json>>& members, Json::object_t& fields) {
        using Pairs = Json::object_t::Container;
        auto& pairs = static_cast<Pairs&>(fields);
        pairs.reserve(members.size());
        if (members.size() <= 16) {
            for (auto& [name, value] : members) {
                auto same = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == name; });
                if (same != pairs.end()) same->second = std::move(value);
                else pairs.emplace_back(std::move(name), std::move(value));
            }
            return;
        }
        // Open addressing over the joined pairs, whose keys stay in place (the
        // room is reserved): a slot holds a pair's place plus one.
        const std::size_t size = std::bit_ceil(members.size() * 2);
        if (slots_.size() < size) slots_.resize(size);
        std::fill_n(slots_.begin(), size, 0u);
        const std::size_t mask = size - 1;
        const std::hash<std::string_view> hash;
        for (auto& [name, value] : members) {
            std::size_t at = hash(name) & mask;
            bool repeated = false;
            while (slots_[at] != 0) {
                auto& pair = pairs[slots_[at] - 1];
                if (pair.first == name) {
                    pair.second = std::move(value);
                    repeated = true;
                    break;
                }
                at = (at + 1) & mask;
            }
            if (repeated) continue;
            pairs.emplace_back(std::move(name), std::move(value));
            slots_[at] = static_cast<std::uint32_t>(pairs.size());
        }
    }

    const JsonBounds& bounds_;
    std::vector<Frame> frames_;
    std::vector<std::uint32_t> slots_;
    int depth_ = 0;
    std::size_t values_ = 0;
    Json root_;
    std::optional<JsonBoundExceeded::Kind> bound_;
    std::size_t bound_limit_ = 0;
    std::string invalid_;
};

}  // namespace

Json parse_bounded_json(std::string_view text, const JsonBounds& bounds) {
    // Most text is read in one pass by the fast reader held to the same bounds
    // (and to a linear count of key comparisons); what it does not take, the
    // parser's events read again, giving the same value or the bound and error.
    JsonReadOptions fast;
    fast.max_depth = bounds.max_depth;
    fast.max_values = bounds.max_values;
    fast.max_keys_per_object = bounds.max_keys_per_object;
    fast.max_key_comparisons = 32 * bounds.max_values + 4096;
    if (bounds.max_depth > 0 && bounds.max_values > 0 && bounds.max_keys_per_object > 0) {
        JsonReadBound stopped = JsonReadBound::none;
        if (auto read = read_json_text_fast(text, fast, stopped)) return std::move(*read);
        // Stopped at a bound: the text before it reads alike either way, so a
        // body past a bound is not read a second time.
        switch (stopped) {
            case JsonReadBound::values: throw JsonBoundExceeded(JsonBoundExceeded::Kind::values, bounds.max_values);
            case JsonReadBound::keys: throw JsonBoundExceeded(JsonBoundExceeded::Kind::keys, bounds.max_keys_per_object);
            case JsonReadBound::depth:
                throw JsonBoundExceeded(JsonBoundExceeded::Kind::depth, static_cast<std::size_t>(bounds.max_depth));
            case JsonReadBound::none: break;
        }
    }
    BoundedBuilder builder(bounds);
    const bool read = Json::sax_parse(text.begin(), text.end(), &builder);
    return builder.take_result(read);
}

}  // namespace moravel
