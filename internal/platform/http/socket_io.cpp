/*
 * Moves bytes between a non-blocking socket and the caller's views or buffer, and reports a full
 * or empty socket as would_block instead of waiting. WriteSome shrinks out as bytes leave, so a
 * later call with the same out resumes where the last one stopped. Both functions repeat a call
 * that a signal interrupted.
 */
#include "internal/platform/http/socket_io.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>

namespace tavelin::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

error_code LastError() { return error_code(errno, boost::system::system_category()); }

bool Retry() { return errno == EINTR; }
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

error_code Failed() { return WouldBlock() ? error_code(asio::error::would_block) : LastError(); }

}  // namespace

error_code WriteSome(int fd, Outgoing& out, int file_fd) {
  for (;;) {
    if (!out.head.empty() || (!out.file && !out.body.empty())) {
      std::string_view gathered = out.file ? std::string_view() : out.body;
      iovec iov[2] = {{const_cast<char*>(out.head.data()), out.head.size()},
                      {const_cast<char*>(gathered.data()), gathered.size()}};
      msghdr message{};
      message.msg_iov = iov;
      message.msg_iovlen = 2;
      // The header waits for the file's first bytes, so both leave in as few segments as one
      // write would give.
      int flags = MSG_NOSIGNAL | (out.file && !out.body.empty() ? MSG_MORE : 0);
      ssize_t n = ::sendmsg(fd, &message, flags);
      if (n < 0) {
        if (Retry()) continue;
        return Failed();
      }
      auto sent = static_cast<std::size_t>(n);
      // With 200 header and 1000 body bytes, 500 sent empty the header and take 300 off the body,
      // leaving 700.
      std::size_t from_head = std::min(sent, out.head.size());
      out.head.remove_prefix(from_head);
      if (!out.file) out.body.remove_prefix(sent - from_head);
      continue;
    }
    if (out.body.empty()) return {};
    // sendfile moves this offset and not the descriptor's own position, so several answers can
    // share file_fd.
    off_t offset = *out.file;
    ssize_t n = ::sendfile(fd, file_fd, &offset, out.body.size());
    if (n < 0) {
      if (Retry()) continue;
      return Failed();
    }
    // The file ended before the body did; going on would loop forever.
    if (n == 0) return asio::error::eof;
    out.file = offset;
    out.body.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::pair<error_code, std::size_t> ReceiveSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    // size must not be 0, or the result would read as eof.
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n > 0) return {error_code(), static_cast<std::size_t>(n)};
    if (n == 0) return {asio::error::eof, 0};
    if (Retry()) continue;
    return {Failed(), 0};
  }
}

}  // namespace tavelin::http
