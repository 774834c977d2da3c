#include "query/web_access.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/shutdown.h"
#include "core/window_services.h"
#include "query/capped_append.h"
#include "query/cookie_store.h"
#include "query/text.h"

namespace quorvane {
namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr const char* kDefaultAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
constexpr int kMaxRedirects = 10;

std::atomic<long> g_connectTimeoutMs{15'000};
std::atomic<long> g_totalTimeoutMs{60'000};
std::mutex g_caMutex;
std::string g_extraCa;  // a test's own authority

void trustCertificates(CURL* h) {
  std::lock_guard lock(g_caMutex);
  if (!g_extraCa.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, g_extraCa.c_str());
}

bool containsNoCase(std::string_view text, std::string_view part) {
  return asciiLower(text).find(asciiLower(part)) != std::string::npos;
}

void removeAll(std::string& text, std::string_view part) {
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
}

// The host-and-port part after a scheme of the given length, up to the first "/".
std::string_view hostAndPort(std::string_view address, std::size_t schemeLength) {
  const std::string_view rest = address.substr(schemeLength);
  return rest.substr(0, rest.find('/'));
}

// What one request of a call is: its address and method.
struct Hop {
  std::string url;  // as handed to libcurl
  std::string host;
  std::string path;
  bool https = false;
  bool post = false;
  bool firstHost = true;  // the host the caller named (its own cookies go only there)
};

// Bytes a URL must not carry raw are escaped; everything else stays as written.
std::string escapeForUrl(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string pathWithoutQuery(std::string_view path) { return std::string(path.substr(0, path.find_first_of("?#"))); }

// The header block of one request, in the order the site expects: the caller's
// lines, the default lines it lacks, the body lines, the cookie line last.
std::string headerBlock(const WebRequest& r, std::string_view completed, bool post, const std::string& cookieValue) {
  std::string block = r.extraHeaders;
  if (!r.ownContentType.empty()) {
    if (post) {
      block += "Content-Type: " + r.ownContentType + "\r\n";
      block += "Content-Length: " + std::to_string(r.postData.size()) + "\r\n";
    }
    return block;
  }
  if (!containsNoCase(block, "Accept: ")) block += kDefaultAccept;
  if (!containsNoCase(block, "Referer: ")) block += "Referer: " + std::string(completed) + "\r\n";
  if (!containsNoCase(block, "Accept-Language: ")) block += "Accept-Language: zh-cn\r\n";
  if (post && !r.postData.empty()) {
    block += "Content-Type: application/x-www-form-urlencoded\r\n";
    block += "Content-Length: " + std::to_string(r.postData.size()) + "\r\n";
  }
  if (!cookieValue.empty()) block += "Cookie: " + cookieValue + "\r\n\r\n";
  return block;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist toSlist(std::string_view block, bool post) {
  curl_slist* list = nullptr;
  while (!block.empty()) {
    const std::size_t eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) list = curl_slist_append(list, std::string(line).c_str());
  }
  // libcurl's own lines that would change the request: none of them is sent.
  list = curl_slist_append(list, "Expect:");
  if (post) {
    list = curl_slist_append(list, "Content-Type:");
    list = curl_slist_append(list, "Content-Length:");
  }
  return Slist(list);
}

struct Transfer {
  std::string body;
  std::string headers;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
};

// Returning less than was given makes libcurl end the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!appendCapped(t->body, std::string_view(data, size * count), t->maxBytes)) {
    t->tooLarge = true;
    return 0;
  }
  return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line (an interim 100 answer came first) starts the block again.
  if (line.starts_with("HTTP/")) t->headers.clear();
  if (!appendCapped(t->headers, line, kHeaderBlockCap)) {
    t->tooLarge = true;
    return 0;
  }
  return size * count;
}

// Called by libcurl about once a second at least, also while it waits: a
// non-zero answer ends the transfer.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return shutdownRequested() ? 1 : 0; }

FetchFailure failureOf(CURLcode result, long status, bool tooLarge) {
  if (tooLarge || result == CURLE_FILESIZE_EXCEEDED) return FetchFailure::TooLarge;
  if (result == CURLE_ABORTED_BY_CALLBACK) return FetchFailure::Cancelled;
  if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE ||
      result == CURLE_SSL_ISSUER_ERROR)
    return FetchFailure::Untrusted;
  if (result != CURLE_OK) return FetchFailure::Unreachable;
  if (status < 200 || status > 299) return FetchFailure::HttpError;
  return FetchFailure::None;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

std::vector<StoredCookie> cookiesSetBy(CURL* h) {
  std::vector<StoredCookie> set;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list) != CURLE_OK) return set;
  for (curl_slist* i = list; i; i = i->next) {
    StoredCookie c;
    if (parseCookieListLine(i->data, c)) set.push_back(std::move(c));
  }
  curl_slist_free_all(list);
  return set;
}

std::string decode(std::string body, int decoding) {
  if (decoding != kDecodeUtf8 && decoding != kDecodeBig5) return body;
  // The converted answer is text: it ends at its first zero byte.
  const std::size_t zero = body.find('\0');
  if (zero != std::string::npos) body.resize(zero);
  return decoding == kDecodeUtf8 ? sanitiseUtf8(body) : big5ToSimplified(body);
}

// The first request of a call, from the address as completed.
bool firstHop(std::string_view completed, int method, Hop& hop) {
  hop.https = completed.starts_with("https://");
  hop.host = Url_Host(completed);
  hop.path = Url_Path(completed);
  hop.post = method == 1;
  const int port = Url_Port(completed);
  if (hop.host.empty() || port < 0 || port > 65535) return false;
  hop.url = (hop.https ? "https://" : "http://") + hop.host;
  if (port != 0) hop.url += ":" + std::to_string(port);
  hop.url += escapeForUrl(hop.path);
  return true;
}

// The next request after a redirect answer, or false when the answer is final.
bool nextHop(CURL* h, long status, const Hop& current, Hop& next) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return false;
  next.url = location;
  next.https = startsWithIgnoringAsciiCase(next.url, "https://");
  if (!next.https && !startsWithIgnoringAsciiCase(next.url, "http://")) return false;
  const std::string_view rest = std::string_view(next.url).substr(next.https ? 8 : 7);
  const std::string_view hp = rest.substr(0, rest.find_first_of("/?#"));
  next.host = asciiLower(hp.substr(0, hp.find(':')));
  const std::size_t pathAt = rest.find('/');
  next.path = pathAt == std::string_view::npos ? "/" : std::string(rest.substr(pathAt));
  // As browsers do: only 307 and 308 repeat a POST.
  next.post = current.post && (status == 307 || status == 308);
  next.firstHost = current.firstHost && next.host == current.host;
  return true;
}

// The first request's departure: its turn is asked for once the connection is
// made (libcurl's pre-request call), and it has left once libcurl has written
// its head (the head's debug call comes after the write).
struct Leaving {
  FetchDeparture* departure = nullptr;
  bool asked = false;
  bool granted = false;
  bool out = false;
  void done() {
    if (granted && !out) {
      out = true;
      departure->left();
    }
  }
};

int onPrerequest(void* data, char*, char*, int, int) {
  auto* l = static_cast<Leaving*>(data);
  if (l->asked) return CURL_PREREQFUNC_OK;
  l->asked = true;
  l->granted = l->departure->leaving();
  return l->granted ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

int onDebug(CURL*, curl_infotype type, char*, size_t, void* data) {
  if (type == CURLINFO_HEADER_OUT) static_cast<Leaving*>(data)->done();
  return 0;
}

WebAnswer fetch(const WebRequest& r, const std::string& completed) {
  WebAnswer answer;
  Hop hop;
  if (!firstHop(completed, r.method, hop)) return answer;

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  CURL* h = handle.get();
  if (!h) return answer;

  std::string proxy = r.proxy;
  removeAll(proxy, " ");
  const long connectMs = g_connectTimeoutMs.load();
  const long totalMs = g_totalTimeoutMs.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);

  Transfer t;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, so each hop gets its own cookie line
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  // An announced length beyond the cap is refused before any byte of the body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBytes));
  // The handle's cookie engine only reads what the answers set; our store sends.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  trustCertificates(h);
  Leaving leaving{r.departure};
  if (r.departure) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrerequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &leaving);
    // Only to hear when the head is out: the debug call goes to onDebug, never to stderr.
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &leaving);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }

  for (int hopCount = 0;; ++hopCount) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;

    const bool own = !r.ownContentType.empty();
    std::string cookieValue;
    if (hop.firstHost && !r.cookies.empty() && !own) cookieValue = r.cookies;
    const std::string stored = own ? "" : processCookies().valueFor(hop.host, pathWithoutQuery(hop.path), hop.https);
    if (!stored.empty()) cookieValue += (cookieValue.empty() ? "" : "; ") + stored;
    const Slist headers = toSlist(headerBlock(r, completed, hop.post, cookieValue), hop.post);

    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // Named proxy for HTTP only; otherwise direct, whatever the environment names.
    if (!proxy.empty() && !hop.https) {
      curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
      curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    } else {
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    if (hop.post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.postData.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.postData.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");

    t = Transfer{};
    t.maxBytes = r.maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode result = curl_easy_perform(h);
    if (r.departure) {
      leaving.done();  // a request that broke off while it was sent has left too
      curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0 && !own) processCookies().merge(cookiesSetBy(h), cookieNamesSet(t.headers), hop.host);
    answer.error = result == CURLE_OK ? "" : (errorText[0] ? errorText : curl_easy_strerror(result));

    answer.status = status;
    answer.finalAddress = hop.url;
    answer.headers = std::move(t.headers);
    answer.body = std::move(t.body);
    answer.failure = failureOf(result, status, t.tooLarge);
    answer.ok = answer.failure == FetchFailure::None;
    if (result != CURLE_OK || hopCount >= kMaxRedirects || own) break;
    Hop next;
    if (!nextHop(h, status, hop, next)) break;
    hop = std::move(next);
  }
  answer.body = decode(std::move(answer.body), r.decoding);
  // Most answers are far below their cap: what they hold is given back.
  if (answer.body.capacity() > 2 * answer.body.size() + 4096) answer.body.shrink_to_fit();
  if (answer.headers.capacity() > 2 * answer.headers.size() + 4096) answer.headers.shrink_to_fit();
  return answer;
}

}  // namespace

void webGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

WebAnswer webFetch(const WebRequest& request) {
  webGlobalInit();
  const std::string address = trimText(request.address);
  if (request.method != 0 && request.method != 1) {
    Msg_Friendly("【网页_访问】命令的第二个【访问方式】参数有误,请返回修改");
    return {};
  }
  if (shutdownRequested()) {
    WebAnswer cancelled;
    cancelled.failure = FetchFailure::Cancelled;
    return cancelled;
  }
  // The scheme in any case is the scheme: "HTTPS://" is fetched over TLS.
  std::string completed = address;
  if (startsWithIgnoringAsciiCase(completed, "https://")) {
    completed = "https://" + completed.substr(8);
  } else if (startsWithIgnoringAsciiCase(completed, "http://")) {
    completed = "http://" + completed.substr(7);
  } else {
    completed = "http://" + completed;
  }
  return fetch(request, completed);
}

std::string 网页_访问(std::string_view address, int 访问方式, std::string_view proxy, std::string_view extraHeaders,
                      std::string_view postData, std::string_view cookies, int decoding, std::string* responseHeaders) {
  WebRequest r;
  r.address = address;
  r.method = 访问方式;
  r.proxy = proxy;
  r.extraHeaders = extraHeaders;
  r.postData = postData;
  r.cookies = cookies;
  r.decoding = decoding;
  WebAnswer a = webFetch(r);
  if (responseHeaders) *responseHeaders = std::move(a.headers);
  return std::move(a.body);
}

namespace {

struct MailSource {
  std::string_view rest;
};

std::size_t onMailRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* source = static_cast<MailSource*>(user);
  const std::size_t n = std::min(size * count, source->rest.size());
  std::copy_n(source->rest.data(), n, buffer);
  source->rest.remove_prefix(n);
  return n;
}

}  // namespace

MailAnswer sendMail(const MailRequest& request) {
  webGlobalInit();
  MailAnswer answer;
  if (shutdownRequested()) {
    answer.failure = FetchFailure::Cancelled;
    return answer;
  }
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  CURL* h = handle.get();
  if (!h) return answer;
  const std::string url =
      (request.implicitTls ? "smtps://" : "smtp://") + request.server + ":" + std::to_string(request.port);
  curl_slist* rcpt = nullptr;
  for (const std::string& to : request.to) rcpt = curl_slist_append(rcpt, to.c_str());
  const Slist recipients(rcpt);
  MailSource source{request.message};
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Plain SMTP never: the password and the mail go only over TLS.
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!request.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, request.from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_READFUNCTION, onMailRead);
  curl_easy_setopt(h, CURLOPT_READDATA, &source);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs.load());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_totalTimeoutMs.load());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  trustCertificates(h);
  const CURLcode result = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.code);
  // A reply code means the server answered: the code says whether it refused.
  answer.failure = failureOf(result, 250, false);
  if (answer.failure == FetchFailure::Unreachable && answer.code >= 400) answer.failure = FetchFailure::HttpError;
  answer.ok = answer.failure == FetchFailure::None;
  if (!answer.ok) answer.error = errorText[0] ? errorText : curl_easy_strerror(result);
  return answer;
}

std::string Url_Host(std::string_view address) {
  std::string host(address);
  removeAll(host, "https://");
  removeAll(host, "http://");
  host = asciiLower(host.substr(0, host.find('/')));
  return host.substr(0, host.find(':'));
}

std::string Url_Path(std::string_view address) {
  const std::size_t hostAt = asciiLower(address).find(Url_Host(address));
  const std::size_t slash = address.find('/', hostAt == std::string::npos ? 0 : hostAt);
  return slash == std::string_view::npos ? "/" : std::string(address.substr(slash));
}

int Url_Port(std::string_view address) {
  std::string_view hp;
  std::string_view defaultPort = "80";
  if (startsWithIgnoringAsciiCase(address, "https://")) {
    // Served over TLS on its own port, never as plain HTTP on 80.
    hp = hostAndPort(address, 8);
    defaultPort = "443";
  } else if (startsWithIgnoringAsciiCase(address, "http://")) {
    hp = hostAndPort(address, 7);
  } else {
    hp = address.substr(0, address.find('/'));
  }
  const std::size_t colon = hp.find(':');
  const std::string_view portText = colon == std::string_view::npos ? defaultPort : hp.substr(colon + 1);
  return static_cast<int>(std::clamp<long long>(textToInt(portText), INT_MIN, INT_MAX));
}

int Msg_Friendly(std::string_view text, int flags, std::string_view title) {
  return services().messageBox(text, flags, title) - 1;
}

void setWebTimeoutsForTesting(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  g_connectTimeoutMs = connect.count() > 0 ? static_cast<long>(connect.count()) : 15'000;
  g_totalTimeoutMs = total.count() > 0 ? static_cast<long>(total.count()) : 60'000;
}

void clearCookiesForTesting() { processCookies().clear(); }

void setExtraCertificateAuthorityForTesting(const std::string& pemFile) {
  std::lock_guard lock(g_caMutex);
  g_extraCa = pemFile;
}

}  // namespace quorvane
