/*
 * Imports one style's record as a read, merge and write in a single transaction. The style code is
 * normalised first, so the transaction key, the row read and the outcome all use the same text,
 * and a code that normalises to nothing throws before the database is touched.
 */
#include "store/tech_packs_import.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "store/tech_packs.h"

namespace moravel::store {

TechPackStoreImport import_tech_pack_record(const std::filesystem::path& db_path, const std::string& style_code,
                                            const TechPackImportRules& rules,
                                            const TechPackImportHook& in_transaction) {
    const std::string code = normalize_style_identifier(style_code);
    if (code.empty()) throw AppError("Style code is required.");
    return with_record_transaction(db_path, "tech_pack_records", code, [&](Connection& conn) {
        TechPackStoreImport outcome;
        outcome.style_code = code;
        std::optional<Record> merged = rules.merge(get_tech_pack_record(conn, code));
        if (!merged) {
            outcome.status = "duplicate";
        } else {
            auto saved = save_tech_pack_record(conn, *merged);
            conn.execute("DELETE FROM tech_pack_hidden_styles WHERE style_code = ?", {code});
            outcome.status = "imported";
            // With `rules.answer` set, an empty `saved` is still passed on; without it, an empty
            // `saved` leaves `outcome.record` as constructed.
            if (rules.answer)
                outcome.record = rules.answer(saved);
            else if (saved)
                outcome.record = std::move(*saved);
        }
        // Runs for a duplicate as well, so the hook must look at `status`.
        if (in_transaction) in_transaction(conn, outcome);
        return outcome;
    });
}

}  // namespace moravel::store
