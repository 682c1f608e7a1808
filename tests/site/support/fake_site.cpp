/*
 * Answers HTTP requests from maps in memory that a test fills and changes while the server runs.
 * The server's thread calls answer(), and the test calls the public methods from its own thread,
 * so mutex_ guards the maps and the serial, while seen_mutex_ guards the request log. A sign-in
 * goes from issue_code() to a POST that checks the verifier, drops the code and calls
 * issue_token(); later requests show that token, and bearer() looks it up.
 */
#include "site/support/fake_site.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace vantrel::testing {
namespace {

namespace json = base::json;

std::string base64url_of(const unsigned char* bytes, std::size_t size) {
  // EVP_EncodeBlock writes 4 characters for every 3 bytes begun, then a NUL that needs the extra
  // place. 32 bytes take 44 + 1 places; with the one '=' removed, 43 characters remain.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// The pointer leads into `v`, so `v` must outlive it. The first of repeated keys wins, and a
// missing key gives null.
const json::Value* member(const json::Value& v, std::string_view key) {
  for (const json::Member& m : v.members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Reply json_reply(int status, std::string body) {
  return {status, std::move(body), {{"Content-Type", "application/json"}}};
}

// Value of a query key, with %XX undone (the tests' texts are ASCII).
std::string query_text(const std::string& query, const std::string& key) {
  std::size_t at = 0;
  // `end` is the query's size for the last piece, so `at` then passes the size and the loop ends.
  // In "id=12&page=3" the pieces start at 0 and 6.
  while (at <= query.size()) {
    const auto end = std::min(query.find('&', at), query.size());
    const std::string piece = query.substr(at, end - at);
    if (piece.starts_with(key + "=")) {
      std::string out;
      for (std::size_t i = key.size() + 1; i < piece.size(); ++i) {
        if (piece[i] == '%' && i + 2 < piece.size() + 1) {
          // "%20" gives the hex digits "20", which is 32, a space; the index then skips both
          // digits.
          out.push_back(static_cast<char>(std::stoi(piece.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          out.push_back(piece[i]);
        }
      }
      return out;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string s256_challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_of(digest, sizeof digest);
}

// tls_ is declared before server_, so it is set before `tls` is moved from. server_ is the last
// member: its thread starts once the maps and mutexes its handler uses are built, and is joined
// before they are destroyed. Keep it last.
FakeSite::FakeSite(std::optional<TlsFiles> tls)
    : tls_(tls.has_value()),
      server_(LoopbackServer::http([this](const SeenRequest& r) { return answer(r); }, &seen_, &seen_mutex_),
              std::move(tls)) {
  catalog_ =
      R"({"divisions":[{"id":"rhythm","name":"Rhythm","instrument":"guitar","published":true}],)"
      R"("exercises":[{"id":"exercise-strum-1","title":"Strumming","division":"rhythm","level":"easy"}]})";
}

std::string FakeSite::address() const {
  return tls_ ? fmt::format("https://localhost:{}", port()) : fmt::format("http://127.0.0.1:{}", port());
}

std::string FakeSite::issue_code(const std::string& challenge, const std::string& email) {
  std::lock_guard lock(mutex_);
  unsigned char bytes[32];
  // The bytes follow from the serial, so a test run repeats the same codes. Serial 0 starts 1, 8,
  // 15 and serial 1 starts 32, 39, 46.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(serial_ * 31 + i * 7 + 1);
  ++serial_;
  std::string code = base64url_of(bytes, sizeof bytes);
  codes_[code] = {challenge, email};
  return code;
}

// Takes mutex_ itself, so a caller must not hold it. Codes and tokens draw on the same serial.
std::string FakeSite::issue_token(const std::string& email) {
  std::lock_guard lock(mutex_);
  unsigned char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(serial_ * 17 + i * 3 + 5);
  ++serial_;
  std::string token = std::string(test_token_prefix) + base64url_of(bytes, sizeof bytes);
  tokens_[token] = email;
  return token;
}

// A request being answered keeps mutex_, so this waits for it. An unknown token changes nothing.
void FakeSite::revoke(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.erase(token);
}

bool FakeSite::takes(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return tokens_.contains(token);
}

// A second call for the same path replaces the first answer, whatever the request's method.
void FakeSite::force(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  forced_[path] = std::move(reply);
}

// The id decides who may download the file: digits alone need a token, other ids don't.
void FakeSite::set_file(const std::string& id, std::string bytes) {
  std::lock_guard lock(mutex_);
  files_[id] = std::move(bytes);
}

void FakeSite::set_catalog(std::string json) {
  std::lock_guard lock(mutex_);
  catalog_ = std::move(json);
}

// Returns a copy, as the server's thread may add to the log at any time. A request is logged
// before its answer is sent, so a client that has its answer finds its request here.
std::vector<SeenRequest> FakeSite::requests() const {
  std::lock_guard lock(seen_mutex_);
  return seen_;
}

// The caller must hold mutex_, since tokens_ is read without locking. The 7 characters cut off are
// "Bearer " with its space.
std::optional<std::string> FakeSite::bearer(const SeenRequest& request) const {
  auto header = request.header("authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  std::string token = header->substr(7);
  if (!tokens_.contains(token)) return std::nullopt;
  return token;
}

Reply FakeSite::answer(const SeenRequest& r) {
  std::unique_lock lock(mutex_);
  // Comes before the token check and the routes, so a forced answer changes no state: a forced
  // sign-in leaves its code unused.
  if (auto forced = forced_.find(r.path); forced != forced_.end()) return forced->second;
  const auto token = bearer(r);
  const auto unauthorised = json_reply(401, R"({"error":"unauthorised"})");

  if (r.path == "/api/user/app/token" && r.method == "POST") {
    auto body = json::parse(r.body);
    if (!body || !body->is_object()) return json_reply(400, "{}");
    const json::Value* code = member(*body, "code");
    const json::Value* verifier = member(*body, "verifier");
    if (code == nullptr || verifier == nullptr || member(*body, "name") == nullptr)
      return json_reply(400, "{}");
    auto found = codes_.find(code->text());
    // A wrong verifier leaves the code in place, and the right one can still redeem it.
    if (found == codes_.end() || s256_challenge(verifier->text()) != found->second.first) {
      return json_reply(400, "{}");
    }
    // Copied first, because the erase makes `found` invalid.
    const std::string email = found->second.second;
    codes_.erase(found);  // works once
    // issue_token() locks mutex_ again, and a std::mutex can't be locked twice by one thread;
    // without this the sign-in would hang.
    lock.unlock();
    const std::string issued = issue_token(email);
    json::Writer w;
    w.begin_object();
    w.key("token");
    w.string(issued);
    w.key("email");
    w.string(email);
    w.end_object();
    return json_reply(200, w.take());
  }
  if (r.path == "/api/user/app/token" && r.method == "DELETE") {
    if (!token) return unauthorised;
    tokens_.erase(*token);
    return {204, {}, {}};
  }
  if (r.path == "/api/document/download") {
    const std::string id = query_text(r.query, "id");
    // "12" needs a token and "exercise-strum-1" doesn't. An empty id goes straight to the lookup.
    const bool own = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
    if (own && !token) return unauthorised;
    auto file = files_.find(id);
    if (file == files_.end()) return {404, "no such score", {}};
    return {200, file->second, {{"Content-Type", "application/octet-stream"}}};
  }
  if (r.path == "/api/search") {
    if (!token) return unauthorised;
    const std::string search = query_text(r.query, "search");
    // The two results differ in shape on purpose of parsing both: an object with a key to spare,
    // and a plain array holding a null. The search text and page come back in the first title, as
    // "blues page 2".
    return json_reply(200,
                      fmt::format(R"([{{"id":12,"title":"{} page {}","document_name":"a.gp","extra":1}},)"
                                  R"([13,null,"b.xml","2026-01-02"]])",
                                  search, query_text(r.query, "page")));
  }
  if (r.path == "/exercises/exercises.json") return json_reply(200, catalog_);
  if (r.path == "/api/exercise/progress" && r.method == "GET") {
    if (!token) return unauthorised;
    std::string progress = R"({"progress":[)";
    for (const auto& [exercise, speed] : best_) {
      // The text ends with '[' just before the first entry, so later entries get a comma in front.
      if (!progress.ends_with('[')) progress += ",";
      progress += fmt::format(R"({{"exercise":"{}","speed":{}}})", exercise, speed);
    }
    progress += R"(],"goals":[{"exercise":"exercise-strum-1","bpm":90}]})";
    return json_reply(200, progress);
  }
  if (r.path == "/api/exercise/progress" && r.method == "POST") {
    if (!token) return unauthorised;
    auto body = json::parse(r.body);
    const json::Value* exercise = body ? member(*body, "exercise") : nullptr;
    const json::Value* speed = body ? member(*body, "speed") : nullptr;
    if (exercise == nullptr || speed == nullptr || !speed->is_number()) return json_reply(400, "{}");
    const double played = std::stod(speed->text());
    // A new exercise starts at 0. After 80, a speed of 70 answers 80 with improved false, and 90
    // answers 90 with true. The bests are kept by exercise, not by user.
    double& best = best_[exercise->text()];
    const bool improved = played > best;
    if (improved) best = played;
    return json_reply(200, fmt::format(R"({{"speed":{},"improved":{}}})", best, improved));
  }
  if (r.path == "/api/practice/sessions" && r.method == "POST") {
    if (!token) return unauthorised;
    auto body = json::parse(r.body);
    const json::Value* sessions = body ? member(*body, "sessions") : nullptr;
    if (sessions == nullptr || !sessions->is_array()) return json_reply(400, "{}");
    std::string saved, rejected;
    for (const json::Value& s : sessions->items()) {
      const json::Value* id = member(s, "id");
      const json::Value* score = member(s, "score");
      // A score with empty text sends the session to `rejected`; a session with no score at all
      // counts as saved. Ids "a" with score "5" and "b" with score "" give saved ["a"] and
      // rejected ["b"].
      std::string& list = score != nullptr && score->text().empty() ? rejected : saved;
      if (!list.empty()) list += ",";
      list += "\"" + (id ? id->text() : std::string()) + "\"";
    }
    return json_reply(200, fmt::format(R"({{"saved":[{}],"rejected":[{}]}})", saved, rejected));
  }
  // Also reached by a known path whose method has no route, such as GET on the token path.
  return {404, "not here", {}};
}

}  // namespace vantrel::testing
