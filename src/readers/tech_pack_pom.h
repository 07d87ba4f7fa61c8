#pragma once
// The points-of-measure pages of a tech pack: size columns and the models
// grouped by grading model.
#include "core/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel::readers {

// The tokens after "Incremental / IN" on their line, up to the first column
// that is no size (P/S, QA, POM, TOL, CODE, DESCRIPTION); empty when the page
// has no such line. Linear in the text.
std::vector<std::string> extract_pom_size_headers(std::string_view compact_text);

// One TechPackPomModel per grading model over the pages whose compact text
// holds "Points of Measure" (`compact_texts` in page order, pages from 1), in
// the order the models are first seen.
Json parse_pom_pages(const std::vector<std::string>& compact_texts);

}  // namespace moravel::readers
