// The program's modules describe themselves as the shell used to know them:
// the same page frames, build order, preload, thumbnail limit and report
// scopes in the same order.
#include "gui/admin/history_module.h"
#include "gui/admin/role_page_module.h"
#include "gui/admin/setting_module.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_module.h"
#include "gui/gui_app.h"
#include "gui/hr/hr_module.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/tech_pack_module.h"

#include <QLayout>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Gives a factory for a module that needs only the app. The module is made when the app calls the
// factory, not when the list is written.
template <class Module>
ShellModuleFactory program_module() {
    return [](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<Module>(app); };
}

// Serves several pages with one class, told apart by role. Only the pointer is captured, so the
// text must outlive the factory; string literals do.
ShellModuleFactory program_role_page(const char* role) {
    return [role](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<RolePageModule>(app, role); };
}

}  // namespace

class ProgramModules : public test::GuiTest {};

// Builds the app with the real modules and compares what the registry reports with fixed lists.
// Adding or moving a module, or changing its descriptor, means updating the matching list here.
TEST_F(ProgramModules, DescribeTheFramesBuildOrderPreloadThumbnailsAndReportScopesTheShellKeeps) {
    test::start_local_store();
    AppStart start;
    start.current_user = {{"email", "admin@example.com"}, {"display_name", "Admin"}, {"role", "admin"}};
    // The program's list, in its attaching order.
    start.modules = {program_module<PurchaseOrderModule>(), program_module<TechPackModule>(),
                     program_module<CostingModule>(),       program_module<BomModule>(),
                     program_module<HrModule>(),            program_module<SettingModule>(),
                     program_module<HistoryModule>(),       program_role_page("admin"),
                     program_role_page("moderate"),         program_role_page("user")};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    // Belongs to the app, so it must not be used after the reset at the end.
    const ModuleRegistry& modules = app->modules();

    std::vector<std::string> built;
    // The build order can name pages that have no module in the registry; find() leaves those out.
    // The result is not the attaching order: "tech_pack" is attached second but built eighth.
    for (const std::string& key : modules.page_build_order())
        if (modules.find(key)) built.push_back(key);
    EXPECT_EQ(built, (std::vector<std::string>{"purchase_order", "costing", "setting", "admin", "moderate", "user", "bom",
                                               "tech_pack", "hr", "history"}));

    // A page key with the frame expected for it.
    struct Frame {
        const char* key;
        PageKind page;
    };
    for (const Frame& frame : {Frame{"purchase_order", {"Content", 0, false}}, Frame{"costing", {"Card", 20, false}},
                               Frame{"setting", {"Card", 20, true}}, Frame{"admin", {"Card", 20, true}},
                               Frame{"user", {"Card", 20, true}}, Frame{"bom", {"Card", 28, false}},
                               Frame{"tech_pack", {"Card", 28, false}}, Frame{"hr", {"Card", 28, false}},
                               Frame{"history", {"Card", 28, false}}}) {
        // Stops the test here, since the next line dereferences the descriptor.
        ASSERT_NE(modules.descriptor(frame.key), nullptr) << frame.key;
        EXPECT_EQ(modules.descriptor(frame.key)->page, frame.page) << frame.key;
        // Looks at the widget actually built as well, so a descriptor the window does not follow
        // is noticed: "bom" must show a left margin of 28.
        QWidget* shown = app->main_window()->module_frame(frame.key);
        ASSERT_TRUE(shown && shown->layout()) << frame.key;
        EXPECT_EQ(shown->layout()->contentsMargins().left(), frame.page.margin) << frame.key;
    }

    // The keys come in build order, "bom" before "tech_pack". The setting and role pages are not
    // preloaded.
    EXPECT_EQ(modules.keys_with(&ModuleDescriptor::preload),
              (std::vector<std::string>{"purchase_order", "costing", "bom", "tech_pack", "hr", "history"}));
    EXPECT_EQ(modules.keys_with(&ModuleDescriptor::startup_thumbnail_limit),
              (std::vector<std::string>{"costing", "tech_pack"}));

    std::vector<std::pair<int, std::string>> scopes;
    for (const ModuleDescriptor& described : modules.descriptors())
        for (const ReportScope& scope : described.report_scopes) {
            // A scope needs both functions set.
            EXPECT_TRUE(scope.ticked_rows && scope.report_rows) << scope.key;
            EXPECT_EQ(scope.key, described.key);
            scopes.emplace_back(scope.place, scope.key);
        }
    // Pairs sort by place first, which makes the comparison independent of the order of the
    // descriptors. Places may have gaps: none of these modules takes 2.
    std::sort(scopes.begin(), scopes.end());
    EXPECT_EQ(scopes, (std::vector<std::pair<int, std::string>>{
                          {0, "purchase_order"}, {1, "costing"}, {3, "tech_pack"}, {4, "bom"}}));
    app.reset();
}
