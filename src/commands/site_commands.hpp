#pragma once
// The commands that reach the maker's site: signing in and out, the user's
// scores, a score's file, the catalogue, progress, clean plays and practice
// sessions (task commands, each one site operation on the blocking pool),
// and the account's status and the stop of a sign-in (in place).
#include "commands/argument_values.hpp"
#include "commands/dispatcher.hpp"
#include "site/site_records.hpp"

namespace vantrel::commands {

inline constexpr std::string_view signed_in_already = "The app is signed in already: sign it out first.";
inline constexpr std::string_view signing_in_already =
    "Signing in already: finish in the browser, or stop it first.";

// A practice session as the page sends it ("struct Session").
base::Status from_value(const Value& v, site::Session& out);

void add_site_commands(Dispatcher& dispatcher);

}  // namespace vantrel::commands
