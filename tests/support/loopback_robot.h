#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::testing {

// HMAC-SHA256, base64, by OpenSSL: computed apart from the program's own code.
inline std::string opensslHmacBase64(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &length);
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(length));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A group robot of one platform on 127.0.0.1, checking what it gets as the
// platform would (the key in the address, the signature, the keyword) and
// answering in the platform's words; a scripted answer goes first.
class LoopbackRobot {
 public:
  enum Platform { WeCom, DingTalk, Feishu, Webhook };
  struct Received {
    std::string target;
    std::string body;
    std::string contentType;
    std::string text;  // the message text (robots) or empty
  };

  LoopbackRobot(Platform platform, std::string secret = {}) : m_platform(platform), m_secret(std::move(secret)) {
    m_server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~LoopbackRobot() {
    m_server.stop();
    m_thread.join();
  }

  // The address the robot gives its owner.
  std::string url() const {
    const std::string base = "http://127.0.0.1:" + std::to_string(m_port);
    switch (m_platform) {
      case WeCom:
        return base + "/cgi-bin/webhook/send?key=" + kKey;
      case DingTalk:
        return base + "/robot/send?access_token=" + kKey;
      case Feishu:
        return base + "/open-apis/bot/v2/hook/" + kKey;
      case Webhook:
        return base + "/hook";
    }
    return base;
  }
  static constexpr const char* kKey = "k3y-0f-th3-r0b0t-693e";

  void script(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_script.emplace_back(status, std::move(body));
  }
  std::vector<Received> received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  std::size_t count() {
    std::lock_guard lock(m_mutex);
    return m_received.size();
  }
  // Requests refused by the robot's own checks (bad key, signature or keyword).
  std::vector<std::string> refusals() {
    std::lock_guard lock(m_mutex);
    return m_refusals;
  }

 private:
  std::pair<int, std::string> ok() const {
    return {200, m_platform == Feishu ? R"({"code":0,"msg":"success","data":{}})" : R"({"errcode":0,"errmsg":"ok"})"};
  }

  // Why the platform would refuse the request; empty when it would take it.
  std::pair<int, std::string> check(const httplib::Request& req, const nlohmann::json& body, std::string& text) {
    const auto refuse = [&](long code, const std::string& msg) {
      m_refusals.push_back(msg);
      const nlohmann::json j = m_platform == Feishu ? nlohmann::json{{"code", code}, {"msg", msg}}
                                                    : nlohmann::json{{"errcode", code}, {"errmsg", msg}};
      return std::make_pair(200, j.dump());
    };
    switch (m_platform) {
      case WeCom:
        if (req.get_param_value("key") != kKey) return refuse(93000, "invalid webhook url");
        text = body["msgtype"] == "markdown" ? body["markdown"]["content"].get<std::string>()
                                             : body["text"]["content"].get<std::string>();
        break;
      case DingTalk: {
        if (req.get_param_value("access_token") != kKey) return refuse(300001, "token is not exist");
        text = body["text"]["content"].get<std::string>();
        if (!m_secret.empty()) {
          const std::string ts = req.get_param_value("timestamp");
          if (req.get_param_value("sign") != opensslHmacBase64(m_secret, ts + "\n" + m_secret))
            return refuse(310000, "sign not match");
        } else if (text.find("Quorvane") != 0) {
          return refuse(310000, "keywords not in content");
        }
        break;
      }
      case Feishu: {
        if (req.path != std::string("/open-apis/bot/v2/hook/") + kKey)
          return refuse(19001, "param invalid: incoming webhook access token invalid");
        text = body["content"]["text"].get<std::string>();
        if (!m_secret.empty()) {
          const std::string ts = body.value("timestamp", "");
          if (body.value("sign", "") != opensslHmacBase64(ts + "\n" + m_secret, ""))
            return refuse(19021, "sign match fail or timestamp is not within one hour from current time");
        }
        break;
      }
      case Webhook:
        break;
    }
    return ok();
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_mutex);
    Received r{req.target, req.body, req.get_header_value("Content-Type"), {}};
    std::pair<int, std::string> reply;
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      reply = {400, R"({"errcode":40035,"errmsg":"invalid json"})"};
    } else {
      try {
        reply = check(req, body, r.text);
      } catch (const nlohmann::json::exception&) {
        reply = {200, R"({"errcode":40035,"errmsg":"missing field"})"};
      }
    }
    if (!m_script.empty()) {
      reply = std::move(m_script.front());
      m_script.pop_front();
    }
    m_received.push_back(std::move(r));
    res.status = reply.first;
    res.set_content(reply.second, "application/json");
  }

  Platform m_platform;
  std::string m_secret;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::deque<std::pair<int, std::string>> m_script;
  std::vector<Received> m_received;
  std::vector<std::string> m_refusals;
};

}  // namespace quorvane::testing
