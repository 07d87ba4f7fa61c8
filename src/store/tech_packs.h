#pragma once
// Tech-pack records (one JSON document per style code) and the styles hidden
// from the tech-pack list.
#include "core/errors.h"
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moravel::store {

// App settings that mark the one-time move of the older whole-collection
// settings into the tables.
inline constexpr const char* TECH_PACK_LIBRARY_MOVED_KEY = "tech_pack_library_moved";
inline constexpr const char* TECH_PACK_HIDDEN_STYLES_MOVED_KEY = "tech_pack_hidden_styles_moved";
// The older map of per-style changes that clients laid over the records they
// read, and the mark of its one-time fold into the records.
inline constexpr const char* TECH_PACK_RECORD_OVERRIDES_SETTING = "tech_pack_record_overrides";
inline constexpr const char* TECH_PACK_RECORD_OVERRIDES_FOLDED_KEY = "tech_pack_record_overrides_folded";

// Nested maps merge key by key; lists, plain values and null replace whole.
Json merge_nested_patch(const Json& base, const Json& changes);

std::vector<Record> list_tech_pack_records(const std::filesystem::path& db_path);
// One page of the records by style code, after the style `after` (null: the first page).
RecordPage list_tech_pack_records_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                       std::size_t max_rows);
std::optional<Record> get_tech_pack_record(const std::filesystem::path& db_path, const Json& style);
// Replaces the whole collection; returns the stored list.
std::vector<Record> save_tech_pack_records(const std::filesystem::path& db_path, const Json& records,
                                           const RemovalCheck& removal_check = {});
// The same save answering with the first page of the stored list, read in its
// transaction (see list_tech_pack_records_page).
RecordPage save_tech_pack_records_first_page(const std::filesystem::path& db_path, const Json& records,
                                             const RemovalCheck& removal_check, std::size_t byte_cap,
                                             std::size_t max_rows);
std::optional<Record> save_tech_pack_record(const std::filesystem::path& db_path, const Json& record);
// A whole-record save of a client: a stored record is replaced only while its
// `updated_at` is the one the record carries (as the client read it); else
// RecordEditConflict with the stored record, nothing stored. A record not
// stored yet is added. Every write moves the stored stamp on.
std::optional<Record> save_tech_pack_record_as_read(const std::filesystem::path& db_path, const Json& record);
// The save of an account that may import tech packs but not edit them: adds
// the records that are not stored and fills what a stored record lacks or
// holds empty (nested maps key by key); a stored value is never changed or
// emptied and nothing is removed. The whole list, or the one record, as stored.
std::vector<Record> fill_tech_pack_records(const std::filesystem::path& db_path, const Json& records);
RecordPage fill_tech_pack_records_first_page(const std::filesystem::path& db_path, const Json& records,
                                             std::size_t byte_cap, std::size_t max_rows);
std::optional<Record> fill_tech_pack_record(const std::filesystem::path& db_path, const Json& record);
std::optional<Record> save_tech_pack_record_patch(const std::filesystem::path& db_path, const Json& style,
                                                  const Json& changes);

// Values of a detail save that another user changed meanwhile; nothing was stored.
using RecordEditConflict = moravel::RecordEditConflict;

// A detail save in one transaction: `edits.changes` merges key by key as a
// patch does, then the cell and entry edits apply against their bases; a base
// that no longer holds throws RecordEditConflict. A malformed edit throws
// AppError. Nothing for an empty style code.
std::optional<Record> save_tech_pack_record_edits(const std::filesystem::path& db_path, const Json& style,
                                                  const RecordEdits& edits);

std::vector<std::string> list_tech_pack_hidden_styles(const std::filesystem::path& db_path);
std::vector<std::string> save_tech_pack_hidden_styles(const std::filesystem::path& db_path, const Json& styles);
// Adds the codes of `hide` and removes those of `show` (both lists) in one
// transaction, leaving the other hidden styles alone; returns the whole set.
// A code in both lists is refused.
std::vector<std::string> change_tech_pack_hidden_styles(const std::filesystem::path& db_path, const Json& hide,
                                                        const Json& show);

// The same operations inside a caller's open transaction.
std::optional<Record> get_tech_pack_record(Connection& conn, const Json& style);
std::optional<Record> save_tech_pack_record(Connection& conn, const Json& record);
// The same taking the record over (no copy of it is made); without a style
// code nothing is stored and the record stays as it was.
std::optional<Record> save_tech_pack_record(Connection& conn, Record&& record);
std::vector<std::string> list_tech_pack_hidden_styles(Connection& conn);

// Moves the older app settings "tech_pack_library" and "tech_pack_hidden_styles"
// into their tables, folds the map "tech_pack_record_overrides" into the
// records (each entry merged over its style's record as clients laid it, the
// setting then removed), and pairs older source-file signatures with their
// files, once per store.
void ensure_tech_pack_storage_migrated(Connection& conn);

// App setting that marks the one-time pairing of source-file signatures.
inline constexpr const char* TECH_PACK_SOURCE_SIGNATURES_PAIRED_KEY = "tech_pack_source_signatures_paired";

// A record's source-file signatures, each kept with its file:
// [{"source_file": reference, "signature": digest}], one entry per file.
// Older records hold a list of digests beside `source_files`: those pair by
// position when both lists hold as many entries; otherwise which digest
// belongs to which file is unknown, and each is kept with an empty
// `source_file` (it still marks its file as imported, and no file removal
// takes it away).
Json paired_source_file_signatures(const Json& record);
// The digests of those pairs, in order, each once.
std::vector<std::string> source_file_signature_digests(const Json& record);

}  // namespace moravel::store
