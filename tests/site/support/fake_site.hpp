#pragma once
// The maker's site as the tests need it: its JSON API on a loopback server,
// over plain http or https, with users' tokens, one-time sign-in codes that
// check the code challenge, scores, the catalogue, progress and practice.
// A test can force any answer for a path.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "site/support/loopback_server.hpp"

namespace vantrel::testing {

inline constexpr std::string_view test_token_prefix = "testapp__";

class FakeSite {
 public:
  explicit FakeSite(std::optional<TlsFiles> tls = std::nullopt);

  std::uint16_t port() const { return server_.port(); }
  // "http://127.0.0.1:{port}", or "https://localhost:{port}" over TLS.
  std::string address() const;

  // What the sign-in page does when the user says yes: a one-time code for
  // the challenge, traded for a token of `email`.
  std::string issue_code(const std::string& challenge, const std::string& email);
  // A token the site takes, as if signed in earlier.
  std::string issue_token(const std::string& email);
  void revoke(const std::string& token);
  bool takes(const std::string& token) const;

  // Every request to `path` (no query) gets this answer.
  void force(const std::string& path, Reply reply);
  void set_file(const std::string& id, std::string bytes);
  void set_catalog(std::string json);

  std::vector<SeenRequest> requests() const;

 private:
  Reply answer(const SeenRequest& request);
  std::optional<std::string> bearer(const SeenRequest& request) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> challenge, email
  std::map<std::string, std::string> tokens_;                         // token -> email
  std::map<std::string, Reply> forced_;
  std::map<std::string, std::string> files_;
  std::map<std::string, double> best_;
  std::string catalog_;
  int serial_ = 0;
  bool tls_ = false;
  mutable std::mutex seen_mutex_;
  std::vector<SeenRequest> seen_;
  LoopbackServer server_;
};

// The RFC 7636 S256 challenge of a verifier, worked out with OpenSSL.
std::string s256_challenge(const std::string& verifier);

}  // namespace vantrel::testing
