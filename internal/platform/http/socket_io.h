#pragma once

#include <sys/types.h>

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Writing answers to and receiving requests from a non-blocking socket, without waiting: the
// connection waits for readiness itself and calls these again.
namespace tavelin::http {

// An answer on its way out: what of the header and the body is still to be sent, the body from
// the mirror at file when that is set.
struct Outgoing {
  std::string_view head{};
  std::string_view body{};
  std::optional<off_t> file{};
  // The header's rest, once the loop's buffer that held it must be let go.
  std::string own_head{};
};

// Writes what the socket fd takes now of out, in one gather write of header and body, or the
// header then sendfile from file_fd when out.file is set; out keeps what is left. would_block
// when the socket takes no more.
boost::system::error_code WriteSome(int fd, Outgoing& out, int file_fd);

// Receives what fd holds now into buffer: the bytes received, eof once the peer closed,
// would_block when nothing is there.
std::pair<boost::system::error_code, std::size_t> ReceiveSome(int fd, char* buffer,
                                                              std::size_t size);

}  // namespace tavelin::http
