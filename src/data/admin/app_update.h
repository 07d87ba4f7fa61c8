#pragma once
// The update check is the shell's as well as the settings page's: it lives in
// data/app_update.h.
#include "data/app_update.h"
