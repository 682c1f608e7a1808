#pragma once
// Every command body this program carries, added to the dispatcher.
#include "commands/dispatcher.hpp"

namespace vantrel::commands {

void add_all_commands(Dispatcher& dispatcher);

}  // namespace vantrel::commands
