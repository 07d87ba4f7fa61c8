#pragma once
// A store test on a database that holds the whole schema, with a counting helper.
#include "core/record.h"
#include "store/connection.h"
#include "store/schema.h"
#include "support/store_fixture.h"

#include <cstdint>
#include <string>

namespace moravel::test {

class SchemaStoreTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store::with_transaction(db_path_, [](store::Connection& conn) { store::create_schema(conn); });
    }

    // The first value of the statement's first row as a whole number (-1 when none).
    std::int64_t count(const std::string& sql, const store::Params& params = {}) {
        return store::with_transaction(db_path_, [&](store::Connection& conn) -> std::int64_t {
            auto row = conn.execute(sql, params).fetchone();
            return row ? static_cast<std::int64_t>(json_number((*row)[0]).value_or(-1)) : -1;
        });
    }
};

}  // namespace moravel::test
