#pragma once
// Steps that bring a store's stored rows up to date, each run once: the first
// start that meets a store without the step's version recorded runs it and
// records the version in the same transaction. Tables, columns and indexes that
// are merely missing are created at every start instead (IF NOT EXISTS, which
// costs nothing once they exist); a step here is for work that reads, fills
// or rebuilds what is stored, whose cost grows with the store.
#include "store/init_db.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

class Connection;

struct StoreMigration {
    // Recorded once the step ran; a name never changed or reused.
    std::string_view version;
    std::function<void(Connection& conn, const InitDbOptions& options)> run;
    // Whether the options hold what the step needs; a step not ready is
    // neither run nor recorded, and runs at a later start. Unset: always ready.
    std::function<bool(const InitDbOptions& options)> ready{};
};

// The store's steps in run order. A new step is one entry appended to it.
const std::vector<StoreMigration>& store_migrations();

// The table of recorded versions.
inline constexpr const char* STORE_MIGRATIONS_TABLE = "schema_migrations";

// Runs, in list order, the ready steps whose version is not recorded yet, and records
// each; all in the caller's transaction, so a failed step records nothing.
// `table_made`: the caller knows the table of versions is there, and no schema
// statement (which makes a PostgreSQL connection prepare its statements anew) is sent.
void run_store_migrations(Connection& conn, const InitDbOptions& options,
                          const std::vector<StoreMigration>& steps = store_migrations(), bool table_made = false);
// The versions recorded in a store that init_db (or the runner) has made ready.
std::set<std::string> applied_store_migrations(Connection& conn);

}  // namespace moravel::store
