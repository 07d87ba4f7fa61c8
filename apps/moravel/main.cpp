// moravel: the desktop client. Signs the user in and opens the main window;
// in local mode it starts the local server over this computer's store.
#include "gui/shell/program.h"

int main(int argc, char** argv) { return moravel::gui::run_moravel(argc, argv); }
