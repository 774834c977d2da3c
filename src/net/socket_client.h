#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Blocking IPv4 TCP/UDP sockets whose reads and writes first wait for the
// socket to become ready, with time-outs in whole seconds. Failures are
// results; LastError() tells the cause as a Windows Sockets error number.
namespace quorvane {

// Windows Sockets error numbers the callers look at.
inline constexpr std::int32_t kWsaEinval = 10022;
inline constexpr std::int32_t kWsaEwouldblock = 10035;
inline constexpr std::int32_t kWsaEnotsock = 10038;
inline constexpr std::int32_t kWsaEconnreset = 10054;
inline constexpr std::int32_t kWsaEshutdown = 10058;
inline constexpr std::int32_t kWsaEtimedout = 10060;
inline constexpr std::int32_t kWsaEconnrefused = 10061;

// The Windows Sockets number for a POSIX errno value.
std::int32_t wsaErrorFor(int errnoValue);

// Starts the sockets library for the process and cleans it up when destroyed.
// POSIX sockets need no start-up, but the rule stays: only a start that
// succeeded is cleaned up.
class SocketLibrary {
 public:
  SocketLibrary() = default;
  ~SocketLibrary();
  // A copy would clean up a second time for one start.
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

  void Start();
  // 0 until Start has run; then the start-up result (0 means started).
  std::int32_t result() const { return m_result; }

 private:
  std::int32_t m_result = 0;
  bool m_started = false;
};

// Test seam: what Start and the clean-up call. Empty functions restore the
// platform's (which has nothing to do here).
struct SocketPlatformHooks {
  std::function<std::int32_t()> startup;
  std::function<void()> cleanup;
};
void setSocketPlatformHooksForTesting(SocketPlatformHooks hooks);

// One socket handle; 0 and -1 both mean "no socket". Not copyable: two owners
// of one handle would close it twice, and the second close could hit a
// descriptor the process has reused meanwhile.
class SocketClient {
 public:
  SocketClient() = default;
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // A handle already held is overwritten without being closed.
  bool Create(bool udp = false);
  // Without an address: any local address. The address must be dotted IPv4.
  bool Bind(std::uint16_t port, const std::optional<std::string>& address = std::nullopt);
  // Host: dotted IPv4 or a name to resolve.
  bool Connect(const std::string& host, std::uint16_t port);
  void Close();
  // Waits for writability, then hands over every byte.
  bool Send(std::string_view data, std::optional<std::int32_t> timeoutSeconds = std::nullopt);
  // Waits for readability, then one read of at most `most` bytes; false with
  // empty data on a time-out, a closed peer or an error. Bytes already there
  // are read without a wait, and data's room is kept from call to call.
  bool Receive(std::string& data, std::optional<std::int32_t> timeoutSeconds = std::nullopt,
               std::size_t most = kReceiveSize);
  bool Listen();
  // With a new handle: closes the socket held, then takes the new one.
  int Handle(std::optional<int> newHandle = std::nullopt);
  // Blocks for one connection and gives its handle to the client.
  bool Accept(SocketClient& client);
  // Bytes sent, -1 on a send failure, 0 when the host cannot be resolved.
  std::int32_t SendTo(std::string_view data, const std::string& host, std::uint16_t port);
  // On a time-out: empty bytes and the outputs left as they were.
  std::string ReceiveFrom(std::string& address, std::uint16_t& port,
                          std::optional<std::int32_t> timeoutSeconds = std::nullopt);
  bool LocalAddress(std::string& address, std::uint16_t& port);
  bool PeerAddress(std::string& address, std::uint16_t& port);
  bool EnableBroadcast();
  // The last sockets error of the calling thread.
  static std::int32_t LastError();

  static constexpr std::int32_t kDefaultTimeoutSeconds = 15;
  static constexpr std::size_t kReceiveSize = 8191;

 private:
  bool holdsSocket() const { return m_handle != 0 && m_handle != -1; }

  int m_handle = 0;
};

// The process-wide instances, created on first use and destroyed at exit.
SocketLibrary& socketLibrary();
SocketClient& socketClient();

}  // namespace quorvane
