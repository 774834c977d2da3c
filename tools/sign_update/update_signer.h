#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_signature.h"

// The signing half of the update signature, for whoever publishes updates and
// for the stand-in site: never part of the program, which only verifies.
namespace quorvane::signing {

// The private key is the 32-byte Ed25519 seed; its file holds it in base64.
using SecretKey = std::array<unsigned char, 32>;

SecretKey newSecretKey();
std::optional<SecretKey> readSecretKeyFile(std::string_view text);
std::string secretKeyFileText(const SecretKey& key);

UpdatePublicKey publicKeyOf(const SecretKey& key);
UpdateSignature signArchive(std::string_view archive, const SecretKey& key);

}  // namespace quorvane::signing
