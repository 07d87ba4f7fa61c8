#pragma once
// Words, lines and tables made from a page's characters and ruling lines.
// Pure functions: the PDF document collects the characters and lines once per
// page and hands them here.
#include "docs/pdf/pdf_types.h"

#include <string>
#include <vector>

namespace moravel::docs::pdf {

// Characters become a word while they touch: the next character starts no
// more than `x_tolerance` after the previous one ends (and not before it
// starts, less the tolerance), and, in content order, its top differs by no
// more than `y_tolerance`. Blanks end a word and belong to none.
// Reading order first makes lines (characters sorted by top, a line going on
// while each top is within `y_tolerance` of the one before), each sorted by x0.
std::vector<PdfWord> group_words(const std::vector<PdfChar>& chars, double x_tolerance, double y_tolerance,
                                 WordOrder order);

// The words of each line in reading order, lines from top to bottom.
std::vector<std::vector<PdfWord>> group_lines(const std::vector<PdfChar>& chars, double x_tolerance,
                                              double y_tolerance);

// Lines joined with "\n", words of a line with one blank.
std::string lines_text(const std::vector<PdfChar>& chars, double x_tolerance, double y_tolerance);

struct TableSettings {
    double snap_tolerance = 3;          // edges this close on the cross axis become one line
    double join_tolerance = 3;          // collinear edges with gaps up to this are joined
    double edge_min_length = 3;         // shorter edges are dropped after joining
    double intersection_tolerance = 3;  // how far an edge may stop short of a crossing one
    double text_x_tolerance = 3;        // word grouping of the cell texts
    double text_y_tolerance = 3;
    long work_limit = 50'000'000;       // steps before a page counts as too complex
};

// Tables found from the ruling edges: edges are snapped, joined, intersected;
// the smallest rectangles bounded by edges through four crossings are the
// cells; cells that share corners make one table (single cells are no
// table). Tables come ordered by their top left cell (top, then left). A
// cell's text is made from the characters whose centre lies inside it.
// Throws PdfError when the page holds more lines than it is sensible to cross.
std::vector<PdfTable> find_tables(const std::vector<PdfEdge>& edges, const std::vector<PdfChar>& chars,
                                  const TableSettings& settings = {});

}  // namespace moravel::docs::pdf
