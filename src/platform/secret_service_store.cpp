// The credential store on the desktop's Secret Service (libsecret): one item
// a target, labelled with the target and found by it; the secret holds the
// secret and the user as one small JSON text, and the attributes hold
// nothing but the target.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "platform/credential_json.hpp"
#include "platform/credential_store.hpp"

namespace vantrel::platform {
namespace {

namespace json = base::json;
using base::fail;
using base::Result;
using base::Status;

// Calls that wait on the bus give up after this.
constexpr std::chrono::seconds call_limit{10};

const SecretSchema* schema() {
  static const SecretSchema value = {
      "app.vantrel.recorder.SignIn",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

// Runs `call` with a cancellable that is cancelled when `limit` passes, so a
// bus that never answers can't hold the caller.
template <typename Call>
auto with_limit(std::chrono::milliseconds limit, Call call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_changed.wait_for(lock, limit, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_changed.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

// What went wrong, for a message that names the store itself.
std::string error_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "no reason given";
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    text = "no answer in time";
  g_clear_error(&error);
  return text;
}

std::string secret_text(const StoredCredential& credential) {
  json::Writer w;
  write_credential(w, credential);
  return w.take();
}

Result<StoredCredential> read_secret_text(std::string_view text) {
  auto value = json::parse(text);
  StoredCredential out;
  if (!value || !read_credential(*value, out)) return fail("the stored item doesn't read");
  return out;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<StoredCredential>> read(const std::string& target) override {
    GError* error = nullptr;
    gchar* found = with_limit(call_limit, [&](GCancellable* c) {
      return secret_password_lookup_sync(schema(), c, &error, "target", target.c_str(), nullptr);
    });
    if (error != nullptr) return fail(error_text(error));
    if (found == nullptr) return std::optional<StoredCredential>();
    auto credential = read_secret_text(found);
    secret_password_free(found);
    if (!credential) return fail(credential.error());
    return std::optional<StoredCredential>(std::move(*credential));
  }

  Status write(const std::string& target, const StoredCredential& credential) override {
    GError* error = nullptr;
    std::string text = secret_text(credential);
    const gboolean stored = with_limit(call_limit, [&](GCancellable* c) {
      return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), text.c_str(), c,
                                        &error, "target", target.c_str(), nullptr);
    });
    // The text held the secret: it goes before the memory is given back.
    secret_memory_wipe(text);
    if (!stored || error != nullptr) return fail(error_text(error));
    return {};
  }

  Status remove(const std::string& target) override {
    GError* error = nullptr;
    with_limit(call_limit, [&](GCancellable* c) {
      return secret_password_clear_sync(schema(), c, &error, "target", target.c_str(), nullptr);
    });
    if (error != nullptr) return fail(error_text(error));
    return {};
  }

  std::string description() const override { return "the Secret Service"; }

 private:
  static void secret_memory_wipe(std::string& text) {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

}  // namespace

Result<std::unique_ptr<CredentialStore>> make_secret_service_store(std::chrono::milliseconds answer_within) {
  GError* error = nullptr;
  SecretService* service = with_limit(answer_within, [&](GCancellable* c) {
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, c, &error);
  });
  if (service == nullptr || error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    return fail(error_text(error));
  }
  g_object_unref(service);
  return std::unique_ptr<CredentialStore>(std::make_unique<SecretServiceStore>());
}

std::unique_ptr<CredentialStore> make_system_credential_store(std::chrono::milliseconds answer_within) {
  if (auto service = make_secret_service_store(answer_within)) return std::move(*service);
  auto file = fallback_credential_file();
  // With no folder known for the file, every call fails (and reads as
  // signed out).
  return make_file_credential_store(file ? *file : std::filesystem::path());
}

}  // namespace vantrel::platform
