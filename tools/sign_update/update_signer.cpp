#include "tools/sign_update/update_signer.h"

#include <sodium.h>

#include <cstdlib>
#include <type_traits>

namespace quorvane::signing {
namespace {

static_assert(std::tuple_size_v<SecretKey> == crypto_sign_SEEDBYTES);
static_assert(std::is_same_v<SecretKey, UpdatePublicKey>, "key files share the public key's encoding");

void initSodium() {
  if (sodium_init() < 0) std::abort();  // no safe randomness: nothing may be signed
}

// The full secret key libsodium signs with, wiped after use.
struct ExpandedKey {
  explicit ExpandedKey(const SecretKey& seed) {
    initSodium();
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
  }
  ~ExpandedKey() { sodium_memzero(secretKey.data(), secretKey.size()); }
  ExpandedKey(const ExpandedKey&) = delete;
  ExpandedKey& operator=(const ExpandedKey&) = delete;

  UpdatePublicKey publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

}  // namespace

SecretKey newSecretKey() {
  initSodium();
  SecretKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

// A key file is written like a public key: base64 of 32 bytes.
std::optional<SecretKey> readSecretKeyFile(std::string_view text) { return readPublicKey(text); }

std::string secretKeyFileText(const SecretKey& key) { return publicKeyText(key) + "\n"; }

UpdatePublicKey publicKeyOf(const SecretKey& key) { return ExpandedKey(key).publicKey; }

UpdateSignature signArchive(std::string_view archive, const SecretKey& key) {
  const ExpandedKey expanded(key);
  UpdateSignature signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(archive.data()),
                       archive.size(), expanded.secretKey.data());
  return signature;
}

}  // namespace quorvane::signing
