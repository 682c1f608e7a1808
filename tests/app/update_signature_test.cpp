/*
 * Signs a small package with keys made by the test and checks which signatures the update key
 * accepts. Each check goes through verify, which parses the key, parses the signature and then
 * verifies the bytes, so the error text shows which step refused. Both the package and the trusted
 * comment are covered by the signing.
 */
#include "app/update_signature.hpp"

#include <gtest/gtest.h>

#include "support/update_signer.hpp"

namespace vantrel::app {
namespace {

using testing::UpdateSigner;

constexpr std::string_view package = "#!/bin/sh\necho 0.2.0\n";
constexpr std::string_view comment = "timestamp:1741168800\tversion:0.2.0\tplatform:linux-x86_64";

// Returns the first error unchanged, which lets the tests compare whole messages.
base::Status verify(const UpdateSigner& key_owner, std::string_view signature_base64,
                    std::string_view bytes) {
  auto key = parse_update_key(key_owner.public_key());
  if (!key) return base::fail(key.error());
  auto signature = parse_package_signature(signature_base64);
  if (!signature) return base::fail(signature.error());
  return verify_package(*key, *signature, bytes);
}

TEST(UpdateSignature, ReadsTheKeyFromTheBase64OfItsWholeFile) {
  const UpdateSigner signer;
  EXPECT_EQ(signer.public_key().size(), 152u);
  EXPECT_EQ(parse_update_key(signer.public_key()).value().id, test_key_id);
  // The text lists the id's bytes from last to first, as the id 1 to 8 further down shows: it
  // prints as 0807060504030201.
  EXPECT_EQ(key_id_text(test_key_id), "747365746C727476");
  for (std::string_view bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    EXPECT_EQ(parse_update_key(bad).error(), "the update key isn't a minisign public key") << bad;
  }
}

TEST(UpdateSignature, AcceptsPackagesSignedByTheKeyHashedOrNot) {
  const UpdateSigner signer;
  EXPECT_TRUE(verify(signer, signer.sign(package, comment, true), package).has_value());
  EXPECT_TRUE(verify(signer, signer.sign(package, comment, false), package).has_value());
  // Signing without the third argument gives the hashed form, so the tests that leave it out cover
  // that form.
  EXPECT_TRUE(parse_package_signature(signer.sign(package, comment)).value().prehashed);
}

TEST(UpdateSignature, RefusesWhatTheKeyDidNotSign) {
  const UpdateSigner signer;
  // Has the default id but its own key pair. The ids match, so it takes the signature check itself
  // to refuse it.
  const UpdateSigner other_with_same_id;
  const UpdateSigner other({1, 2, 3, 4, 5, 6, 7, 8});
  std::string tampered(package);
  // Flips the lowest bit of the h in echo, making it an i; the length stays the same.
  tampered[12] ^= 1;
  std::string file = signer.signature_file(package, comment);
  // The new text is as long as the old one. If the version weren't found, replace would throw
  // instead of leaving the file unchanged.
  file.replace(file.find("0.2.0"), 5, "0.1.9");  // the trusted comment changed after signing

  struct Case {
    const char* what;
    std::string signature;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"a tampered byte", signer.sign(package, comment), tampered,
       "the update's signature doesn't match the package"},
      {"a legacy signature of a tampered byte", signer.sign(package, comment, false), tampered,
       "the update's signature doesn't match the package"},
      {"another key with the same id", other_with_same_id.sign(package, comment), std::string(package),
       "the update's signature doesn't match the package"},
      {"another key", other.sign(package, comment), std::string(package),
       "the update is signed by another key (0807060504030201), not by the update key (747365746C727476)"},
      {"a tampered trusted comment", testing::base64(file), std::string(package),
       "the update's trusted comment doesn't match its signature"},
      {"not a signature", testing::base64("untrusted comment: x\n"), std::string(package),
       "the update's signature isn't in minisign's form"},
  };
  for (const Case& c : cases) {
    // Compares the full message, so a case refused for the wrong reason fails too.
    EXPECT_EQ(verify(signer, c.signature, c.bytes).error(), c.message) << c.what;
  }
}

TEST(UpdateSignature, FindsFieldsOfTheTrustedComment) {
  EXPECT_EQ(trusted_field(comment, "version"), "0.2.0");
  EXPECT_EQ(trusted_field(comment, "platform"), "linux-x86_64");
  // A field that isn't there gives an empty text, not an error.
  EXPECT_EQ(trusted_field(comment, "file"), "");
  // The whole name has to match: versions begins with version but must be passed over.
  EXPECT_EQ(trusted_field("versions:1\tversion:2", "version"), "2");
}

}  // namespace
}  // namespace vantrel::app
