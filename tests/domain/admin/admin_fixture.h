#pragma once
// A fresh local store and settings folder for the shell's stored settings.
#include "core/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace moravel::test {

class AdminSettingsTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Every file under the test folder whose content holds `needle`.
    std::vector<std::filesystem::path> files_containing(const std::string& needle) const;

    TempDir dir_;
    RuntimePaths paths_;
    std::filesystem::path db_path_;
    // A service name of this test alone, so parallel tests never share an entry.
    std::string secret_service_;
};

// The same with the real secret service (the test runner starts one in its
// own D-Bus session); skipped outside it.
class AdminSecretsTest : public AdminSettingsTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace moravel::test
