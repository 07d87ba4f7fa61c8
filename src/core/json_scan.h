#pragma once
// A cursor over JSON text for the readers that take the plain shapes this
// program writes (lists and objects of texts) in one pass, leaving anything
// else to the JSON reader.
#include <cstddef>
#include <string_view>

namespace moravel {

struct JsonScan {
    std::string_view text;
    std::size_t at = 0;

    void blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    // Past the blanks, takes `c` when it stands next.
    bool take(char c) {
        blanks();
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    // Whether only blanks are left.
    bool ended() {
        blanks();
        return at == text.size();
    }
};

}  // namespace moravel
