#pragma once
// Sample decisions read out of the buyer's fit-evaluation comment reports:
// each judged sample carries a heading such as "FIT - SAMPLE 1 - APPROVED" or
// "PRE PRODUCTION - SAMPLE 2 - REJECTED". The reports come from the buyer's
// site, so they are read through the bounded PDF reader and the headings
// found with PCRE2 under its match limit.
#include "core/record.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::plm {

// {"sample_type": "FIT 1" | "PP" | ..., "sample_quality": "Approved" | "Reject",
//  "source_page": "3"} (pages counted from 1).
using SampleQualityDecision = Record;

// Upper case, every run of other characters than A-Z and 0-9 one blank,
// trimmed; "PRE PRODUCTION", "PREPRODUCTION" and "PP" give "PP", "FIT" with a
// number alone gives "FIT " and the number without leading zeros.
std::string normalize_sample_quality_type(std::string_view value);

// FIT types by number, then "PP", then the others by text.
void sort_sample_quality_decisions(std::vector<SampleQualityDecision>& decisions);

// The decisions of one report's page texts (first page first): the first
// heading of each type counts, with its page. Sorted.
std::vector<SampleQualityDecision> comment_sample_quality_from_pages(const std::vector<std::string>& page_texts);

// One report; throws AppError (docs::pdf::PdfError) when the PDF cannot be read.
std::vector<SampleQualityDecision> extract_comment_sample_quality(const std::filesystem::path& path);

// Several reports in order: the first decision of each type over all of
// them; a report that cannot be read adds "{file name}: {error}" and the
// others are still read. Never throws for a report.
struct CommentQualityRead {
    std::vector<SampleQualityDecision> decisions;
    std::vector<std::string> errors;
};
CommentQualityRead extract_comment_sample_quality_files(const std::vector<std::filesystem::path>& paths);

// "{type}: {quality}" per decision, sorted, one per line.
std::string format_comment_sample_quality_summary(const std::vector<SampleQualityDecision>& decisions);

// The style's sample records whose quality the decisions change (copies with
// "sample_quality" set), and the decided types that no record of the style has.
struct SampleQualityUpdates {
    std::vector<Record> updates;
    std::vector<std::string> unmatched;
};
SampleQualityUpdates build_sample_quality_record_updates(const std::vector<Record>& rows, std::string_view style_code,
                                                         const std::vector<SampleQualityDecision>& decisions);

}  // namespace moravel::plm
