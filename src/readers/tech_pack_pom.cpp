/*
 * Turns the texts of a pack's pages into a JSON array of measurement models. A page that passes
 * the phrase check gets a key from its grading model; the key finds an existing model or starts a
 * new one, and the page's size columns, number and text are merged into it. Nothing is kept
 * between calls.
 */
#include "readers/tech_pack_pom.h"

#include "core/text.h"
#include "readers/tech_pack_text.h"

#include <map>
#include <set>

namespace moravel::readers {

using tech_pack::equals_ci_at;
using tech_pack::find_ci;
using tech_pack::is_blank;

namespace {

// The whole token is compared, in either case: "tol" ends the sizes, while "TOL1" would still
// count as one.
bool is_size_column_end(std::string_view token) {
    std::string upper = to_upper_ascii(token);
    return upper == "P/S" || upper == "QA" || upper == "POM" || upper == "TOL" || upper == "CODE" ||
           upper == "DESCRIPTION";
}

// Where the rest of the line after "Incremental / IN" and its white space
// begins at the occurrence `at`, or npos when the marker does not fit there.
std::size_t marker_end(std::string_view text, std::size_t at) {
    std::size_t i = at + 11;  // "Incremental"
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '/') return std::string_view::npos;
    ++i;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (!equals_ci_at(text, i, "IN")) return std::string_view::npos;
    i += 2;
    // A blank must follow, so "Incremental / INCH" is refused. The skip after it also crosses line
    // breaks, so the sizes may start on the next line.
    if (i >= text.size() || !is_blank(text[i])) return std::string_view::npos;
    while (i < text.size() && is_blank(text[i])) ++i;
    return i;
}

}  // namespace

std::vector<std::string> extract_pom_size_headers(std::string_view compact_text) {
    std::vector<std::string> headers;
    std::string text = trim(compact_text);
    std::size_t rest = std::string_view::npos;
    for (std::size_t at = 0; (at = find_ci(text, "Incremental", at)) != std::string_view::npos; ++at)
        if ((rest = marker_end(text, at)) != std::string_view::npos) break;
    if (rest == std::string_view::npos) return headers;
    std::size_t line_end = text.find('\n', rest);
    std::string_view line = std::string_view(text).substr(rest, line_end == std::string::npos ? std::string::npos
                                                                                               : line_end - rest);
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (start == i) break;
        std::string_view token = line.substr(start, i - start);
        // With "XS S M TOL QA" the sizes are XS, S and M; nothing after the first end column is
        // looked at.
        if (is_size_column_end(token)) break;
        headers.emplace_back(token);
    }
    return headers;
}

Json parse_pom_pages(const std::vector<std::string>& compact_texts) {
    Json models = Json::array();
    // Values are positions in `models`, not pointers, because the array may move its elements as
    // it grows. `seen` uses the same positions, so both must grow together.
    std::map<std::string, std::size_t> by_key;
    std::vector<std::set<std::string>> seen;  // trimmed headers of each model
    for (std::size_t index = 0; index < compact_texts.size(); ++index) {
        const std::string& text = compact_texts[index];
        if (text.find("Points of Measure") == std::string::npos) continue;
        const int page_number = static_cast<int>(index) + 1;
        std::string grading_model = tech_pack::text_between(text, "Grading Model", "Grading Method/", false);
        // Without a grading model the page number keeps such pages apart: the third page gets
        // "page-3", while its stored grading_model stays empty.
        std::string key = grading_model.empty() ? "page-" + std::to_string(page_number) : grading_model;
        auto found = by_key.find(key);
        if (found == by_key.end()) {
            Json model = Json::object();
            model["model_name"] = tech_pack::text_between(text, "Model Name", "Grading Model", true);
            model["grading_model"] = grading_model;
            model["size_headers"] = Json::array();
            model["pages"] = Json::array();
            model["raw_text"] = Json::array();
            models.push_back(std::move(model));
            found = by_key.emplace(key, models.size() - 1).first;
            seen.emplace_back();
        }
        // Taken only after the push above, which could leave an earlier reference dangling.
        Json& model = models[found->second];
        for (auto& header : extract_pom_size_headers(text))
            if (seen[found->second].insert(trim(header)).second) model["size_headers"].push_back(header);
        model["pages"].push_back(page_number);
        model["raw_text"].push_back(text);
    }
    return models;
}

}  // namespace moravel::readers
