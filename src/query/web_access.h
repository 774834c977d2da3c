#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_box_flags.h"
#include "query/fetch_caps.h"

namespace quorvane {

// How an answer's body is converted: 0 as it came, 1 UTF-8 (invalid sequences
// replaced), 2 Big5 mapped to simplified. Any other value acts as 0.
enum ResponseDecoding { kDecodeNone = 0, kDecodeUtf8 = 1, kDecodeBig5 = 2 };

// Why a fetch gave no usable answer.
enum class FetchFailure {
  None,         // an answer came with a 2xx status
  Unreachable,  // no answer: no connection, a broken one, or the time ran out
  HttpError,    // an answer with another status (see status)
  TooLarge,     // the answer ran past the fetch's size cap
  Cancelled,    // the program is ending
  Untrusted,    // the https server's certificate is not one the system trusts
};

// One fetch's full outcome. ok: an answer came with a 2xx status.
struct WebAnswer {
  bool ok = false;
  FetchFailure failure = FetchFailure::Unreachable;
  long status = 0;
  std::string body;          // after the decoding
  std::string headers;       // the raw header block, lines separated by CR LF
  std::string finalAddress;  // where the answer came from, after any redirects
  std::string error;         // the library's words when no answer came
};

// Where a fetch waits for its turn to leave (the pace of the searches is kept
// here): asked once its connection is made, just before its first request is
// sent, and told once that request's bytes are out or the fetch ended without
// sending them. The requests of redirects that follow wait for nothing.
class FetchDeparture {
 public:
  virtual ~FetchDeparture() = default;
  // The request may leave now; false gives it up (the program is ending).
  virtual bool leaving() = 0;
  virtual void left() = 0;
};

// Every field may be left out (designated initialisers name only what is given).
struct WebRequest {
  std::string address{};
  int method = 0;  // 访问方式: 0 GET, 1 POST, anything else is refused with a message
  std::string proxy{};
  std::string extraHeaders{};
  std::string postData{};
  std::string cookies{};
  int decoding = kDecodeNone;
  // The most the answer's body may hold before decoding (see fetch_caps.h).
  std::size_t maxBytes = kSearchAnswerCap;
  // A request of the program's own (an alert to a robot): the body's type as
  // given, none of the browser's headers, no cookies sent or kept. Redirects
  // are not followed.
  std::string ownContentType{};
  // Where the first request waits for its turn (none: it leaves at once).
  FetchDeparture* departure = nullptr;
};

// Prepares the HTTP library. Call once before any thread fetches (runApp and
// the test mains do); later calls do nothing.
void webGlobalInit();

// Fetches one page; safe from many threads at once. Redirects are followed;
// cookies the answers set are kept for the process and sent by later calls.
// It blocks its thread, so the window thread hands fetches to a worker. Once
// the program is ending a fetch gives up within about a second.
WebAnswer webFetch(const WebRequest& request);

// The classic call: the body after the decoding, empty when no request could be made.
std::string 网页_访问(std::string_view address, int 访问方式 = 0, std::string_view proxy = {},
                      std::string_view extraHeaders = {}, std::string_view postData = {}, std::string_view cookies = {},
                      int decoding = kDecodeNone, std::string* responseHeaders = nullptr);

// One e-mail through SMTP: STARTTLS on the server's port (or TLS from the
// first byte), certificates checked against the system's. The message is the
// whole mail, headers first, lines ended by CR LF.
struct MailRequest {
  std::string server;
  int port = 587;
  bool implicitTls = false;
  std::string user{};
  std::string password{};
  std::string from;
  std::vector<std::string> to;
  std::string message;
};
struct MailAnswer {
  bool ok = false;
  FetchFailure failure = FetchFailure::Unreachable;
  long code = 0;      // the server's last reply code
  std::string error;  // the library's words when it failed
};
MailAnswer sendMail(const MailRequest& request);

std::string Url_Host(std::string_view address);
std::string Url_Path(std::string_view address);
// The port of an address; "https://" addresses default to 443, others to 80.
int Url_Port(std::string_view address);

// A message box owned by the program's first visible window. Returns the box's
// result minus 1.
int Msg_Friendly(std::string_view text, int flags = kMbInformation, std::string_view title = "友情提醒");

// Test seams: shorter time-outs (zero puts the defaults of 15 s and 60 s back),
// and an empty cookie store.
void setWebTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds total);
void clearCookiesForTesting();
// Test seam: trust the authorities of this file instead of the system's (empty: the system's).
void setExtraCertificateAuthorityForTesting(const std::string& pemFile);

}  // namespace quorvane
