#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "query/fetch_caps.h"

// The update archive's signature: a detached Ed25519 signature made with the
// maker's private key, published in base64 as "<archive address>.sig" and
// checked against the public key built into the program before anything in
// the archive is unpacked or started.
namespace quorvane {

using UpdateSignature = std::array<unsigned char, 64>;
using UpdatePublicKey = std::array<unsigned char, 32>;

// Reads a signature file: the base64 text of one signature, with white space
// (a final line break, CR LF from a Windows editor) allowed around it only.
std::optional<UpdateSignature> readSignatureFile(std::string_view text);

// The file as tools/sign_update writes it: the base64 text and a line break.
std::string signatureFileText(const UpdateSignature& signature);

// A public key in base64, as QUORVANE_UPDATE_PUBLIC_KEY holds it.
std::optional<UpdatePublicKey> readPublicKey(std::string_view base64);
std::string publicKeyText(const UpdatePublicKey& key);

enum class SignatureVerdict {
  Good,               // made by the key's owner over exactly these bytes
  NoKey,              // no key built in: nothing is checked
  BadKey,             // the built-in key is not a key: nothing can be trusted
  NoSignatureFile,    // the signature file could not be fetched
  OversizedFile,      // the answer is far larger than any signature file
  MalformedFile,      // not the base64 of one signature
  WrongSignature,     // another archive's signature, or another key's
  ArchiveUnreadable,  // the archive could not be read back
};

// Verifies archive bytes against a signature and a public key.
bool verifyArchiveBytes(std::string_view archive, const UpdateSignature& signature, const UpdatePublicKey& key);

// The verdict on an archive file. signatureFile is the fetched file's text,
// or nullopt when it could not be fetched; publicKeyBase64 empty means no key.
SignatureVerdict judgeUpdateSignature(const std::string& archivePath, const std::optional<std::string>& signatureFile,
                                      std::string_view publicKeyBase64);

// The key built in with QUORVANE_UPDATE_PUBLIC_KEY (empty when none), or the
// one a test set.
std::string builtInUpdatePublicKey();

// Called once the archive is complete, before it is unpacked: with a key built
// in, fetches "<archiveAddress>.sig" through the program's web access and
// verifies the archive against it; with none, returns true without fetching.
bool checkUpdateSignature(const std::string& archivePath, const std::string& archiveAddress);

// Test seam: the key to check with instead of the built-in one (nullopt puts
// the built-in one back; an empty text means no key).
void setUpdatePublicKeyForTesting(std::optional<std::string> base64);

}  // namespace quorvane
