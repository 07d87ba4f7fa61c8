/*
 * Turns style codes, Tech Pack metadata and sync results into search codes, record patches and
 * user messages. The patch builder normalises the target code, gathers the baby codes, and then
 * fills the target's patch and one for each baby from the same trimmed fields. The finish builder
 * tests one result struct in a fixed order of cases, and early returns end it, so the order of its
 * checks decides which boxes and which status line the user gets. No state is kept between calls.
 */
#include "domain/plm/sync_rules.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/plm/site.h"

#include <algorithm>
#include <set>

namespace moravel::plm {

namespace {

// Scans for one or more capitals, one or more digits and one closing "P". For "AB123P" the index
// stops at 2 after the letters and at 5 after the digits, and 5 + 1 equals the length 6, so the
// code matches. "123P" fails for want of letters and "ABP" for want of digits.
bool is_capitals_digits_p(std::string_view code) {
    std::size_t at = 0;
    while (at < code.size() && code[at] >= 'A' && code[at] <= 'Z') ++at;
    if (at == 0) return false;
    const std::size_t digits = at;
    while (at < code.size() && code[at] >= '0' && code[at] <= '9') ++at;
    if (at == digits) return false;
    // The length test comes first, so the index lies inside the code when its character is read.
    // It also refuses text after the "P", as in "AB123PX".
    return at + 1 == code.size() && code[at] == 'P';
}

// A missing key gives an empty text, so the patch builder treats missing and blank values alike
// and leaves both out.
std::string trimmed_text(const Json& metadata, const char* key) {
    auto found = metadata.find(key);
    return found == metadata.end() ? std::string() : trim(json_text(*found));
}

std::vector<std::string> baby_style_codes(const Json& metadata, const std::string& target) {
    std::vector<std::string> codes;
    auto found = metadata.find("baby_styles");
    if (found == metadata.end()) return codes;
    std::vector<Json> items;
    // The list may come as an array or as one comma-separated string; a value of any other kind
    // leaves no items and so gives no babies.
    if (found->is_array())
        items.assign(found->begin(), found->end());
    else if (found->is_string())
        for (const std::string& part : split(found->get<std::string>(), ',')) items.emplace_back(part);
    std::set<std::string> seen;
    for (const Json& item : items) {
        std::string code = normalize_style_identifier(item);
        // The checks run on the normalised code, so two spellings that normalise alike count as
        // one baby. The insert both tests and records the code, and the first appearance sets its
        // place in the result.
        if (code.empty() || code == target || !seen.insert(code).second) continue;
        codes.push_back(std::move(code));
    }
    return codes;
}

// Entries past the limit are dropped without a mark in the text, so 12 failures with a limit of 10
// show the first 10 only.
std::string first_lines(const std::vector<std::string>& lines, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < limit; ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? std::string(separator) : std::string()) + parts[i];
    return text;
}

}  // namespace

std::string get_tech_pack_sync_search_style_code(std::string_view style_code) {
    std::string code = normalize_style_identifier(Json(std::string(style_code)));
    // The pattern needs at least a letter, a digit and the "P", so something is left after the
    // cut: "AB123P" gives "AB123".
    if (is_capitals_digits_p(code)) code.pop_back();
    return code;
}

std::vector<MetadataPatch> build_downloaded_tech_pack_metadata_patches(std::string_view target_style,
                                                                       const Json& metadata,
                                                                       std::string_view now_text) {
    std::vector<MetadataPatch> patches;
    const std::string target = normalize_style_identifier(Json(std::string(target_style)));
    // Without a target code there is no record to patch, and the lookups below expect a map.
    if (target.empty() || !metadata.is_object()) return patches;
    const std::string season = trimmed_text(metadata, "season");
    const std::string season_year = trimmed_text(metadata, "season_year");
    const std::string lead_season = trimmed_text(metadata, "lead_season");
    const std::string lead_season_year = trimmed_text(metadata, "lead_season_year");
    auto lead = metadata.find("lead_style_no");
    const std::string lead_style_no = lead == metadata.end() ? std::string() : normalize_style_identifier(*lead);
    const std::vector<std::string> babies = baby_style_codes(metadata, target);

    Record overview = Record::object();
    // Written even when the list is empty, unlike the fields below, which appear only when they
    // have a value. An absent key therefore means that the metadata gave nothing for it.
    overview["source_baby_styles"] = babies;
    const std::pair<const char*, const std::string*> fields[] = {{"season", &season},
                                                                  {"season_year", &season_year},
                                                                  {"lead_style_no", &lead_style_no},
                                                                  {"lead_season", &lead_season},
                                                                  {"lead_season_year", &lead_season_year}};
    for (const auto& [key, value] : fields)
        if (!value->empty()) overview[key] = *value;
    Record own = Record::object();
    own["overview_data"] = std::move(overview);
    own["last_updated"] = std::string(now_text);
    // The season and its year stand both inside the overview and at the top level of the target's
    // changes, so a change to one place needs the other too.
    if (!season.empty()) own["season"] = season;
    if (!season_year.empty()) own["season_year"] = season_year;
    patches.push_back({target, std::move(own)});

    // Season and year fall back separately: with a lead season but no lead year, the babies get
    // the lead season together with the target's own year.
    const std::string baby_season = lead_season.empty() ? season : lead_season;
    const std::string baby_year = lead_season_year.empty() ? season_year : lead_season_year;
    for (const std::string& baby : babies) {
        Record baby_overview = Record::object();
        // For a baby the lead is the target itself, not the lead style named in the metadata.
        baby_overview["lead_style_no"] = target;
        if (!baby_season.empty()) baby_overview["lead_season"] = baby_season;
        if (!baby_year.empty()) {
            baby_overview["lead_season_year"] = baby_year;
            // One year fills three places of a baby's patch: the lead year, the overview's own
            // year and the top-level year below. The season goes only into "lead_season"; the
            // patch sets no "season" for a baby.
            baby_overview["season_year"] = baby_year;
        }
        Record changes = Record::object();
        changes["overview_data"] = std::move(baby_overview);
        changes["last_updated"] = std::string(now_text);
        if (!baby_year.empty()) changes["season_year"] = baby_year;
        patches.push_back({baby, std::move(changes)});
    }
    return patches;
}

std::string sync_style_failure_line(std::string_view style_code, std::string_view text) {
    // The trim makes a text of blanks count as empty, so the line still says something after the
    // colon.
    const std::string said = trim(text);
    return std::string(style_code) + ": " + (said.empty() ? std::string("Sync failed") : said);
}

std::string sync_unmatched_sample_line(std::string_view style_code, std::string_view sample_type) {
    return std::string(style_code) + ": " + std::string(sample_type);
}

// An error ends the work with a single box. Otherwise failures and skipped duplicates add their
// boxes first, and then one outcome is chosen: queued, done, failures only, or nothing found. With
// 3 imported, 2 failed and no queued jobs, the user gets a warning box, then a done box whose last
// line reports the 2 failures.
SyncFinish tech_pack_sync_finish_messages(const TechPackSyncResult& result, const TextCatalog& texts) {
    SyncFinish finish;
    const std::string warning_title = texts.t("warning_title");
    const std::string done_title = texts.t("import_done_title");
    if (result.status == "error") {
        // The trim only decides whether the message is blank; a message that is not blank is shown
        // untrimmed.
        const std::string text = trim(result.message).empty() ? texts.t("tech_pack_sync_failed") : result.message;
        finish.boxes.push_back({SyncBox::Kind::Error, warning_title, text});
        finish.status = text;
        return finish;
    }
    if (!result.failed.empty())
        finish.boxes.push_back({SyncBox::Kind::Warning, warning_title,
                                texts.t("tech_pack_sync_issues") + "\n\n" + first_lines(result.failed, 10)});
    if (!result.skipped_duplicates.empty())
        finish.boxes.push_back({SyncBox::Kind::AutoInfo, done_title,
                                "Skipped duplicate Tech Pack file(s):\n\n" + first_lines(result.skipped_duplicates, 10)});
    // Skipped duplicates and unmatched samples do not count as work done, so a run with nothing
    // but those falls through to the last case.
    const bool anything = result.imported || result.downloaded || result.attachments_uploaded ||
                          result.attachments_skipped || result.sample_quality_updated;
    if (anything) {
        // Queued jobs replace the whole summary below, so attachment and sample counts are not
        // shown then. The number shown is the imported count, not the number of job ids.
        if (!result.queued_job_ids.empty()) {
            const std::string count = std::to_string(result.imported);
            finish.boxes.push_back({SyncBox::Kind::AutoInfo, done_title,
                                    "Queued " + count +
                                        " Tech Pack file(s) to the server. Images will be generated on the server in "
                                        "the background."});
            finish.status = "Queued " + count + " Tech Pack file(s) to the server.";
            return finish;
        }
        std::vector<std::string> lines;
        if (result.imported)
            lines.push_back(texts.t("tech_pack_import_done", {{"count", std::to_string(result.imported)}}));
        else
            lines.push_back("Processed " + std::to_string(result.downloaded) + " downloaded file(s).");
        if (result.attachments_uploaded || result.attachments_skipped)
            lines.push_back(texts.t("tech_pack_sync_attachments_done",
                                    {{"uploaded", std::to_string(result.attachments_uploaded)},
                                     {"skipped", std::to_string(result.attachments_skipped)}}));
        if (result.sample_quality_updated)
            lines.push_back("Updated Sample Quality for " + std::to_string(result.sample_quality_updated) +
                            " sample record(s).");
        if (!result.sample_quality_unmatched.empty())
            lines.push_back("No matching Sample record: " + joined(result.sample_quality_unmatched, ", "));
        // The warning box above lists at most ten failures, while this line gives their full
        // number.
        if (!result.failed.empty())
            lines.push_back(texts.t("tech_pack_sync_partial_failure", {{"count", std::to_string(result.failed.size())}}));
        finish.status = joined(lines, "\n");
        finish.boxes.push_back({SyncBox::Kind::AutoInfo, done_title, finish.status});
        return finish;
    }
    // The box with the failures has been added already, so only the status line is left to set.
    if (!result.failed.empty()) {
        finish.status = texts.t("tech_pack_sync_issues");
        return finish;
    }
    std::string text = texts.t("tech_pack_sync_no_pdf");
    // The runs' summaries go into the box only; the status line keeps the short text.
    if (!trim(result.result_text).empty()) text += "\n\n" + trim(result.result_text);
    finish.boxes.push_back({SyncBox::Kind::Warning, warning_title, text});
    finish.status = texts.t("tech_pack_sync_no_pdf");
    return finish;
}

std::string artwork_summary_line(std::string_view style_code, std::size_t uploaded, std::size_t skipped) {
    return std::string(style_code) + ": artwork uploaded=" + std::to_string(uploaded) +
           ", skipped=" + std::to_string(skipped);
}

DownloadToolOutcome download_tool_failure(std::string_view error_text, const std::filesystem::path& log_path) {
    // The stop text is searched for anywhere in the error, because the run may wrap it in other
    // words. The whole error text is kept for a stop, and the log path is added only to real
    // errors.
    if (error_text.find(STOP_TEXT) != std::string_view::npos) return {DownloadToolOutcome::Kind::Stopped, std::string(error_text)};
    return {DownloadToolOutcome::Kind::Error, "Loi khi chay Download Tech Pack: " + std::string(error_text) +
                                                  "\n\nLog moi nhat: " + log_path.string()};
}

}  // namespace moravel::plm
