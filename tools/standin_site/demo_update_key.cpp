#include "tools/standin_site/demo_update_key.h"

#include <cstdlib>

#include "tools/sign_update/update_signer.h"

namespace quorvane::standin {
namespace {

// The private halves, as tools/sign_update keeps them. They live only here, in
// the stand-in site: the program carries nothing but the demo's public half.
constexpr std::string_view kDemoSecretKey = "kClQDIQ+DuvPwn68pSZQfSxcClyHLhgYP/3UBLgIYy4=";
constexpr std::string_view kOtherSecretKey = "1ywpB3lNvERobjiAcoORuIjJO9M3MigTisyGmsuTG3U=";

signing::SecretKey secretKey(ArchiveSigner signer) {
  const auto key = signing::readSecretKeyFile(signer == ArchiveSigner::DemoKey ? kDemoSecretKey : kOtherSecretKey);
  if (!key) std::abort();
  return *key;
}

}  // namespace

std::string demoUpdatePublicKey() { return publicKeyText(signing::publicKeyOf(secretKey(ArchiveSigner::DemoKey))); }

std::string signatureFileFor(std::string_view archive, ArchiveSigner signer) {
  return signatureFileText(signing::signArchive(archive, secretKey(signer)));
}

}  // namespace quorvane::standin
