#pragma once
// The defect library: five categories, 71 built-in codes, the normaliser of
// a stored library, the accent-free search form of a text and the next free
// code of a category.
#include "core/record.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::quality {

// Key and bilingual label, in display order.
inline constexpr std::array<std::pair<const char*, const char*>, 5> QA_DEFECT_CATEGORIES = {{
    {"MAT", "Materials / Nguyên phụ liệu"},
    {"WMS", "Workmanship / Kỹ thuật may"},
    {"FIN", "Finishing / Hoàn thiện"},
    {"PAK", "Packing / Đóng gói"},
    {"VAP", "Value-added process / In, thêu"},
}};
inline constexpr std::array<const char*, 6> QA_DEFECT_KEYS = {"defect_code",    "category",    "defect_name",
                                                               "defect_name_vi", "description", "description_vi"};

// The 71 built-in rows (code, names, descriptions; category left to the normaliser).
const std::vector<Record>& DEFAULT_QA_DEFECT_CODES();

// Rows of the six keys: maps only, a code for each (DEF-nnn by position when
// missing), upper case, the first of a code kept, category from the prefix.
std::vector<Record> normalize_qa_defect_codes(const Json& payload);
// Case-folded, accents removed (NFD without marks), blanks collapsed: "Kỹ thuật may" -> "ky thuat may".
std::string _qa_defect_search_text(const Json& value);
// MAT-015 after MAT-014; empty for a text that is not a category key.
std::string next_qa_defect_code(const std::vector<Record>& rows, std::string_view category);
// The library a stored value reads as: the normalised defaults when nothing
// usable is stored; an earlier library of DEF- codes as the defaults plus its
// own additions; otherwise its rows, with empty Vietnamese descriptions
// filled from the built-in row of the code.
std::vector<Record> qa_defect_library_from_stored(const Json& stored);

}  // namespace moravel::quality
