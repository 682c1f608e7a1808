/*
 * Turns a stored credential into a JSON object and back, both directions using the same two member
 * names.
 */
#include "platform/credential_json.hpp"

#include "base/json_reader.hpp"

namespace vantrel::platform {

void write_credential(base::json::Writer& w, const StoredCredential& credential) {
  w.begin_object();
  w.key("secret");
  w.string(credential.secret);
  w.key("user");
  w.string(credential.user);
  w.end_object();
}

base::Status read_credential(const base::json::Value& v, StoredCredential& out) {
  // The numbers given to require below are positions in this list, so its order must match them.
  static constexpr std::string_view keys[] = {"secret", "user"};
  auto fields = base::json::Fields::of(v, keys, base::json::Form::object_only);
  if (!fields) return base::fail(fields.error());
  if (auto s = fields->require(0, out.secret); !s) return s;
  return fields->require(1, out.user);
}

}  // namespace vantrel::platform
