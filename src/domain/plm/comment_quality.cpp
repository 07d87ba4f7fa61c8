/*
 * Turns page texts of a comment report into sample decisions and turns those decisions into
 * changes for existing sample records. Text flows from the PDF reader through dash replacement and
 * the heading pattern into records, which are then sorted by sample type. A set of types already
 * seen travels with the scan, so the first heading of a type wins within one report and, when the
 * caller keeps the set, over several reports. The record update step is separate: it normalizes
 * types and style codes on both sides before comparing them, so differently written values still
 * meet.
 */
#include "domain/plm/comment_quality.h"

#include "core/errors.h"
#include "core/pattern.h"
#include "core/style_code.h"
#include "core/text.h"
#include "docs/pdf/pdf_document.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace moravel::plm {

namespace {

// A heading at the start of a line: the stage, SAMPLE and its number, the verdict.
const Pattern& heading_pattern() {
    // Compiled once, on the first call, and shared afterwards. Group 1 is the stage, group 2 the
    // sample number and group 3 the verdict; add_decisions_of_pages reads them by these numbers,
    // so a new group must not shift them. REJECTE accepts a heading whose last letter was lost.
    static const Pattern pattern(
        R"(^\s*(FIT|PRE[\s\-]*PRODUCTION)\s*-\s*SAMPLE\s*(\d+)\s*-\s*(APPROVED|REJECTED|REJECTE|REJECT)\b)",
        Pattern::IgnoreCase | Pattern::Multiline);
    return pattern;
}

// Works on text, so a long number cannot overflow: "007" gives "7". Zeros alone, and also an empty
// input, give "0".
std::string without_leading_zeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// En and em dashes read as hyphens.
std::string quality_plain_dashes(std::string text) {
    // The two byte strings are the UTF-8 forms of the dashes. The heading pattern knows just the
    // ASCII hyphen, so this must run before the search.
    text = replace_all(std::move(text), "\xE2\x80\x93", "-");
    return replace_all(std::move(text), "\xE2\x80\x94", "-");
}

// Sort key: FIT types by number, then PP, then the rest by text.
std::tuple<int, std::size_t, std::string, std::string> quality_sort_key(const std::string& type) {
    if (type.rfind("FIT ", 0) == 0) {
        const std::string digits = type.substr(4);
        // Comparing the digit count before the digits gives number order without converting: "9"
        // has length 1 and comes before "10" with length 2. This holds for numbers without leading
        // zeros, as the normalized types have.
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {0, digits.size(), digits, type};
    }
    if (type == "PP") return {1, 0, {}, type};
    return {2, 0, {}, type};
}

// Appends to `out` without sorting; the callers sort once at the end. `seen` belongs to the caller
// and decides how far the rule of the first heading reaches.
void add_decisions_of_pages(const std::vector<std::string>& page_texts, std::vector<SampleQualityDecision>& out,
                            std::set<std::string>& seen) {
    for (std::size_t page = 0; page < page_texts.size(); ++page) {
        const std::string text = quality_plain_dashes(page_texts[page]);
        std::vector<PatternMatch> matches;
        try {
            matches = heading_pattern().find_all(text);
        } catch (const PatternLimitError&) {
            continue;  // a page past the limits gives no heading
        }
        for (const PatternMatch& match : matches) {
            const std::string stage = to_upper_ascii(match.str(1));
            // A pre-production heading drops its sample number, so samples 1 and 2 of that stage
            // both become "PP" and the earlier heading counts. "FIT - SAMPLE 01" becomes "FIT 1".
            const std::string type = stage.rfind("PRE", 0) == 0 ? "PP" : "FIT " + without_leading_zeros(match.view(2));
            // A later heading of the same type is passed over even when its verdict differs.
            if (!seen.insert(type).second) continue;
            const std::string verdict = to_upper_ascii(match.str(3));
            // The pattern lets through approved or a spelling of reject, so whatever is not
            // APPROVED here is a rejection. The page index starts at 0, the stored page at 1.
            out.push_back(Record{{"sample_type", type},
                                 {"sample_quality", verdict == "APPROVED" ? "Approved" : "Reject"},
                                 {"source_page", std::to_string(page + 1)}});
        }
    }
}

std::string quality_read_error_text(const std::exception& error) {
    // The pointer cast gives null for other exception types, which then fall through to their own
    // message.
    if (const auto* pdf = dynamic_cast<const docs::pdf::PdfError*>(&error); pdf && pdf->unreadable())
        return "the file could not be read as a PDF (it is damaged or not a PDF)";
    std::string text = trim(error.what());
    // An exception with a blank message still gives the user a reason.
    return text.empty() ? "unable to read comment PDF" : text;
}

std::vector<std::string> pdf_page_texts(const std::filesystem::path& path) {
    // A report of the buyer's site: bounded in pages and time like every PDF we read.
    docs::pdf::PdfDocument document(path, docs::pdf::PdfReadLimits{200, 20});
    std::vector<std::string> pages;
    for (int page = 0; page < document.page_count(); ++page) pages.push_back(document.page_text(page, 2, 2));
    return pages;
}

}  // namespace

// Letters outside A-Z, such as accented ones, count as separators. "fit-01" becomes "FIT 01" and
// then "FIT 1", while "FIT 1A" keeps its form because its rest is not digits alone.
std::string normalize_sample_quality_type(std::string_view value) {
    const std::string upper = to_upper_ascii(value);
    std::string cleaned;
    bool blank = false;
    for (char c : upper) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            // The blank is written late, just before the next kept character, so separators at
            // either end leave nothing behind.
            if (blank && !cleaned.empty()) cleaned += ' ';
            blank = false;
            cleaned += c;
        } else {
            blank = true;
        }
    }
    if (cleaned == "PRE PRODUCTION" || cleaned == "PP" || cleaned == "PREPRODUCTION") return "PP";
    if (cleaned.rfind("FIT", 0) == 0) {
        std::string rest = cleaned.substr(3);
        // Both "FIT1" and "FIT 1" must lead to the same digits, so one blank after the word is
        // dropped.
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return "FIT " + without_leading_zeros(rest);
    }
    return cleaned;
}

void sort_sample_quality_decisions(std::vector<SampleQualityDecision>& decisions) {
    // The stable sort keeps decisions with the same type in their incoming order.
    std::stable_sort(decisions.begin(), decisions.end(), [](const Record& a, const Record& b) {
        return quality_sort_key(record_text(a, "sample_type")) < quality_sort_key(record_text(b, "sample_type"));
    });
}

std::vector<SampleQualityDecision> comment_sample_quality_from_pages(const std::vector<std::string>& page_texts) {
    std::vector<SampleQualityDecision> decisions;
    std::set<std::string> seen;
    add_decisions_of_pages(page_texts, decisions, seen);
    sort_sample_quality_decisions(decisions);
    return decisions;
}

// A read failure passes to the caller here, unlike in the function for several files.
std::vector<SampleQualityDecision> extract_comment_sample_quality(const std::filesystem::path& path) {
    return comment_sample_quality_from_pages(pdf_page_texts(path));
}

CommentQualityRead extract_comment_sample_quality_files(const std::vector<std::filesystem::path>& paths) {
    CommentQualityRead read;
    // Declared outside the loop so that a type decided by an earlier report is not taken again
    // from a later one.
    std::set<std::string> seen;
    for (const auto& path : paths) {
        std::vector<std::string> pages;
        try {
            // The page list is handed over after the whole report was read, so a failure halfway
            // adds an error and no decisions from that report.
            pages = pdf_page_texts(path);
        } catch (const std::exception& error) {
            read.errors.push_back(path.filename().string() + ": " + quality_read_error_text(error));
            continue;
        }
        add_decisions_of_pages(pages, read.decisions, seen);
    }
    sort_sample_quality_decisions(read.decisions);
    return read;
}

std::string format_comment_sample_quality_summary(const std::vector<SampleQualityDecision>& decisions) {
    // Sorts a copy, because the caller's list is const and keeps its order.
    std::vector<SampleQualityDecision> sorted = decisions;
    sort_sample_quality_decisions(sorted);
    std::vector<std::string> lines;
    for (const Record& decision : sorted)
        lines.push_back(record_text(decision, "sample_type") + ": " + record_text(decision, "sample_quality"));
    return join(lines, "\n");
}

SampleQualityUpdates build_sample_quality_record_updates(const std::vector<Record>& rows, std::string_view style_code,
                                                         const std::vector<SampleQualityDecision>& decisions) {
    SampleQualityUpdates out;
    const std::string style = normalize_style_identifier(Json(std::string(style_code)));
    // The map alone would return types in text order; this list remembers the order in which they
    // were first decided, for the unmatched result.
    std::vector<std::string> order;
    std::map<std::string, std::string> decided;
    for (const Record& decision : decisions) {
        const std::string type = normalize_sample_quality_type(record_text(decision, "sample_type"));
        const std::string quality = record_trimmed(decision, "sample_quality");
        if (type.empty() || quality.empty()) continue;
        if (!decided.count(type)) order.push_back(type);
        // For a repeated type the last quality wins while its place in `order` stays the first.
        // This differs from reading reports, where the first heading wins.
        decided[type] = quality;
    }
    std::set<std::string> matched;
    for (const Record& row : rows) {
        std::string row_style = normalize_style_identifier(row.value("style_code", Json()));
        if (row_style.empty()) row_style = normalize_style_identifier(row.value("style", Json()));
        // An empty style code matches no row, so the decided types all end up as unmatched instead
        // of touching records without a style.
        if (style.empty() || row_style != style) continue;
        const std::string type = normalize_sample_quality_type(record_text(row, "sample_type"));
        auto it = decided.find(type);
        if (it == decided.end()) continue;
        // Marked before the quality is compared: a record that already holds the decided value
        // needs no update, yet its type is not unmatched.
        matched.insert(type);
        if (record_trimmed(row, "sample_quality") == it->second) continue;
        // Copies the whole row so that its other fields travel with the changed quality.
        Record update = row;
        update["sample_quality"] = it->second;
        out.updates.push_back(std::move(update));
    }
    for (const std::string& type : order)
        if (!matched.count(type)) out.unmatched.push_back(type);
    return out;
}

}  // namespace moravel::plm
