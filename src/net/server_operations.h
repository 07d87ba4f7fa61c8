#pragma once
// Every operation of the central server's API, one header per feature as the
// server's routes are split.
#include "net/operations_auth.h"
#include "net/operations_bom.h"
#include "net/operations_common.h"
#include "net/operations_files.h"
#include "net/operations_orders.h"
#include "net/operations_qa.h"
#include "net/operations_records.h"
#include "net/operations_settings.h"
#include "net/operations_tech_packs.h"
