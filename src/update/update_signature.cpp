#include "update/update_signature.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "core/plain_files.h"
#include "query/web_access.h"
#include "update/unpack.h"
#include "update_public_key.h"

namespace quorvane {
namespace {

static_assert(std::tuple_size_v<UpdateSignature> == crypto_sign_BYTES);
static_assert(std::tuple_size_v<UpdatePublicKey> == crypto_sign_PUBLICKEYBYTES);

constexpr std::string_view kWhiteSpace = " \t\r\n";

std::string_view trimWhiteSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// Strict base64 of exactly N bytes: padding as written by encoders, no other
// characters, no stray bits.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> decodeExactly(std::string_view base64) {
  // libsodium 1.0.18 reads a byte above 0x7F as if it were "/" (its char is
  // signed): such bytes are refused before it sees them.
  if (!std::all_of(base64.begin(), base64.end(), isBase64Character)) return std::nullopt;
  if (sodium_init() < 0) return std::nullopt;
  std::array<unsigned char, N> out{};
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != N) {
    return std::nullopt;
  }
  return out;
}

template <std::size_t N>
std::string encode(const std::array<unsigned char, N>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(N, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// An archive is never larger than what it unpacks to plus its headers; a bigger
// file is not read into memory.
constexpr std::size_t kLargestArchiveRead = static_cast<std::size_t>(kUnpackCapBytes) + (64u << 20);

struct KeyOverride {
  std::mutex mutex;
  std::optional<std::string> key;
};

KeyOverride& keyOverride() {
  static KeyOverride k;
  return k;
}

}  // namespace

std::optional<UpdateSignature> readSignatureFile(std::string_view text) {
  if (text.size() > kSignatureFileCap) return std::nullopt;
  return decodeExactly<crypto_sign_BYTES>(trimWhiteSpace(text));
}

std::string signatureFileText(const UpdateSignature& signature) { return encode(signature) + "\n"; }

std::optional<UpdatePublicKey> readPublicKey(std::string_view base64) {
  return decodeExactly<crypto_sign_PUBLICKEYBYTES>(trimWhiteSpace(base64));
}

std::string publicKeyText(const UpdatePublicKey& key) { return encode(key); }

bool verifyArchiveBytes(std::string_view archive, const UpdateSignature& signature, const UpdatePublicKey& key) {
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(archive.data()),
                                     archive.size(), key.data()) == 0;
}

SignatureVerdict judgeUpdateSignature(const std::string& archivePath, const std::optional<std::string>& signatureFile,
                                      std::string_view publicKeyBase64) {
  if (publicKeyBase64.empty()) return SignatureVerdict::NoKey;
  const std::optional<UpdatePublicKey> key = readPublicKey(publicKeyBase64);
  if (!key) return SignatureVerdict::BadKey;
  if (!signatureFile) return SignatureVerdict::NoSignatureFile;
  if (signatureFile->size() > kSignatureFileCap) return SignatureVerdict::OversizedFile;
  const std::optional<UpdateSignature> signature = readSignatureFile(*signatureFile);
  if (!signature) return SignatureVerdict::MalformedFile;
  const std::optional<std::string> archive = readRegularFile(archivePath, kLargestArchiveRead, LinkRule::Refuse);
  if (!archive) return SignatureVerdict::ArchiveUnreadable;
  return verifyArchiveBytes(*archive, *signature, *key) ? SignatureVerdict::Good : SignatureVerdict::WrongSignature;
}

std::string builtInUpdatePublicKey() {
  {
    std::lock_guard lock(keyOverride().mutex);
    if (keyOverride().key) return *keyOverride().key;
  }
  return QUORVANE_UPDATE_PUBLIC_KEY;
}

bool checkUpdateSignature(const std::string& archivePath, const std::string& archiveAddress) {
  const std::string key = builtInUpdatePublicKey();
  if (key.empty()) return true;
  // Capped: a signature file is some ninety bytes, and a larger answer is refused unread.
  const WebAnswer answer = webFetch({.address = archiveAddress + ".sig", .maxBytes = kSignatureFileCap});
  const std::optional<std::string> signatureFile = answer.ok ? std::optional(answer.body) : std::nullopt;
  return judgeUpdateSignature(archivePath, signatureFile, key) == SignatureVerdict::Good;
}

void setUpdatePublicKeyForTesting(std::optional<std::string> base64) {
  std::lock_guard lock(keyOverride().mutex);
  keyOverride().key = std::move(base64);
}

}  // namespace quorvane
