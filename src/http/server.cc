/*
 * Accepts TCP connections and gives each one its own detached thread. Listen resolves and binds
 * the address and records the port actually bound. Serve needs a successful Listen first, then
 * loops on accept and creates a Connection per socket, which RunConnection owns and deletes when
 * Run returns. Every connection shares one const Shared block holding the handler and the options.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.h"
#include "http/connection.h"

namespace httpd {

namespace {

// Connection threads run on small stacks so that many idle keep-alive connections stay cheap;
// the sanitizers need far more room for their own bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kThreadStack = 4u << 20;
#else
constexpr size_t kThreadStack = 256u << 10;
#endif

core::Outcome SysError(std::string_view addr, std::string_view step, int err) {
  // For example: "listen tcp :8080: bind: Address already in use".
  std::string text = "listen tcp ";
  text += addr;
  text += ": ";
  text += step;
  text += ": ";
  text += std::strerror(err);
  return core::Outcome(core::Code::kIo, text);
}

// "host:port" as the client's address, IPv4-mapped IPv6 addresses shown as IPv4.
std::string FormatPeer(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  uint16_t port = 0;
  bool bracket = false;
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    port = ntohs(a.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], host, sizeof host);
    } else {
      inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
      // Only plain IPv6 hosts are bracketed, e.g. "[::1]:8080"; an unknown address family yields
      // an empty string.
      bracket = true;
    }
  } else {
    return {};
  }
  std::string out;
  out.reserve(sizeof host + 8);
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

void* RunConnection(void* arg) {
  // The thread takes ownership of the Connection allocated in Serve; deleting it after Run closes
  // the socket.
  std::unique_ptr<Connection> conn(static_cast<Connection*>(arg));
  conn->Run();
  return nullptr;
}

// Transient accept failures: the listener is fine, a moment later accept may succeed.
bool Transient(int err) {
  switch (err) {
    case ECONNABORTED: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case EPROTO:
    case EPERM: case ETIMEDOUT: case EHOSTUNREACH: case ENETUNREACH: case ENETDOWN:
    case EHOSTDOWN: case ENONET: case EOPNOTSUPP: case EAGAIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

Server::Server(Handler h, ServerOptions options)
    : shared_(std::make_shared<const Shared>(Shared{std::move(h), options})) {
  // A client that goes away must surface as a failed write, not kill the process.
  static std::once_flag sigpipe_once;
  // Ignoring SIGPIPE affects the whole process, so it is done once however many Servers are
  // created.
  std::call_once(sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

core::Outcome Server::Listen(std::string_view addr) {
  std::string host;
  // An empty addr means all interfaces on port 80.
  std::string port = "80";
  if (!addr.empty()) {
    // The last colon splits host from port, so "[::1]:8080" works; the brackets are removed below.
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) {
      return core::Outcome(core::Code::kBadInput,
                           "listen tcp " + std::string(addr) + ": missing port in address");
    }
    host.assign(addr.substr(0, colon));
    port.assign(addr.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    // "host:" asks for port 0, which the system replaces with a free port that getsockname later
    // reads back.
    if (port.empty()) port.push_back('0');
  }

  addrinfo hints{};
  // With no host, the IPv6 wildcard is tried first, falling back to IPv4 below if that lookup
  // fails.
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 && host.empty()) {  // no IPv6 here: all IPv4 interfaces then
    hints.ai_family = AF_INET;
    rc = ::getaddrinfo(nullptr, port.c_str(), &hints, &found);
  }
  if (rc != 0) {
    return core::Outcome(core::Code::kIo,
                         "listen tcp " + std::string(addr) + ": " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);

  // Only the first resolved address is used.
  UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
  if (!fd.valid()) return SysError(addr, "socket", errno);
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (found->ai_family == AF_INET6 && host.empty()) {
    int zero = 0;  // one socket for IPv6 and IPv4 clients
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
    return SysError(addr, "bind", errno);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return SysError(addr, "listen", errno);

  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return SysError(addr, "getsockname", errno);
  }
  // Read back from the socket, so a requested port 0 becomes the port actually bound.
  port_ = bound.ss_family == AF_INET6
              ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
              : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  listener_ = std::move(fd);
  return {};
}

core::Outcome Server::Serve() {
  if (!listener_.valid()) return core::Outcome(core::Code::kIo, "http: Server not listening");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached threads with kThreadStack bytes of stack each; nothing joins them.
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  std::chrono::milliseconds backoff{0};
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      // An interrupted accept is retried at once, without backoff.
      if (err == EINTR) continue;
      if (!Transient(err)) {
        pthread_attr_destroy(&attr);
        return core::Outcome(core::Code::kIo, std::strerror(err));
      }
      // The backoff doubles from 5 ms to a 1 s ceiling (5, 10, 20, ..., 640, then 1000), and one
      // successful accept resets it.
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff * 2, std::chrono::milliseconds(1000));
      core::Log("http: Accept error:", std::strerror(err) + std::string("; retrying in"),
                std::to_string(backoff.count()) + "ms");
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* conn = new Connection(fd, FormatPeer(peer), shared_);
    pthread_t thread;
    // On failure only this connection is dropped, and Serve keeps accepting.
    if (int err = pthread_create(&thread, &attr, &RunConnection, conn); err != 0) {
      core::Log("http: cannot start a connection thread:", std::strerror(err));
      delete conn;  // closes the socket
    }
  }
}

}  // namespace httpd
