// moravel: the desktop client. Signs the user in and opens the main window;
// in local mode it starts the local server over this computer's store.
#include "core/heap_reuse.h"
#include "gui/admin/history_module.h"
#include "gui/admin/role_page_module.h"
#include "gui/admin/setting_module.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_module.h"
#include "gui/hr/hr_module.h"
#include "gui/materials/purchasing_module.h"
#include "gui/materials/warehouse_module.h"
#include "gui/orders/po_module.h"
#include "gui/production/production_module.h"
#include "gui/quality/qa_module.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/program.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/tools/tool_module.h"

#include <memory>

namespace {

template <class Module>
moravel::gui::ShellModuleFactory module_of() {
    return [](moravel::MoravelApp& app) -> std::unique_ptr<moravel::gui::ShellModule> {
        return std::make_unique<Module>(app);
    };
}

// One of the three role pages.
moravel::gui::ShellModuleFactory role_page(const char* role) {
    return [role](moravel::MoravelApp& app) -> std::unique_ptr<moravel::gui::ShellModule> {
        return std::make_unique<moravel::gui::RolePageModule>(app, role);
    };
}

// The sidebar keys without a module: their placeholder pages, built among the
// modules' pages in this order.
std::vector<moravel::gui::ModuleDescriptor> placeholders() {
    std::vector<moravel::gui::ModuleDescriptor> pages;
    for (const auto& [key, build_place] : {std::pair<const char*, int>{"dashboard", 16}, {"finance", 17}}) {
        pages.emplace_back();
        pages.back().key = key;
        pages.back().build_place = build_place;
    }
    return pages;
}

}  // namespace

int main(int argc, char** argv) {
    moravel::keep_freed_heap_for_reuse();
    // The feature modules in their attaching order; every new module lands here.
    return moravel::gui::run_moravel(argc, argv,
                                     {module_of<moravel::gui::PurchaseOrderModule>(),
                                      module_of<moravel::gui::ToolModule>(),
                                      module_of<moravel::gui::TechPackModule>(),
                                      module_of<moravel::gui::CostingModule>(),
                                      module_of<moravel::gui::BomModule>(),
                                      module_of<moravel::gui::PurchasingModule>(),
                                      module_of<moravel::gui::SamplesModule>(),
                                      module_of<moravel::gui::HrModule>(),
                                      module_of<moravel::gui::ProductionModule>(),
                                      module_of<moravel::gui::QaModule>(),
                                      module_of<moravel::gui::WarehouseModule>(),
                                      module_of<moravel::gui::SettingModule>(),
                                      module_of<moravel::gui::HistoryModule>(),
                                      role_page("admin"), role_page("moderate"), role_page("user")},
                                     placeholders());
}
