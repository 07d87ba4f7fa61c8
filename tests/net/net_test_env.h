#pragma once
// Shared set-up of the net tests: runtime paths in a temporary folder and no
// session token left over from another test.
#include "core/paths.h"
#include "net/server_api.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace moravel::test {

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_runtime_paths(make_runtime_paths(dir.path(), dir.path()));
        net::clear_session_token();
    }
    void TearDown() override { net::clear_session_token(); }

    // The thrown text of `fn`, or "" when it did not throw.
    template <class Fn>
    static std::string failure_text(Fn&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    TempDir dir;
};

}  // namespace moravel::test
