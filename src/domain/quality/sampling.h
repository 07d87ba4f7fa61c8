#pragma once
// Normal inspection, single sampling by ANSI/ASQ Z1.4-2008: the lot and the
// inspection level give the sample-size code letter (Table I), the letter and
// the AQL the sample size with its acceptance and rejection numbers (Table II-A).
#include "core/record.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::quality {

// One lot range of Table I with its letters in the order of QA_INSPECTION_LEVELS
// (General I, II, III, then S1 to S4).
struct QaLotCodeRow {
    long long smallest;
    long long largest;
    std::array<char, 7> letters;
};
const std::vector<QaLotCodeRow>& _LOT_CODE_ROWS();
const std::map<std::string, int, std::less<>>& _LEVEL_INDEX();
// A to R without I and O.
inline constexpr std::string_view _CODE_ORDER = "ABCDEFGHJKLMNPQR";
int _SAMPLE_SIZE(char code_letter);

// A cell of Table II-A that holds numbers.
struct QaAcceptanceCell {
    char letter;
    int accept;
    int reject;
};
// For each AQL text, the cells of its column that hold numbers, top to bottom.
const std::map<std::string, std::vector<QaAcceptanceCell>, std::less<>>& _AQL_ACCEPTANCE();

// The code letter of a lot at a level; a level outside the seven counts as
// General II, a lot below 2 (or not a number) as 1, which gives "A".
std::string qa_code_letter(const Json& lot_qty, std::string_view inspection_level);
// {effective_code_letter, sample_size, accept, reject} of a letter at an AQL;
// a letter outside the sixteen counts as A, an AQL outside the eleven as 2.5.
Record qa_sampling_plan_for_code(std::string_view code_letter, std::string_view aql_value);
// The lot's plan with `code_letter` and `full_inspection`; the sample size never exceeds the lot.
Record qa_sampling_plan(const Json& lot_qty, std::string_view inspection_level, std::string_view aql_value);

}  // namespace moravel::quality
