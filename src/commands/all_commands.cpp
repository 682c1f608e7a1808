/*
 * Passes one dispatcher by reference to seven group functions in turn. The function adds no bodies
 * of its own, so a new group needs both its include above and its call in the list below.
 */
#include "commands/all_commands.hpp"

#include "commands/export_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/inline_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/site_commands.hpp"
#include "commands/sound_commands.hpp"
#include "commands/update_commands.hpp"

namespace vantrel::commands {

// One line for each group of bodies.
void add_all_commands(Dispatcher& dispatcher) {
  add_inline_commands(dispatcher);
  add_update_commands(dispatcher);
  add_site_commands(dispatcher);
  add_sound_commands(dispatcher);
  add_project_commands(dispatcher);
  add_file_commands(dispatcher);
  add_export_commands(dispatcher);
}

}  // namespace vantrel::commands
