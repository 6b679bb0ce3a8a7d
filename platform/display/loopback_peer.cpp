/*
 * Finds the user that owns the far end of a loopback connection by looking up the peer's socket
 * rather than our own. It reads both addresses of the connection, swaps them to describe the
 * socket as the peer sees it, and sends that to the kernel as a netlink query. If the query cannot
 * be made or is answered with an error, the same swapped pair is searched for in the /proc table.
 * A socket that neither route finds is a failure, so no default uid is returned.
 */
#include "platform/display/loopback_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "foundation/unique_fd.h"

namespace halvo::display {
namespace {

constexpr std::size_t kReplyBytes = 8192;

std::string errno_text() { return std::strerror(errno); }

// The same answer from /proc/net/tcp, for kernels built without TCP socket diagnostics: the
// line whose local address is the peer's and whose remote address is ours.
Result<uid_t> uid_from_proc(const sockaddr_in& local, const sockaddr_in& peer) {
  std::ifstream table("/proc/net/tcp");
  if (!table) return fail("Neither socket diagnostics nor /proc/net/tcp can name the loopback peer.");
  // The kernel prints the address as the hex of its 32-bit value in host order, the port in hex.
  auto endpoint = [](const sockaddr_in& address) {
    return fmt::format("{:08X}:{:04X}", address.sin_addr.s_addr, ntohs(address.sin_port));
  };
  std::string wanted_local = endpoint(peer);
  std::string wanted_remote = endpoint(local);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues, timer, retransmits;
    uid_t uid = 0;
    // The uid is the eighth column; the queue pair and the timer pair each hold a colon but no
    // space, so each reads as one token. A line that does not parse is skipped.
    if (!(fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (local_address == wanted_local && remote_address == wanted_remote) return uid;
  }
  return fail("The loopback peer's socket was not found; it may have closed.");
}

}  // namespace

Result<uid_t> loopback_peer_uid(int connection) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
    return fail("The loopback peer's address could not be read: " + errno_text());
  // An IPv6 address would be cut to fit sockaddr_in, but its family field survives, so this check
  // still catches it.
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return fail("The loopback peer is not IPv4.");

  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return uid_from_proc(local, peer);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer's own socket: its source is the peer's address, its destination ours.
  message.request.id.idiag_sport = peer.sin_port;
  // Both ports are already in network order, as the request expects, so they are copied without
  // conversion.
  message.request.id.idiag_dport = local.sin_port;
  std::memcpy(message.request.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
  std::memcpy(message.request.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
  // No cookie is known for the peer's socket, so this value makes the kernel match on addresses
  // and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return uid_from_proc(local, peer);

  alignas(nlmsghdr) char reply[kReplyBytes];
  ssize_t received;
  do received = ::recv(diag.get(), reply, sizeof reply, 0);
  while (received < 0 && errno == EINTR);
  if (received < 0) return uid_from_proc(local, peer);
  int left = static_cast<int>(received);
  for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    // An error here is most often a kernel without TCP diagnostics.
    if (header->nlmsg_type == NLMSG_ERROR) return uid_from_proc(local, peer);
    // The length test guarantees that a whole inet_diag_msg is present before its uid is read.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    return static_cast<uid_t>(found->idiag_uid);
  }
  return fail("The loopback peer's socket was not found; it may have closed.");
}

}  // namespace halvo::display
