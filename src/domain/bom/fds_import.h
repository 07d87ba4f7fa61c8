#pragma once
// Fabric data sheets into BOM items of the version "FDS": one item per
// colour-and-print variant. Whether a sheet is stored already (same article
// and data sheet date) and what a newer sheet keeps of the stored items are
// decided where items are stored, in the batch's transaction.
#include "core/record.h"
#include "domain/bom/import_files.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

inline constexpr const char* FDS_BOM_VERSION = "FDS";
inline constexpr const char* FDS_BOM_NAME = "FDS Imported BOM";

std::string stable_fds_bom_item_id(std::string_view bom_version, std::string_view item_code);
std::string format_fds_spec_summary(const Json& fds_data, const Json& variant);
// The items of one record, as the sheet gives them (the store adds what they keep).
std::vector<Record> build_bom_items_from_fds_data(const Json& fds_data, std::string_view style_code,
                                                  std::string_view bom_version, std::string_view fds_date,
                                                  const std::string& now);
// The sheet's duplicate key: the article upper-cased and the date; empty when either is.
std::string fds_sheet_key(const Json& fds_data);

struct FdsFileOutcome {
    bool duplicate = false;
    std::vector<Record> saved;
    std::vector<std::string> refusals;
};

struct FdsImportResult {
    int saved_total = 0;
    int imported_files = 0;
    std::vector<std::string> issue_lines;
    std::vector<std::string> duplicate_lines;
    std::vector<Record> saved;  // the stored items, for the page
};
std::string fds_import_status_text(const FdsImportResult& result);
// The closing box: (text, warning); empty text for none.
std::pair<std::string, bool> fds_import_closing(const FdsImportResult& result);

}  // namespace moravel::domain::bom
