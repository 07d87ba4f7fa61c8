/*
 * Checks two groups of user texts: the message for a refused action and the count lines below the
 * module lists. Both take their words from a TextCatalog, so the tests compare complete sentences
 * in English and, for some, in Vietnamese.
 */
#include "domain/admin/module_status.h"
#include "domain/admin/permission_denied.h"

#include "core/shared_tables.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain;

namespace {

TextCatalog catalogue(const char* language) {
    return TextCatalog({{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}}, language);
}

TEST(PermissionDenied, NamesTheActionByItsCatalogueLabelOrItsKey) {
    const auto en = catalogue("en");
    for (const auto& [action, text_key] : PERMISSION_ACTION_CATALOG()) {
        // The lookup must yield a real label: getting the text key back means the catalogue has no
        // entry, and getting the action back means it is not known.
        const std::string label = permission_action_text(en, action);
        EXPECT_NE(label, text_key) << action << " has no text";
        EXPECT_NE(label, action);
    }
    auto denial = deny_permission_action(en, "action.setting.save_mail_settings");
    EXPECT_EQ(denial.message,
              "You do not have permission to use " + en.t("permission_action_setting_save_mail") + ".");
    // The extra online setup line is asked for when saving mail settings is refused, but not when
    // deleting a purchase order is.
    EXPECT_TRUE(denial.online_setup_line);

    auto other = deny_permission_action(en, "action.purchase_order.delete_po");
    EXPECT_EQ(other.message, "You do not have permission to use " + en.t("permission_action_delete_po") + ".");
    EXPECT_FALSE(other.online_setup_line);

    // An action outside the catalogue is shown by its key, also inside a translated sentence.
    EXPECT_EQ(permission_action_text(en, "action.unknown.thing"), "action.unknown.thing");
    EXPECT_EQ(deny_permission_action(catalogue("vi"), "action.unknown.thing").message,
              "Ban khong co quyen su dung action.unknown.thing.");
}

TEST(ModuleStatusLines, FormatTheCountsOfEachList) {
    // The selection is an index into the filtered rows and counts as 1 only if it lies inside
    // them. With 5 filtered rows, 4 is the last valid index, while 5, -1 and no index give 0. With
    // no rows even 0 selects nothing.
    const auto en = catalogue("en");
    EXPECT_EQ(update_costing_module_status(en, 12, 5, 4, 2),
              "Styles: 12 | Filtered: 5 | Selected: 1 | Checked: 2");
    for (std::optional<long long> index : {std::optional<long long>(), std::optional<long long>(5),
                                           std::optional<long long>(-1)})
        EXPECT_EQ(update_costing_module_status(en, 12, 5, index, 0),
                  "Styles: 12 | Filtered: 5 | Selected: 0 | Checked: 0");
    EXPECT_EQ(update_costing_module_status(en, 0, 0, 0, 0), "Styles: 0 | Filtered: 0 | Selected: 0 | Checked: 0");
    EXPECT_EQ(update_tech_pack_module_status(en, 40, 38, 2, 7), "Styles: 40 | Filtered: 38 | Hidden: 2 | Checked: 7");
    EXPECT_EQ(update_samples_module_status(en, 9, 3, 1), "Rows: 9 | Filtered: 3 | Checked: 1");
    EXPECT_EQ(update_samples_module_status(catalogue("vi"), 9, 3, 1), "Dong: 9 | Dang hien: 3 | Da tick: 1");
}

}  // namespace
