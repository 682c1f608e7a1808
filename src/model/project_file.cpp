/*
 * Carries a document between memory and its folder. Saving turns the whole project into text
 * before a file is touched; reading runs the other way, from capped bytes through the JSON parser
 * and `read_value` to `check_project`. Saving doesn't run those checks, so a caller can write a
 * document that `read_project` later refuses.
 */
#include "model/project_file.hpp"

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "model/project_checks.hpp"
#include "model/project_json.hpp"

namespace vantrel::model {
namespace {

namespace fs = std::filesystem;

std::string folder_name(const fs::path& folder) {
  // For "songs/Demo/" `filename` is empty, and the parent path "songs/Demo" then gives "Demo".
  fs::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();  // a folder given with a trailing slash
  return name.string();
}

}  // namespace

std::string project_to_json(const Project& project) {
  base::json::Writer w(base::json::Layout::indented);
  write_project(w, project);
  return w.take();
}

base::Result<Project> project_from_json(std::string_view text) {
  auto value = base::json::parse(text);
  if (!value) return base::fail(std::move(value.error()));
  // Starts from the defaults, which optional keys leave standing when absent. A refusal part way
  // drops this half-filled project.
  Project project;
  if (auto s = read_value(*value, project); !s) return base::fail(std::move(s.error()));
  return project;
}

base::Status save_project(const fs::path& folder, const Project& project, base::Durability durability) {
  const std::string text = project_to_json(project);
  const fs::path target = folder / project_file_name;
  fs::path temporary = target;
  temporary += project_saving_suffix;
  auto written = base::write_file_atomically(target, temporary, text, durability);
  if (written) return {};
  // The failed step picks the message: a failed write names the temporary file, any other step
  // speaks of the project.
  if (written.error().step == base::WriteFailure::Step::write) {
    return base::fail(fmt::format("couldn't write {}: {}", temporary.string(), written.error().error));
  }
  return base::fail(fmt::format("couldn't save the project: {}", written.error().error));
}

base::Result<Project> read_project(const fs::path& folder) {
  const fs::path path = folder / project_file_name;
  auto bytes = base::read_file_capped(path, max_project_file_bytes);
  if (!bytes) {
    if (bytes.error().kind == base::ReadFailure::Kind::too_large) {
      return base::fail(
          fmt::format("{} isn't a project this app can read: the file is larger than 64 MiB", path.string()));
    }
    return base::fail(fmt::format("couldn't open {}: {}", path.string(), bytes.error().error));
  }
  auto project = project_from_json(*bytes);
  if (!project) {
    return base::fail(
        fmt::format("{} isn't a project this app can read: {}", path.string(), project.error()));
  }
  // Must come before the check, so that the folder's name is the one tested. A folder renamed
  // outside the app thereby renames its project, whatever the file says.
  if (std::string name = folder_name(folder); base::is_valid_utf8(name)) project->name = std::move(name);
  if (auto checked = check_project(*project); !checked) return base::fail(std::move(checked.error()));
  return project;
}

}  // namespace vantrel::model
