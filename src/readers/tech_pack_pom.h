#pragma once
// The size columns of a tech-pack POM page, read from its text.
#include <string>
#include <string_view>
#include <vector>

namespace moravel::readers {

// The tokens after "Incremental / IN" on their line, up to the first column
// that is no size (P/S, QA, POM, TOL, CODE, DESCRIPTION); empty when the page
// has no such line.
std::vector<std::string> _extract_pom_size_headers(std::string_view compact_text);

}  // namespace moravel::readers
