#include "core/json_text.h"

namespace moravel {

void append_json_string(std::string& out, std::string_view text) {
    static const char* const HEX = "0123456789abcdef";
    out += '"';
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, copied, i - copied);
        copied = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
    }
    out.append(text, copied, std::string_view::npos);
    out += '"';
}

void append_json_text(std::string& out, const Json& value) {
    if (!value.is_string()) {
        out += dump_json(value);
        return;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // Text beyond ASCII goes through the serializer, which mends broken UTF-8.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += dump_json(value);
            return;
        }
    append_json_string(out, text);
}

namespace {

class JsonTextReader {
public:
    explicit JsonTextReader(const JsonReadOptions& options) : options_(options) {}

    Json result;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
    bool string(std::string& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json(std::move(value))); }
    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& name) {
        if (skipped_ > 0) return true;
        if (options_.keep_top_key && open_.size() == 1 && !options_.keep_top_key(name)) {
            skip_next_ = true;
            return true;
        }
        open_.back().key = std::move(name);
        return true;
    }
    bool end_object() {
        if (skipped_ > 0) return close_skipped();
        Open done = std::move(open_.back());
        open_.pop_back();
        const bool row = open_.size() == 2 && !open_.back().object && open_.front().object;
        Json made = Json::object();
        auto& fields = made.get_ref<Json::object_t&>();
        fields.reserve(done.fields.size() + (row ? options_.row_room : 0));
        for (auto& [name, value] : done.fields) fields.emplace_back(std::move(name), std::move(value));
        return put(std::move(made));
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        if (skipped_ > 0) return close_skipped();
        Json made(std::move(open_.back().items));
        open_.pop_back();
        return put(std::move(made));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Open {
        bool object = false;
        std::vector<std::pair<std::string, Json>> fields;
        Json::array_t items;
        std::string key;
    };

    bool open(bool object) {
        if (skipped_ > 0 || skip_next_) {
            skip_next_ = false;
            ++skipped_;
            return true;
        }
        open_.emplace_back();
        open_.back().object = object;
        return true;
    }
    bool close_skipped() {
        --skipped_;
        return true;
    }
    bool put(Json value) {
        if (skipped_ > 0) return true;
        if (skip_next_) {
            skip_next_ = false;
            return true;
        }
        if (open_.empty()) {
            result = std::move(value);
            return true;
        }
        Open& into = open_.back();
        if (!into.object) {
            into.items.push_back(std::move(value));
            return true;
        }
        for (auto& [name, held] : into.fields)
            if (name == into.key) {
                held = std::move(value);
                return true;
            }
        into.fields.emplace_back(std::move(into.key), std::move(value));
        return true;
    }

    const JsonReadOptions& options_;
    std::vector<Open> open_;
    bool skip_next_ = false;  // the value after a key that is not read
    int skipped_ = 0;         // depth inside a value that is not read
};

}  // namespace

Json read_json_text(std::string_view text, const JsonReadOptions& options) {
    JsonTextReader reader(options);
    if (!Json::sax_parse(text, &reader)) return Json(Json::value_t::discarded);
    return std::move(reader.result);
}

}  // namespace moravel
