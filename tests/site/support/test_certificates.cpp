/*
 * Creates keys and certificates by running the openssl command and returns the paths of the files.
 * The authority is made first, since signed_by_authority reads its certificate and key from the
 * same folder.
 */
#include "site/support/test_certificates.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vantrel::testing {
namespace {

void run(const std::string& command) {
  // The command's output is thrown away, so the exception carries the full command line for a
  // rerun by hand.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("openssl failed: " + command);
  }
}

// With -nodes the key is stored without a passphrase, so the server can load it without asking.
const std::string new_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

TlsFiles signed_by_authority(const std::filesystem::path& folder, const std::string& name,
                             const std::string& alt_names) {
  const std::string base = (folder / name).string();
  {
    // The block closes the file before openssl reads it.
    std::ofstream ext(base + ".ext");
    ext << "subjectAltName=" << alt_names << "\nbasicConstraints=CA:FALSE\n";
  }
  run("openssl req " + new_key + " -keyout " + base + ".key -out " + base + ".csr -subj /CN=" + name);
  // The names come from the extension file, because signing doesn't take extensions over from the
  // request by itself.
  run("openssl x509 -req -in " + base + ".csr -CA " + (folder / "authority.pem").string() + " -CAkey " +
      (folder / "authority.key").string() + " -CAcreateserial -days 2 -extfile " + base + ".ext -out " +
      base + ".pem");
  return {base + ".pem", base + ".key", {}};
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  const std::string authority = (folder / "authority").string();
  // CA:TRUE and keyCertSign are what allow this certificate to sign others.
  run("openssl req -x509 " + new_key + " -keyout " + authority + ".key -out " + authority +
      ".pem -days 2 -subj /CN=Test-Authority -addext basicConstraints=critical,CA:TRUE -addext "
      "keyUsage=critical,keyCertSign,cRLSign");
  TestCertificates out;
  out.authority = authority + ".pem";
  out.localhost = signed_by_authority(folder, "localhost", "DNS:localhost,IP:127.0.0.1");
  out.wrong_name = signed_by_authority(folder, "elsewhere", "DNS:elsewhere.invalid");
  const std::string self = (folder / "self").string();
  // Has the same names as the good certificate, so only the lack of an authority can get it
  // refused.
  run("openssl req -x509 " + new_key + " -keyout " + self + ".key -out " + self +
      ".pem -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
  out.self_signed = {self + ".pem", self + ".key", {}};
  return out;
}

}  // namespace vantrel::testing
