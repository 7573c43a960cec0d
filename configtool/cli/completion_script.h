#pragma once

namespace tqv {

// The bash completion function of tqv-config, with @COMMANDS@, @VALUED@, @COMMAND_CASES@,
// @VALUE_CASES@ and @SETTABLE@ still to be filled in from the tables (command_line.cpp).
const char *completionTemplate();

} // namespace tqv
