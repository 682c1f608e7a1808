#pragma once
// The update commands: `update_check` answers the update the feed offers
// ({"version","current","notes","date"}) or null; `update_install` downloads
// it with "update" events ({"done","total"}), verifies and installs it.
#include <memory>

#include "app/updates.hpp"
#include "commands/dispatcher.hpp"

namespace vantrel::commands {

void add_update_commands(Dispatcher& dispatcher);

// {"version","current","notes","date"}: notes null when absent or blank, the
// date as YYYY-MM-DD.
std::string update_info_json(const app::Update& update, std::string_view current);

}  // namespace vantrel::commands
