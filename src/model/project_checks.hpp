#pragma once
// The checks a project document passes before it is accepted, and the rules
// for names that become files. Pure functions; each answers the first rule
// broken with the message the user sees.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "model/project.hpp"

namespace vantrel::model {

// The whole document: its name, tempo, metre, tracks (ids, sounds, score
// parts, regions, takes, volume and pan) and its score, in that order.
base::Status check_project(const Project& project);

// The score: its file name, speed, bar count and every bar's time and tempo.
base::Status check_score(const Score& score);

// A project name (or any folder name made from a user's text): the name
// trimmed of Unicode white space, or why it can't be one.
base::Result<std::string> check_project_name(std::string_view name);

// Whether a file name can be one of the project's takes.
base::Status check_take_file_name(std::string_view file);

// Whether a file name can be a score kept in the project's folder.
base::Status check_score_file_name(std::string_view file);

// The first guitar track whose `id` is the project's `selected`; nullptr for none.
const Track* find_selected_track(const Project& project);

}  // namespace vantrel::model
