/*
 * Turns a lot quantity, an inspection level and an AQL text into a sampling plan by lookups in
 * static tables. The quantity becomes a whole lot of at least 1, its range and the level's column
 * give a code letter, and the nearest cell in the AQL's column gives the effective letter, sample
 * size, acceptance and rejection numbers. Unknown levels, letters and AQLs fall back to defaults
 * instead of failing, so a caller that wants to refuse them has to check them itself.
 */
#include "domain/quality/sampling.h"

#include "core/text.h"
#include "domain/quality/records.h"

#include <cmath>
#include <cstdlib>

namespace moravel::quality {

// The ranges must stay ascending and without gaps, since letter_of_lot takes the first row that
// holds the lot. A lot of 600 at General II falls in 501 to 1200 and takes the second letter, J.
const std::vector<QaLotCodeRow>& _LOT_CODE_ROWS() {
    // General I, II, III, S1, S2, S3, S4.
    static const std::vector<QaLotCodeRow> rows = {
        {2, 8, {'A', 'A', 'B', 'A', 'A', 'A', 'A'}},
        {9, 15, {'A', 'B', 'C', 'A', 'A', 'A', 'A'}},
        {16, 25, {'B', 'C', 'D', 'A', 'A', 'B', 'B'}},
        {26, 50, {'C', 'D', 'E', 'A', 'B', 'B', 'C'}},
        {51, 90, {'C', 'E', 'F', 'B', 'B', 'C', 'C'}},
        {91, 150, {'D', 'F', 'G', 'B', 'B', 'C', 'D'}},
        {151, 280, {'E', 'G', 'H', 'B', 'C', 'D', 'E'}},
        {281, 500, {'F', 'H', 'J', 'B', 'C', 'D', 'E'}},
        {501, 1200, {'G', 'J', 'K', 'C', 'C', 'E', 'F'}},
        {1201, 3200, {'H', 'K', 'L', 'C', 'D', 'E', 'G'}},
        {3201, 10000, {'J', 'L', 'M', 'C', 'D', 'F', 'G'}},
        {10001, 35000, {'K', 'M', 'N', 'C', 'D', 'F', 'H'}},
        {35001, 150000, {'L', 'N', 'P', 'D', 'E', 'G', 'J'}},
        {150001, 500000, {'M', 'P', 'Q', 'D', 'E', 'G', 'J'}},
        {500001, 1000000000000000000LL, {'N', 'Q', 'R', 'D', 'E', 'H', 'K'}},
    };
    return rows;
}

// Each level maps to its position in QA_INSPECTION_LEVELS, which is also its position in a row's
// letters, so the two orders must change together.
const std::map<std::string, int, std::less<>>& _LEVEL_INDEX() {
    static const std::map<std::string, int, std::less<>> index = [] {
        std::map<std::string, int, std::less<>> levels;
        for (std::size_t i = 0; i < QA_INSPECTION_LEVELS.size(); ++i) levels[QA_INSPECTION_LEVELS[i]] = static_cast<int>(i);
        return levels;
    }();
    return index;
}

// The letter's position in _CODE_ORDER picks the size, so both lists need the same sixteen places:
// J is at position 8 and gives 80.
int _SAMPLE_SIZE(char code_letter) {
    static constexpr int sizes[] = {2, 3, 5, 8, 13, 20, 32, 50, 80, 125, 200, 315, 500, 800, 1250, 2000};
    auto at = _CODE_ORDER.find(code_letter);
    return at == std::string_view::npos ? sizes[0] : sizes[at];
}

// The keys are matched as text, so "1.0" is found and "1" is not. Letters without a cell of their
// own are left to the nearest-cell search in qa_sampling_plan_for_code, which needs at least one
// cell in each column.
const std::map<std::string, std::vector<QaAcceptanceCell>, std::less<>>& _AQL_ACCEPTANCE() {
    static const std::map<std::string, std::vector<QaAcceptanceCell>, std::less<>> cells = {
        {"0.065", {{'L', 0, 1}, {'P', 1, 2}, {'Q', 2, 3}, {'R', 3, 4}}},
        {"0.10", {{'K', 0, 1}, {'N', 1, 2}, {'P', 2, 3}, {'Q', 3, 4}, {'R', 5, 6}}},
        {"0.15", {{'J', 0, 1}, {'M', 1, 2}, {'N', 2, 3}, {'P', 3, 4}, {'Q', 5, 6}, {'R', 7, 8}}},
        {"0.25", {{'H', 0, 1}, {'L', 1, 2}, {'M', 2, 3}, {'N', 3, 4}, {'P', 5, 6}, {'Q', 7, 8}, {'R', 10, 11}}},
        {"0.40", {{'G', 0, 1}, {'K', 1, 2}, {'L', 2, 3}, {'M', 3, 4}, {'N', 5, 6}, {'P', 7, 8}, {'Q', 10, 11}, {'R', 14, 15}}},
        {"0.65",
         {{'F', 0, 1}, {'J', 1, 2}, {'K', 2, 3}, {'L', 3, 4}, {'M', 5, 6}, {'N', 7, 8}, {'P', 10, 11}, {'Q', 14, 15}, {'R', 21, 22}}},
        {"1.0",
         {{'E', 0, 1}, {'H', 1, 2}, {'J', 2, 3}, {'K', 3, 4}, {'L', 5, 6}, {'M', 7, 8}, {'N', 10, 11}, {'P', 14, 15}, {'Q', 21, 22}}},
        {"1.5",
         {{'D', 0, 1}, {'G', 1, 2}, {'H', 2, 3}, {'J', 3, 4}, {'K', 5, 6}, {'L', 7, 8}, {'M', 10, 11}, {'N', 14, 15}, {'P', 21, 22}}},
        {"2.5",
         {{'C', 0, 1}, {'F', 1, 2}, {'G', 2, 3}, {'H', 3, 4}, {'J', 5, 6}, {'K', 7, 8}, {'L', 10, 11}, {'M', 14, 15}, {'N', 21, 22}}},
        {"4.0",
         {{'B', 0, 1}, {'E', 1, 2}, {'F', 2, 3}, {'G', 3, 4}, {'H', 5, 6}, {'J', 7, 8}, {'K', 10, 11}, {'L', 14, 15}, {'M', 21, 22}}},
        {"6.5",
         {{'A', 0, 1}, {'D', 1, 2}, {'E', 2, 3}, {'F', 3, 4}, {'G', 5, 6}, {'H', 7, 8}, {'J', 10, 11}, {'K', 14, 15}, {'L', 21, 22}}},
    };
    return cells;
}

namespace {

// Cut toward zero, at least 1.
long long sampling_lot_size(const Json& lot_qty) {
    double value = _number(lot_qty);
    // Written as a negated comparison so that a NaN also ends up as 1.
    if (!(value >= 1)) return 1;
    // Capping before the cast keeps the double within the range of long long, and the cap equals
    // the end of the last lot range.
    if (value >= 1e18) return 1000000000000000000LL;
    return static_cast<long long>(std::trunc(value));
}

char letter_of_lot(long long lot, std::string_view inspection_level) {
    const auto& levels = _LEVEL_INDEX();
    auto found = levels.find(inspection_level);
    int column = found == levels.end() ? 1 : found->second;
    for (const auto& row : _LOT_CODE_ROWS())
        if (lot >= row.smallest && lot <= row.largest) return row.letters[static_cast<std::size_t>(column)];
    // Reached by a lot of 1, because the first range starts at 2.
    return 'A';
}

}  // namespace

std::string qa_code_letter(const Json& lot_qty, std::string_view inspection_level) {
    return std::string(1, letter_of_lot(sampling_lot_size(lot_qty), inspection_level));
}

Record qa_sampling_plan_for_code(std::string_view code_letter, std::string_view aql_value) {
    std::string letter_text = to_upper_ascii(trim(code_letter));
    char letter = letter_text.size() == 1 && _CODE_ORDER.find(letter_text[0]) != std::string_view::npos ? letter_text[0] : 'A';
    std::string aql = trim(aql_value);
    const auto& table = _AQL_ACCEPTANCE();
    auto column = table.find(aql);
    // This key must stay in the table, because the result is used without a second test.
    if (column == table.end()) column = table.find("2.5");
    const auto index = static_cast<long>(_CODE_ORDER.find(letter));
    const QaAcceptanceCell* best = nullptr;
    long best_distance = 0;
    // Cells run top to bottom, so of two at one distance the lower letter comes first.
    for (const auto& cell : column->second) {
        long distance = std::labs(static_cast<long>(_CODE_ORDER.find(cell.letter)) - index);
        if (!best || distance < best_distance) {
            best = &cell;
            best_distance = distance;
        }
    }
    // The sample size follows the cell's letter rather than the requested one, so that it belongs
    // to the numbers beside it.
    return Record{{"effective_code_letter", std::string(1, best->letter)},
                  {"sample_size", _SAMPLE_SIZE(best->letter)},
                  {"accept", best->accept},
                  {"reject", best->reject}};
}

Record qa_sampling_plan(const Json& lot_qty, std::string_view inspection_level, std::string_view aql_value) {
    long long lot = sampling_lot_size(lot_qty);
    std::string letter(1, letter_of_lot(lot, inspection_level));
    Record effective = qa_sampling_plan_for_code(letter, aql_value);
    long long sample = effective["sample_size"].get<long long>();
    // A lot of 10 at General II has letter B; at AQL 0.65 the nearest cell is F with 20 pieces, so
    // all 10 are inspected while accept 0 and reject 1 stay.
    bool full = sample >= lot;
    return Record{{"code_letter", letter},
                  {"effective_code_letter", effective["effective_code_letter"]},
                  {"sample_size", full ? lot : sample},
                  {"accept", effective["accept"]},
                  {"reject", effective["reject"]},
                  {"full_inspection", full}};
}

}  // namespace moravel::quality
