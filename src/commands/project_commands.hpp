#pragma once
// The commands that manage projects: list, open, create, rename, hand over
// the page's document, and clean up the takes no region plays.
#include "commands/dispatcher.hpp"

namespace vantrel::commands {

void add_project_commands(Dispatcher& dispatcher);

}  // namespace vantrel::commands
