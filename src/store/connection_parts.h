#pragma once
// What the files of the store's connection share: the two kinds of connection
// are made in their own files, and a few checks of statement text serve both.
#include "store/connection.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store::connection_detail {

// Throws when a text value holds a NUL.
void refuse_nul_in_text(const Params& params);
// Whether `sql` begins with INSERT INTO; the table's name, lower case, into `table` when given.
bool starts_with_insert_into(std::string_view sql, std::string* table);
std::string rstrip(std::string text);

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& db_path, Access access);
std::unique_ptr<Connection> open_postgres(const std::string& connection_text, Access access);

// A read on its way in the database; receive gives its rows, or nothing when
// it failed in any way (the caller then runs it as usual).
class SentRead {
public:
    virtual ~SentRead() = default;
    virtual std::optional<std::vector<CompatRow>> receive() = 0;
};
// Sends a read on PostgreSQL without waiting for it; null when it could not go.
std::unique_ptr<SentRead> send_postgres_read(const std::string& connection_text, std::string_view sql,
                                             const Params& params);

}  // namespace moravel::store::connection_detail
