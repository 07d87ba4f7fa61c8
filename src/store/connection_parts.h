#pragma once
// What the files of the store's connection share: the two kinds of connection
// are made in their own files, and a few checks of statement text serve both.
#include "store/connection.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace moravel::store::connection_detail {

// Throws when a text value holds a NUL.
void refuse_nul_in_text(const Params& params);
// Whether `sql` begins with INSERT INTO; the table's name, lower case, into `table` when given.
bool starts_with_insert_into(std::string_view sql, std::string* table);
std::string rstrip(std::string text);

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& db_path, Access access);
std::unique_ptr<Connection> open_postgres(const std::string& connection_text, Access access);

}  // namespace moravel::store::connection_detail
