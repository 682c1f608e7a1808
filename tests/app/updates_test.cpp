#include "app/updates.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"
#include "update_server.hpp"
#include "update_signer.hpp"

namespace vantrel::app {
namespace {

constexpr std::string_view new_program = "#!/bin/sh\necho 0.2.0\n";
constexpr std::string_view good_comment = "timestamp:1741168800\tversion:0.2.0\tplatform:linux-x86_64";

std::string run(const std::filesystem::path& program) {
  FILE* pipe = ::popen(program.c_str(), "r");
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

// The update commands' work against a feed on a local HTTPS server.
class UpdatesTest : public ::testing::Test {
 protected:
  UpdatesTest() {
    testing::write_file(program_, "#!/bin/sh\necho 0.1.0\n");
    std::filesystem::permissions(program_, std::filesystem::perms(0755));
    std::filesystem::create_directories(folder_ / "tmp");
  }

  void serve(std::string manifest, testing::Route package) {
    server_.route(std::string(update_path), {200, std::move(manifest)});
    server_.route("/vantrel-0.2.0", std::move(package));
  }

  std::string manifest(std::string_view platform = "linux-x86_64") const {
    return fmt::format(R"({{"version": "0.2.0", "notes": " \n ", "date": "2031-12-09T08:00:00Z",
      "platforms": {{"{}": {{"url": "{}", "signature": "{}"}}}}}})",
                       platform, server_.url("/vantrel-0.2.0"), signer_.sign(new_program, good_comment));
  }

  base::Result<std::optional<Update>> check() {
    return check_for_update(updates_, "0.1.0", [this] { ++before_exit_calls_; });
  }

  base::Status install() {
    return install_update(updates_, *audio_.audio,
                          [this](std::uint64_t done, std::optional<std::uint64_t> total) {
                            progress_.emplace_back(done, total);
                          });
  }

  UpdaterSystem system() {
    UpdaterSystem system;
    system.fetch = fetch_over_https({server_.authority(), std::chrono::seconds(5)});
    system.current_version = "0.1.0";
    system.program = program_;
    system.arguments = {"vantrel"};
    system.download_root = folder_ / "tmp";
    system.restart = [this](const std::filesystem::path&, const std::vector<std::string>&) {
      ++restarts_;
      return base::Status{};
    };
    return system;
  }

  testing::TempFolder folder_;
  std::filesystem::path program_ = folder_ / "bin/vantrel";
  testing::UpdateServer server_{folder_.path()};
  testing::UpdateSigner signer_;
  AudioParts audio_ = make_audio_state();
  Updates updates_{{server_.url(update_path), signer_.public_key(), true},
                   [this] { return system(); },
                   std::chrono::seconds(2)};
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress_;
  int before_exit_calls_ = 0;
  int restarts_ = 0;
};

TEST_F(UpdatesTest, InstallsAGoodUpdateWithProgressInOrder) {
  std::string package(new_program);
  package += std::string(200000, '#');  // a comment long enough to arrive in several pieces
  serve(fmt::format(
            R"({{"version": "0.2.0", "platforms": {{"linux-x86_64": {{"url": "{}", "signature": "{}"}}}}}})",
            server_.url("/vantrel-0.2.0"), signer_.sign(package, good_comment)),
        {200, package});
  auto found = check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");

  ASSERT_TRUE(install().has_value());
  ASSERT_GT(progress_.size(), 1u);
  for (std::size_t i = 0; i < progress_.size(); ++i) {
    EXPECT_EQ(progress_[i].second, package.size());
    if (i > 0) {
      EXPECT_GT(progress_[i].first, progress_[i - 1].first);
    }
  }
  EXPECT_EQ(progress_.back().first, package.size());
  EXPECT_EQ(before_exit_calls_, 1);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(run(program_), "0.2.0\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "tmp"));
}

TEST_F(UpdatesTest, ReportsNoTotalWithoutALength) {
  serve(manifest(), {200, std::string(new_program), false});
  ASSERT_TRUE(check().value().has_value());
  ASSERT_TRUE(install().has_value());
  ASSERT_FALSE(progress_.empty());
  for (const auto& [done, total] : progress_) EXPECT_FALSE(total.has_value());
  EXPECT_EQ(progress_.back().first, new_program.size());
}

TEST_F(UpdatesTest, EndsAStalledDownloadWithinTheTimeout) {
  serve(manifest(), {200, std::string(new_program), true, 5});
  ASSERT_TRUE(check().value().has_value());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(install().error(),
            "The update didn't download: the download stalled: nothing came for 2 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(10));  // the 2 s time-out, not the server's 10 s
  EXPECT_EQ(run(program_), "0.1.0\n");
  EXPECT_EQ(restarts_, 0);
}

TEST_F(UpdatesTest, KeepsTheStoredUpdateWhenACheckFails) {
  serve(manifest(), {200, std::string(new_program)});
  ASSERT_TRUE(check().value().has_value());

  server_.route(std::string(update_path), {500, "oops"});
  EXPECT_EQ(check().error(),
            "Couldn't check for updates: the update server answered 500 for the update manifest");
  server_.route(std::string(update_path), {200, "{\"version\": "});
  EXPECT_EQ(
      check().error(),
      "Couldn't check for updates: the update manifest isn't valid: unexpected end of the text at line 1 "
      "column 13");
  ASSERT_TRUE(updates_.copy().has_value());

  // A manifest without a package for this platform counts as no update, and forgets the one found.
  server_.route(std::string(update_path), {200, manifest("windows-x86_64")});
  EXPECT_FALSE(check().value().has_value());
  EXPECT_FALSE(updates_.copy().has_value());
  EXPECT_EQ(install().error(), "Check for updates first.");
}

TEST_F(UpdatesTest, RefusesToInstallWhileRecordingExportingOrInstalling) {
  serve(manifest(), {200, std::string(new_program)});
  ASSERT_TRUE(check().value().has_value());
  audio_.audio->recording->store(true);
  EXPECT_EQ(install().error(), "Stop recording first.");
  audio_.audio->exporting.store(true);
  EXPECT_EQ(install().error(), "Wait for the export to finish.");
  audio_.audio->recording->store(false);
  audio_.audio->exporting.store(false);

  ASSERT_TRUE(updates_.begin_install());  // an install runs
  EXPECT_EQ(install().error(), "An update is already being installed.");
  updates_.end_install();
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(run(program_), "0.1.0\n");
}

}  // namespace
}  // namespace vantrel::app
