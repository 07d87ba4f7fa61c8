#pragma once
// The import of one read tech-pack file into its style's record: one
// transaction under the lock of that record. What the fields mean (the
// normaliser, the duplicate test, the field merge) is the caller's, passed in
// as functions: the store keeps the rows and the transaction.
#include "core/record.h"
#include "store/connection.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace moravel::store {

struct TechPackStoreImport {
    std::string status;      // "imported" or "duplicate"
    std::string style_code;
    Record record;           // "imported": the stored record
};

// The record rules that an import runs inside its transaction.
struct TechPackImportRules {
    // Given the stored record of the style (none when it has none yet): the
    // record to write, or none when the file is stored already.
    std::function<std::optional<Record>(const std::optional<Record>& stored)> merge;
    // Given the record as written (none when nothing could be written): the
    // record the import answers with. Unset: the record as written.
    std::function<Record(const std::optional<Record>& written)> answer;
};

using TechPackImportHook = std::function<void(Connection&, const TechPackStoreImport&)>;

// Merges into the record of `style_code` in one transaction under its lock:
// reads the stored record, asks `rules.merge`, stops at a duplicate, else
// writes the merged record and shows the style again. `in_transaction` runs
// before the commit with the outcome (a job's end row); throwing there undoes
// everything. An empty style code throws AppError.
TechPackStoreImport import_tech_pack_record(const std::filesystem::path& db_path, const std::string& style_code,
                                            const TechPackImportRules& rules,
                                            const TechPackImportHook& in_transaction = {});

}  // namespace moravel::store
