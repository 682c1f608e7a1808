#pragma once
// A whole update feed for tests: a small program (a shell script that prints
// its version) in a temporary folder, a test key, and a local HTTPS server
// that serves the manifest and the package of version 0.2.0.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/updates.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"
#include "support/update_server.hpp"
#include "support/update_signer.hpp"

namespace vantrel::testing {

inline constexpr std::string_view signed_comment =
    "timestamp:1741168800\tversion:0.2.0\tplatform:linux-x86_64";

// What a program prints to its standard output, started by the shell with
// `arguments` after it.
inline std::string program_output(const std::filesystem::path& program, std::string_view arguments = "") {
  FILE* pipe = ::popen(fmt::format("{} {}", program.string(), arguments).c_str(), "r");
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

class UpdateFeed {
 public:
  UpdateFeed() {
    write_file(program, "#!/bin/sh\necho 0.1.0\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    std::filesystem::create_directories(downloads);
  }

  // Serves a manifest of 0.2.0 with `notes` (JSON string text; blank unless
  // given), whose one platform has `package` signed as `signed_package`.
  void serve(std::string_view platform, std::string package, std::string_view signed_package,
             std::string_view notes = R"( \n\t)") {
    server.route(
        std::string(app::update_path),
        {200, fmt::format(R"({{"version": "0.2.0", "notes": "{}", "date": "2031-12-09T08:00:00+02:00",
                         "platforms": {{"{}": {{"url": "{}", "signature": "{}"}}}}}})",
                          notes, platform, server.url("/vantrel-0.2.0"),
                          signer.sign(signed_package, signed_comment))});
    server.route("/vantrel-0.2.0", {200, std::move(package)});
  }

  // The updates state of a studio that runs `program`, with a 2 s time-out;
  // its restart is counted, not run.
  std::shared_ptr<app::Updates> updates() {
    return std::make_shared<app::Updates>(
        app::UpdaterConfig{server.url(app::update_path), signer.public_key(), true},
        [this] { return system(); }, std::chrono::seconds(2));
  }

  app::UpdaterSystem system() {
    app::UpdaterSystem system;
    system.fetch = app::fetch_over_https({server.authority(), std::chrono::seconds(5)});
    system.current_version = "0.1.0";
    system.program = program;
    system.arguments = {"vantrel"};
    system.download_root = downloads;
    system.restart = [this](const std::filesystem::path&, const std::vector<std::string>&) {
      ++restarts;
      return base::Status{};
    };
    return system;
  }

  TempFolder folder;
  std::filesystem::path program = folder / "bin/vantrel";
  std::filesystem::path downloads = folder / "tmp";
  UpdateServer server{folder.path()};
  UpdateSigner signer;
  int restarts = 0;
};

}  // namespace vantrel::testing
