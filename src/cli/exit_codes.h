// Exit codes of qd-update. They live in the core, beside the table that gives
// every way a run ends its code (firmware/update_outcome.h).
#pragma once

#include "core/exit_codes.h"
