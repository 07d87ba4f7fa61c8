/*
 * Takes the SHA-1 signature of a PDF, stamps the record read from it, and merges that record into
 * the one stored for the same style code. `prepare_tech_pack_import` comes first, because
 * `tech_pack_import_rules` throws for a record without a style code. The rules then carry two
 * callbacks: `merge` stops on a duplicate and otherwise normalises, merges and compacts, while
 * `answer` normalises what was written. Both share one heap-held value, so `answer` can fall back
 * on the merged record.
 */
#include "domain/techpack/tech_pack_merge.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/techpack/tech_pack_record.h"
#include "store/tech_packs.h"
#include "store/tech_packs_import.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace moravel::domain::techpack {

namespace {

// Copied only when the incoming text is non-empty after trimming, so a PDF that names no factory
// leaves the stored factory as it is.
constexpr const char* MERGED_TEXT_FIELDS[] = {
    "style_name",      "season",          "collection",         "image_path",     "factory",
    "sample_stage",    "production_status", "quality_status",   "overview_notes", "instructions_notes",
    "stitching_notes", "pom_notes",       "events_notes"};

// Replaced whole, not row by row: an incoming `bom_data` with one section takes the place of a
// stored one with five.
constexpr const char* MERGED_PARTS[] = {"overview_data", "bom_data",           "construction_data", "stitching_data",
                                        "pom_data",      "design_intent_data", "attachments_data"};

bool has_content(const Json& value) { return (value.is_object() || value.is_array()) && !value.empty(); }

// Trimmed, non-empty texts of a list; anything but a list gives none.
std::vector<std::string> text_items(const Json& value) {
    std::vector<std::string> items;
    if (!value.is_array()) return items;
    for (const auto& item : value)
        if (std::string text = trim(json_text(item)); !text.empty()) items.push_back(std::move(text));
    return items;
}

// `existing` followed by each incoming item it does not hold yet.
Json appended(const Json& existing, const Json& incoming) {
    // Stored items keep their order, and each incoming one is checked against the growing list:
    // ["a"] with ["b", "b"] gives ["a", "b"].
    std::vector<std::string> out = text_items(existing);
    for (auto& item : text_items(incoming))
        if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
    return Json(out);
}

}  // namespace

std::string build_tech_pack_source_signature(const std::filesystem::path& pdf_path) {
    std::ifstream in(pdf_path, std::ios::binary);
    if (!in) throw AppError("Cannot read file: " + pdf_path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) throw AppError("SHA-1 is not available.");
    std::vector<char> piece(1024 * 1024);
    // The last read usually comes up short and ends the loop, so the bytes to hash are taken from
    // gcount(), not from the stream's state. A file of 2.5 MiB gives two full pieces and one of
    // half a MiB.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets the eof and fail bits as well, so only the bad bit tells a read error
    // from a normal end.
    if (in.bad()) throw AppError("Cannot read file: " + pdf_path.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    return to_hex(digest, size);
}

bool is_duplicate_tech_pack_import(const Json& existing, const Json& incoming) {
    const auto stored = store::source_file_signature_digests(existing);
    if (stored.empty()) return false;
    // One shared signature is enough, even when the incoming record carries others.
    for (const auto& signature : store::source_file_signature_digests(incoming))
        if (std::find(stored.begin(), stored.end(), signature) != stored.end()) return true;
    return false;
}

std::string missing_style_code_message(std::string_view file_name) {
    return std::string(file_name) + ": Could not detect style code.";
}

std::string unreadable_pdf_message(std::string_view file_name) {
    return std::string(file_name) + ": the file could not be read as a PDF (it is damaged or not a PDF). Nothing was stored.";
}

std::optional<Record> prepare_tech_pack_import(Record read_record, std::string_view signature,
                                               std::string_view target_style_code, std::string_view last_updated) {
    if (!read_record.is_object()) return std::nullopt;
    read_record["last_updated"] = std::string(last_updated);
    // Replaces whatever list the reader left, so the record carries the signature of this one file
    // only.
    read_record["source_file_signatures"] = Json::array({std::string(signature)});
    if (std::string target = normalize_style_identifier(std::string(target_style_code)); !target.empty())
        read_record["style_code"] = target;
    // Read back after the override, so the target code and the one from the PDF pass the same
    // check.
    std::string code = normalize_style_identifier(read_record.value("style_code", Json()));
    if (code.empty()) return std::nullopt;
    read_record["style_code"] = code;
    return read_record;
}

Record merge_tech_pack_import_fields(const Record& existing, const Record& incoming) {
    // Keys not touched below, such as `consumption_versions` and `detail_tab_overrides`, carry
    // over from the stored record.
    Record merged = existing.is_object() ? existing : Record::object();
    auto in = [&](const char* key) { return incoming.value(key, Json()); };
    merged["source_files"] = appended(merged.value("source_files", Json()), in("source_files"));
    // Each signature stays with its file: a file imported again gets its new one.
    Json pairs = store::paired_source_file_signatures(existing);
    for (auto& pair : store::paired_source_file_signatures(incoming)) pairs.push_back(std::move(pair));
    // Pairs against the `source_files` appended above, so that list has to be merged first.
    merged["source_file_signatures"] = store::paired_source_file_signatures(
        Json{{"source_files", merged["source_files"]}, {"source_file_signatures", std::move(pairs)}});
    merged["style_code"] = normalize_style_identifier(in("style_code"));
    merged["last_updated"] = in("last_updated").is_null() ? Json("") : in("last_updated");
    for (const char* key : MERGED_TEXT_FIELDS)
        if (std::string text = trim(json_text(in(key))); !text.empty()) merged[key] = text;
    // Previews are replaced as a set, whereas `source_files` grows with each import.
    if (auto previews = text_items(in("preview_images")); !previews.empty()) merged["preview_images"] = previews;
    for (const char* key : MERGED_PARTS)
        if (has_content(in(key))) merged[key] = in(key);
    // A summary stands for the part it sums up, until the part is read anew.
    auto filled = [&](const char* key) { return has_content(merged.value(key, Json())); };
    if (filled("bom_data")) merged["bom_summary"] = "";
    if (filled("construction_data")) merged["construction_summary"] = "";
    if (filled("overview_data")) {
        merged["sample_summary"] = "";
        merged["production_summary"] = "";
    }
    // One summary covers both parts, so either of them empties it.
    if (filled("stitching_data") || filled("pom_data")) merged["quality_summary"] = "";
    return merged;
}

std::string tech_pack_import_style_code(const Record& prepared) {
    std::string code = normalize_style_identifier(prepared.value("style_code", Json()));
    if (code.empty()) throw AppError("Style code is required.");
    return code;
}

store::TechPackImportRules tech_pack_import_rules(const Record& prepared) {
    // Taken before the callbacks are built, so a record without a code throws here and not inside
    // the store's transaction.
    const std::string code = tech_pack_import_style_code(prepared);
    // The answer when the written record does not normalise.
    auto merged = std::make_shared<Json>();
    store::TechPackImportRules rules;
    // Captures `code` and `prepared` by value, because the callback outlives this call.
    rules.merge = [code, prepared, merged](const std::optional<Record>& stored) -> std::optional<Record> {
        Json existing = Json();
        if (stored) existing = data::normalize_tech_pack_record(*stored);
        if (!existing.is_object()) existing = data::default_tech_pack_record(code);
        if (is_duplicate_tech_pack_import(existing, prepared)) return std::nullopt;
        *merged = data::normalize_tech_pack_record(merge_tech_pack_import_fields(existing, prepared));
        // Compaction works on a list of records, hence the list of one.
        auto compacted = data::compact_tech_pack_rows_for_source(Json::array({*merged}));
        return compacted.empty() ? *merged : compacted.front();
    };
    rules.answer = [merged](const std::optional<Record>& written) -> Record {
        // The written record was compacted, so normalising it brings back the keys dropped as
        // empty.
        Json normalized = written ? data::normalize_tech_pack_record(*written) : Json();
        return normalized.is_object() ? normalized : *merged;
    };
    return rules;
}

}  // namespace moravel::domain::techpack
