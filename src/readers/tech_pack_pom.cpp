#include "readers/tech_pack_pom.h"

#include "core/text.h"

#include <regex>
#include <sstream>

namespace moravel::readers {

std::vector<std::string> _extract_pom_size_headers(std::string_view compact_text) {
    std::vector<std::string> headers;
    std::string text = trim(compact_text);
    if (text.empty()) return headers;
    static const std::regex marker(R"(Incremental\s*/\s*IN\s+([^\n]*))", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(text, match, marker)) return headers;
    std::istringstream tokens(match[1].str());
    for (std::string token; tokens >> token;) {
        std::string upper = to_upper_ascii(token);
        if (upper == "P/S" || upper == "QA" || upper == "POM" || upper == "TOL" || upper == "CODE" ||
            upper == "DESCRIPTION")
            break;
        headers.push_back(token);
    }
    return headers;
}

}  // namespace moravel::readers
