#pragma once
// Merging one read tech-pack PDF into its style's record: the source
// signature, duplicate detection and the field rules, handed to the store's
// import transaction (store::import_tech_pack_record), which reads, merges and
// writes that one record under its lock.
#include "core/record.h"
#include "store/tech_packs_import.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::domain::techpack {

// SHA-1 of the file's bytes as 40 lower-case hexadecimal characters, read in
// pieces of 1 MiB. Throws AppError when the file cannot be read.
std::string build_tech_pack_source_signature(const std::filesystem::path& pdf_path);

// Both records have a non-empty signature (compared trimmed) and share one.
bool is_duplicate_tech_pack_import(const Json& existing, const Json& incoming);

// The reader's record made ready to merge: the target style (when it
// normalises to a code) replaces the one read, `last_updated` and the one
// signature are set. Nothing when no style code is left.
std::optional<Record> prepare_tech_pack_import(Record read_record, std::string_view signature,
                                               std::string_view target_style_code, std::string_view last_updated);

// The text of a file whose style code could not be found.
std::string missing_style_code_message(std::string_view file_name);

// The outcome of an import job whose file the PDF library could not read
// (damaged, or no PDF at all): the client words it in its user's language.
inline constexpr std::string_view TECH_PACK_UNREADABLE_PDF_OUTCOME = "unreadable_pdf";
// The server's own text for such a file, for callers that do not know the outcome.
std::string unreadable_pdf_message(std::string_view file_name);

// A copy of `existing` with `incoming` merged in by the import's field rules:
// source lists appended, texts and previews taken when not empty, the read
// parts replaced when not empty, and the summaries they stand for emptied.
Record merge_tech_pack_import_fields(const Record& existing, const Record& incoming);

using store::TechPackStoreImport;

// The style code a prepared record merges into. Throws AppError when it has none.
std::string tech_pack_import_style_code(const Record& prepared);

// The rules of merging a prepared record into its style's stored record: the
// stored record normalised (or the empty one), a duplicate stops, else the
// merged record normalised and compacted as the server keeps it, answered
// normalised. The rules hold their own state: one set per import.
store::TechPackImportRules tech_pack_import_rules(const Record& prepared);

}  // namespace moravel::domain::techpack
