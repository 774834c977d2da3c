#include "net/socket_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <thread>

namespace quorvane {
namespace {

// The resolver refuses a name with an empty label without asking any server,
// so this stays on the machine.
constexpr const char* kUnresolvableName = "no..such.host";

bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A connected loopback pair: client and the server side accepted from listener.
struct TcpPair {
  SocketClient listener;
  SocketClient client;
  SocketClient server;
  std::uint16_t port = 0;

  void connect() {
    ASSERT_TRUE(listener.Create());
    ASSERT_TRUE(listener.Bind(0, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen());
    std::string address;
    ASSERT_TRUE(listener.LocalAddress(address, port));
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    ASSERT_TRUE(listener.Accept(server));
  }
};

// Provokes a failure whose code we know, to see later calls leave or change it.
void provokeInvalidArgument() {
  SocketClient s;
  ASSERT_TRUE(s.Create());
  ASSERT_FALSE(s.Bind(0, "localhost"));
}

TEST(SocketClient, freshObjectHoldsNoSocket) {
  SocketClient s;
  EXPECT_EQ(s.Handle(), 0);
  s.Close();
  EXPECT_EQ(s.Handle(), 0);
  std::string data = "old";
  EXPECT_FALSE(s.Receive(data, 0));
  EXPECT_EQ(data, "");
  EXPECT_EQ(SocketClient::LastError(), kWsaEnotsock);
  EXPECT_FALSE(s.Send("x", 0));
  EXPECT_FALSE(s.Listen());
}

TEST(SocketClient, closeTwiceLeavesHandleZeroAndReleasesTheSocket) {
  SocketClient s;
  ASSERT_TRUE(s.Create());
  const int fd = s.Handle();
  EXPECT_GT(fd, 0);
  s.Close();
  EXPECT_EQ(s.Handle(), 0);
  EXPECT_FALSE(isOpenDescriptor(fd));
  s.Close();
  EXPECT_EQ(s.Handle(), 0);
}

TEST(SocketClient, createTwiceKeepsTheFirstSocketOpenAndHoldsTheSecond) {
  SocketClient s;
  ASSERT_TRUE(s.Create());
  const int first = s.Handle();
  ASSERT_TRUE(s.Create(true));
  const int second = s.Handle();
  EXPECT_NE(first, second);
  EXPECT_TRUE(isOpenDescriptor(first));
  ::close(first);
}

TEST(SocketClient, newHandleClosesTheSocketHeldBefore) {
  SocketClient s;
  ASSERT_TRUE(s.Create());
  const int old = s.Handle();
  const int replacement = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(replacement, 0);
  EXPECT_EQ(s.Handle(replacement), replacement);
  EXPECT_FALSE(isOpenDescriptor(old));
  EXPECT_EQ(s.Handle(), replacement);
}

TEST(SocketClient, destructionClosesTheSocket) {
  int fd = 0;
  {
    SocketClient s;
    ASSERT_TRUE(s.Create());
    fd = s.Handle();
  }
  EXPECT_FALSE(isOpenDescriptor(fd));
}

TEST(SocketClient, bindTakesDottedAddressesOnly) {
  struct Case {
    std::optional<std::string> address;
    bool bound;
    const char* localAddress;
  } cases[] = {
      {std::nullopt, true, "0.0.0.0"},
      {"127.0.0.1", true, "127.0.0.1"},
      {"localhost", false, ""},  // names are not resolved here
      {"not an address", false, ""},
  };
  for (const Case& c : cases) {
    SocketClient s;
    ASSERT_TRUE(s.Create());
    EXPECT_EQ(s.Bind(0, c.address), c.bound) << c.address.value_or("(none)");
    if (c.bound) {
      std::string local;
      std::uint16_t port = 0;
      EXPECT_TRUE(s.LocalAddress(local, port));
      EXPECT_EQ(local, c.localAddress);
      EXPECT_NE(port, 0);
    } else {
      EXPECT_EQ(SocketClient::LastError(), kWsaEinval);
    }
  }
}

TEST(SocketClient, connectFailuresGiveWindowsSocketsNumbers) {
  // A bound port nobody listens on refuses connections.
  SocketClient idle;
  ASSERT_TRUE(idle.Create());
  ASSERT_TRUE(idle.Bind(0, "127.0.0.1"));
  std::string address;
  std::uint16_t refusingPort = 0;
  ASSERT_TRUE(idle.LocalAddress(address, refusingPort));

  struct Case {
    const char* host;
    std::uint16_t port;
    std::int32_t error;
  } cases[] = {
      {kUnresolvableName, 80, kWsaEinval},
      {"127.0.0.1", refusingPort, kWsaEconnrefused},
      {"localhost", refusingPort, kWsaEconnrefused},  // resolved, then refused
  };
  for (const Case& c : cases) {
    SocketClient s;
    ASSERT_TRUE(s.Create());
    EXPECT_FALSE(s.Connect(c.host, c.port)) << c.host;
    EXPECT_EQ(SocketClient::LastError(), c.error) << c.host;
  }
}

TEST(SocketClient, connectByNameAndBothEndsKnowTheirAddresses) {
  TcpPair p;
  ASSERT_TRUE(p.listener.Create());
  ASSERT_TRUE(p.listener.Bind(0, "127.0.0.1"));
  ASSERT_TRUE(p.listener.Listen());
  std::string address;
  ASSERT_TRUE(p.listener.LocalAddress(address, p.port));
  ASSERT_TRUE(p.client.Create());
  ASSERT_TRUE(p.client.Connect("localhost", p.port));
  ASSERT_TRUE(p.listener.Accept(p.server));

  std::string peer, local;
  std::uint16_t peerPort = 0, localPort = 0;
  ASSERT_TRUE(p.client.PeerAddress(peer, peerPort));
  ASSERT_TRUE(p.client.LocalAddress(local, localPort));
  EXPECT_EQ(peer, "127.0.0.1");
  EXPECT_EQ(peerPort, p.port);
  ASSERT_TRUE(p.server.PeerAddress(peer, peerPort));
  EXPECT_EQ(peerPort, localPort);

  // Unconnected: empty address, port 0, false.
  SocketClient lone;
  ASSERT_TRUE(lone.Create());
  peer = "unchanged?";
  peerPort = 7;
  EXPECT_FALSE(lone.PeerAddress(peer, peerPort));
  EXPECT_EQ(peer, "");
  EXPECT_EQ(peerPort, 0);
}

TEST(SocketClient, acceptHandsTheConnectionToTheClientObjectClosingWhatItHeld) {
  SocketClient listener, client, server;
  ASSERT_TRUE(listener.Create());
  ASSERT_TRUE(listener.Bind(0, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen());
  std::string address;
  std::uint16_t port = 0;
  ASSERT_TRUE(listener.LocalAddress(address, port));
  ASSERT_TRUE(server.Create());
  const int heldBefore = server.Handle();
  ASSERT_TRUE(client.Create());
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  ASSERT_TRUE(listener.Accept(server));
  EXPECT_NE(server.Handle(), heldBefore);
  EXPECT_FALSE(isOpenDescriptor(heldBefore));
  ASSERT_TRUE(server.Send("ping"));
  std::string data;
  ASSERT_TRUE(client.Receive(data, 5));
  EXPECT_EQ(data, "ping");
}

TEST(SocketClient, receiveGivesAtMost8191BytesACallAndFalseOncePeerHasClosed) {
  TcpPair p;
  p.connect();
  std::string reply;
  for (int i = 0; i < 20000; ++i) reply.push_back(static_cast<char>('a' + i % 26));
  ASSERT_TRUE(p.server.Send(reply));
  p.server.Close();

  std::string gathered, data;
  int calls = 0;
  while (p.client.Receive(data, 5)) {
    EXPECT_LE(data.size(), SocketClient::kReceiveSize);
    gathered += data;
    ++calls;
  }
  EXPECT_EQ(gathered, reply);
  EXPECT_GE(calls, 3);
  EXPECT_EQ(data, "");
  EXPECT_FALSE(p.client.Receive(data, 5));  // still closed
}

// The download asks for larger pieces: each holds what had come, at most as asked.
TEST(SocketClient, receiveOfLargerPiecesGivesWhatCameAtMostAsMuchAsAsked) {
  TcpPair p;
  p.connect();
  std::string reply(300'000, 'x');
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(p.server.Send(reply));
  p.server.Close();
  std::string gathered, data = "left from before";
  while (p.client.Receive(data, 5, 65536)) {
    EXPECT_LE(data.size(), 65536u);
    gathered += data;
  }
  EXPECT_EQ(gathered, reply);
  EXPECT_EQ(data, "");
}

TEST(SocketClient, receiveTimesOutWithoutDataAndWithoutAnErrorCode) {
  TcpPair p;
  p.connect();
  provokeInvalidArgument();
  std::string data = "old";
  EXPECT_FALSE(p.client.Receive(data, 1));
  EXPECT_EQ(data, "");
  EXPECT_EQ(SocketClient::LastError(), kWsaEinval);  // a time-out sets no code
  // The connection is still good: what comes later is received.
  ASSERT_TRUE(p.server.Send("late"));
  EXPECT_TRUE(p.client.Receive(data, 5));
  EXPECT_EQ(data, "late");
}

TEST(SocketClient, sendOfEmptyDataWritesNothing) {
  TcpPair p;
  p.connect();
  EXPECT_TRUE(p.client.Send(""));
  p.client.Close();
  std::string data;
  EXPECT_FALSE(p.server.Receive(data, 5));  // end of stream, no byte came before it
  EXPECT_EQ(data, "");
}

TEST(SocketClient, sendToAClosedPeerFailsWithoutSigpipe) {
  // Left at its default, SIGPIPE would end this test program.
  std::signal(SIGPIPE, SIG_DFL);
  TcpPair p;
  p.connect();
  p.server.Close();
  const std::string block(1024, 'x');
  bool failed = false;
  for (int i = 0; i < 10000 && !failed; ++i) failed = !p.client.Send(block, 5);
  ASSERT_TRUE(failed);
  const std::int32_t error = SocketClient::LastError();
  EXPECT_TRUE(error == kWsaEconnreset || error == kWsaEshutdown) << error;
}

TEST(SocketClient, datagramsCarryTheSendersAddress) {
  SocketClient a, b;
  ASSERT_TRUE(a.Create(true));
  ASSERT_TRUE(b.Create(true));
  ASSERT_TRUE(a.Bind(0, "127.0.0.1"));
  ASSERT_TRUE(b.Bind(0, "127.0.0.1"));
  EXPECT_TRUE(a.EnableBroadcast());
  std::string address;
  std::uint16_t aPort = 0, bPort = 0;
  ASSERT_TRUE(a.LocalAddress(address, aPort));
  ASSERT_TRUE(b.LocalAddress(address, bPort));

  EXPECT_EQ(a.SendTo("hello", "127.0.0.1", bPort), 5);
  EXPECT_EQ(a.SendTo("again", "localhost", bPort), 5);
  std::string from;
  std::uint16_t fromPort = 0;
  EXPECT_EQ(b.ReceiveFrom(from, fromPort, 5), "hello");
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(fromPort, aPort);
  EXPECT_EQ(b.ReceiveFrom(from, fromPort, 5), "again");

  // A time-out leaves the outputs as they were.
  from = "kept";
  fromPort = 7;
  EXPECT_EQ(b.ReceiveFrom(from, fromPort, 1), "");
  EXPECT_EQ(from, "kept");
  EXPECT_EQ(fromPort, 7);

  EXPECT_EQ(a.SendTo("lost", kUnresolvableName, bPort), 0);
  EXPECT_EQ(SocketClient::LastError(), kWsaEinval);
}

TEST(SocketClient, lastErrorBelongsToTheCallingThread) {
  provokeInvalidArgument();
  std::int32_t seenBefore = -1, seenAfter = -1;
  std::thread other([&] {
    seenBefore = SocketClient::LastError();
    SocketClient s;
    s.Create();
    s.Connect(kUnresolvableName, 80);
    SocketClient noSocket;
    noSocket.Listen();
    seenAfter = SocketClient::LastError();
  });
  other.join();
  EXPECT_EQ(seenBefore, 0);
  EXPECT_EQ(seenAfter, kWsaEnotsock);
  EXPECT_EQ(SocketClient::LastError(), kWsaEinval);
}

TEST(SocketLibrary, onlyASuccessfulStartIsCleanedUp) {
  struct Case {
    bool start;
    std::int32_t startResult;
    int cleanups;
  } cases[] = {
      {true, 0, 1},
      {true, 10091, 0},  // WSASYSNOTREADY: nothing to clean up
      {false, 0, 0},
  };
  for (const Case& c : cases) {
    int cleanups = 0;
    setSocketPlatformHooksForTesting({[&] { return c.startResult; }, [&] { ++cleanups; }});
    {
      SocketLibrary library;
      EXPECT_EQ(library.result(), 0);
      if (c.start) library.Start();
      EXPECT_EQ(library.result(), c.startResult);
    }
    EXPECT_EQ(cleanups, c.cleanups) << c.startResult;
  }
  setSocketPlatformHooksForTesting({});
  SocketLibrary real;
  real.Start();
  EXPECT_EQ(real.result(), 0);
}

}  // namespace
}  // namespace quorvane
