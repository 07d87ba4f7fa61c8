#pragma once
// The program entry of moravel: the one-time start steps and the sign-in loop.
#include "gui/shell/module_registry.h"

#include <QApplication>

#include <vector>

namespace moravel::gui {

// A failure escaping an event handler is written to the start-up log and
// ends the program with a failure status (Qt cannot go on after one).
class MoravelApplication : public QApplication {
public:
    MoravelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs the whole program with its feature modules (in attaching order) and the
// descriptors of the sidebar keys without a module; the exit status.
int run_moravel(int argc, char** argv, const std::vector<ShellModuleFactory>& modules,
                const std::vector<ModuleDescriptor>& placeholders = {});

}  // namespace moravel::gui
