/*
 * Holds the credential stores to one contract: the Secret Service, the private file and the
 * in-memory double each go through the same sequence of writes, replacements and removals. The
 * file store is then tested on what the others don't have: its permissions, links and folders in
 * its way, broken contents, and where it lives by default. File tests work in a temporary folder
 * of their own, while the Secret Service is shared by the session, so targets carry a tag of the
 * process.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "platform/credential_store_double.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every store keeps to the same contract; each runs it on targets of its own.
void check_contract(CredentialStore& store, const std::string& tag) {
  // The tag keeps targets apart from those of another test process using the same keyring.
  const std::string a = "Vantrel: https://a.example " + tag;
  const std::string b = "Vantrel: http://localhost:8080 " + tag;
  const StoredCredential first{"testapp__" + std::string(43, 'a'), "player@example.org"};
  // Letters outside ASCII, quotes and a backslash show whether a store escapes and restores a user
  // name exactly.
  const StoredCredential second{"testapp__" + std::string(43, 'b'), "Ünïcode \"quoted\" \\ name"};
  struct Step {
    const char* what;
    std::function<base::Status()> act;
    std::optional<StoredCredential> a_then, b_then;
  };
  // The steps build on each other, so their order matters: each one names what both targets must
  // hold after it. Removing something that isn't stored counts as success.
  const Step steps[] = {
      {"nothing stored", [] { return base::Status{}; }, std::nullopt, std::nullopt},
      {"remove when nothing is stored", [&] { return store.remove(a); }, std::nullopt, std::nullopt},
      {"write", [&] { return store.write(a, first); }, first, std::nullopt},
      {"replace", [&] { return store.write(a, second); }, second, std::nullopt},
      {"another target", [&] { return store.write(b, first); }, second, first},
      {"remove one", [&] { return store.remove(a); }, std::nullopt, first},
      {"remove again", [&] { return store.remove(a); }, std::nullopt, first},
      {"remove the other", [&] { return store.remove(b); }, std::nullopt, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    auto done = step.act();
    ASSERT_TRUE(done.has_value()) << done.error();
    // Both targets are read after every step, so a change that spills over to the other one is
    // noticed at once.
    auto read_a = store.read(a);
    auto read_b = store.read(b);
    ASSERT_TRUE(read_a.has_value()) << read_a.error();
    ASSERT_TRUE(read_b.has_value()) << read_b.error();
    EXPECT_EQ(*read_a, step.a_then);
    EXPECT_EQ(*read_b, step.b_then);
  }
}

std::string run_tag() { return fmt::format("{}", ::getpid()); }

TEST(CredentialStore, TheSecretServiceKeepsTheContract) {
  // The test services give a session bus with an unlocked keyring; without
  // them this fails rather than passing unchecked.
  auto store = make_secret_service_store(5s);
  ASSERT_TRUE(store.has_value()) << "no Secret Service answered: " << store.error();
  EXPECT_EQ((*store)->description(), "the Secret Service");
  check_contract(**store, run_tag());
}

TEST(CredentialStore, TheFileKeepsTheContractPrivately) {
  testing::TempFolder folder;
  // Neither folder exists yet, so the first write has to make them.
  const fs::path file = folder / "config" / "app.vantrel.recorder" / "sign-in.json";
  auto store = make_file_credential_store(file);
  check_contract(*store, run_tag());
  struct stat info {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The contract ends with both items removed, yet the file is still there and must have kept its
  // private mode.
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(store->description(), "the file " + file.string());
}

TEST(CredentialStore, TheMemoryDoubleKeepsTheContract) {
  MemoryCredentialStore store;
  check_contract(store, run_tag());
  store.fail_reads("locked");
  // Once told to fail, the double gives the set error even for a target it never held, where a
  // read would otherwise give an empty value.
  EXPECT_EQ(store.read("x").error(), "locked");
}

TEST(CredentialStore, TheFileIsReadOnlyWhenItIsPrivate) {
  testing::TempFolder folder;
  const fs::path file = folder / "app" / "sign-in.json";
  auto store = make_file_credential_store(file);
  ASSERT_TRUE(store->write("t", {"secret", "user"}).has_value());

  const fs::path elsewhere = folder / "elsewhere.json";
  fs::rename(file, elsewhere);
  // The link leads to a valid, private sign-in file, so the read can fail only because the link
  // isn't followed.
  fs::create_symlink(elsewhere, file);
  EXPECT_TRUE(store->read("t").error().starts_with("it can't be opened: "));
  fs::remove(file);

  fs::create_directory(file);
  EXPECT_EQ(store->read("t").error(), "it isn't a regular file");
  // A folder in the file's place stops the write too, where a broken file would be replaced.
  EXPECT_FALSE(store->write("t", {"secret", "user"}).has_value());
  fs::remove(file);

  {
    // The stream creates the file with the mode the umask leaves, so it is narrowed to 0600
    // afterwards. Otherwise the read could fail over its privacy before it got to the contents.
    std::ofstream broken(file);
    // This is valid JSON of the wrong shape: a number where the stored item should be.
    broken << "{\"t\": 1}";
  }
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(store->read("t").error(), "it doesn't read");
  // A broken file is replaced by the next write.
  ASSERT_TRUE(store->write("t", {"secret", "user"}).has_value());
  EXPECT_EQ(store->read("t")->value(), (StoredCredential{"secret", "user"}));
}

TEST(CredentialStore, AFileOthersCouldReadIsRemoved) {
  testing::TempFolder folder;
  const fs::path file = folder / "app" / "sign-in.json";
  auto store = make_file_credential_store(file);
  struct Case {
    mode_t mode;
    bool read;  // else remove
  };
  // The modes open the file to the group, to others, or to both, and one adds group writing. Each
  // round writes the file anew, because the round before removed it.
  const Case cases[] = {{0640, true}, {0604, true}, {0660, true}, {0644, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:o}, {}", c.mode, c.read ? "read" : "remove"));
    ASSERT_TRUE(store->write("t", {"secret", "user"}).has_value());
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.read) {
      auto read = store->read("t");
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), "it isn't private to this user, so it was removed");
    } else {
      // The item went with the file.
      EXPECT_TRUE(store->remove("t").has_value());
    }
    EXPECT_FALSE(fs::exists(file));
    auto again = store->read("t");
    ASSERT_TRUE(again.has_value()) << again.error();
    // With the file gone the store is empty, which reads as no value and not as an error.
    EXPECT_EQ(*again, std::nullopt);
  }
}

TEST(CredentialStore, TheFileGoesOnlyIntoARealFolder) {
  testing::TempFolder folder;
  const fs::path app = folder / "app";
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, app); }},
      {"a file", [&] { std::ofstream(app) << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    auto store = make_file_credential_store(app / "sign-in.json");
    auto written = store->write("t", {"secret", "user"});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), app.string() + " isn't a folder of this user");
    // Nothing may have been written through the link into the folder it points to.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Removes the link itself, not its target, so the next case can use the same path.
    fs::remove(app);
  }
}

TEST(CredentialStore, TheFallbackFileLivesInTheConfigFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied before the variable is changed, because setenv may invalidate the pointer that getenv
  // gave.
  const std::string kept = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(fallback_credential_file(), fs::path("/somewhere/config/app.vantrel.recorder/sign-in.json"));
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // An empty path stands for no known folder; the store can still be made, and the error comes
  // with its use.
  auto nowhere = make_file_credential_store({});
  EXPECT_EQ(nowhere->read("t").error(), "no folder for the sign-in file is known");
}

}  // namespace
}  // namespace vantrel::platform
