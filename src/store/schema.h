#pragma once
// The store's tables and indexes, written once in the SQLite dialect.
#include "store/connection.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

struct TableDefinition {
    std::string name;
    std::string create_sql;  // CREATE TABLE IF NOT EXISTS ... (SQLite dialect)
};

// The tables in creation order (parents before children).
const std::vector<TableDefinition>& schema_tables();
// The CREATE [UNIQUE] INDEX IF NOT EXISTS statements.
const std::vector<std::string>& schema_indexes();

// Creates every missing table and index on `conn`, translated for PostgreSQL
// when the connection is one.
void create_schema(Connection& conn);

// Creates one table or one index of the lists above by its name when missing
// (the store initialisation runs them in its own order). Throws for a name
// that is not in the lists.
void create_table(Connection& conn, std::string_view table_name);
void create_index(Connection& conn, std::string_view index_name);

}  // namespace moravel::store
