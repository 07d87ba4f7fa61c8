/*
 * Writes JSON straight onto the end of a caller's string, leaving what it already holds.
 * append_json_value walks a value recursively and gives strings to append_json_text, which escapes
 * pure ASCII through append_json_string and leaves text with higher bytes to the library's dump.
 * Fractions go to dump too, so their spelling is the library's.
 */
#include "core/json_text.h"

#include <charconv>

namespace moravel {

void append_json_string(std::string& out, std::string_view text) {
    static const char* const HEX = "0123456789abcdef";
    out += '"';
    // Start of the stretch not yet written, so plain characters go out in runs. For a"b the quote
    // at 1 writes a, copied becomes 2, and the last append writes b.
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a signed char of 0x80 or above would be negative and pass for a
        // control character.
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

namespace {
// The library's own writer, as dump_json wrote every value before: for what
// the writer below leaves to it.
std::string serialized(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

void append_json_text(std::string& out, const Json& value) {
    if (!value.is_string()) {
        append_json_value(out, value);
        return;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // Text beyond ASCII goes through the serializer, which mends broken UTF-8.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += serialized(value);
            return;
        }
    append_json_string(out, text);
}

namespace {
bool is_ascii_text(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

template <class Number>
void append_number(std::string& out, Number number) {
    // A 64-bit whole number takes at most 20 characters, sign included, so to_chars cannot run out
    // of room and its error code is not read.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}
}  // namespace

void append_json_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                const std::string& key = it.key();
                if (is_ascii_text(key)) append_json_string(out, key);
                else out += serialized(Json(key));
                out += ':';
                append_json_value(out, it.value());
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                append_json_value(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::string: append_json_text(out, value); return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::number_integer: append_number(out, value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: append_number(out, value.get<std::uint64_t>()); return;
        default: out += serialized(value); return;
    }
}

}  // namespace moravel
