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

}  // namespace moravel
