// Precompiled for the Qt test programs: the tests' header plus the widget
// library's Qt headers.
#pragma once
#include "support/pch.h"
#include "gui/pch.h"
