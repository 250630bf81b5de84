#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <utility>

namespace tavelin::coro {

// Waits for bytes to arrive on a connected socket without asking the kernel again. Asio's own
// read wait re-registers the socket with epoll on every call (a system call per request), so that
// it sees bytes that came while nobody waited. The registration is edge-triggered and Asio notes
// every edge on the socket, waited for or not, so a wait here ends at once when bytes came since
// the last one ended, and otherwise takes the next edge.
//
// Sound only once the socket was read dry since the last wait ended: a receive gave would_block,
// or fewer bytes than it asked for. Bytes left behind make no new edge and would not be seen.
// After a wait of Asio's own the next wait here may end at once; a receive then finds nothing.
// Nothing but closing or cancelling the socket ends the wait early.
class ArrivalWait {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  explicit ArrivalWait(Socket& socket)
      : socket_(socket),
        reactor_(boost::asio::use_service<boost::asio::detail::reactor>(
            boost::asio::query(socket.get_executor(), boost::asio::execution::context))) {}

  template <typename Token>
  auto Async(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { Start(std::move(handler)); }, token);
  }

 private:
  // What Asio's read-wait operation is, except that after completing it tells the reactor that
  // the socket is exhausted: only a new edge ends the next wait.
  template <typename Handler>
  class Op : public boost::asio::detail::reactor_op {
   public:
    BOOST_ASIO_DEFINE_HANDLER_PTR(Op);

    Op(Handler& handler, const Socket::executor_type& io_ex)
        : reactor_op(boost::system::error_code(), &Op::Perform, &Op::Complete),
          handler_(std::move(handler)),
          work_(handler_, io_ex) {}

    static status Perform(reactor_op*) { return done_and_exhausted; }

    static void Complete(void* owner, boost::asio::detail::operation* base,
                         const boost::system::error_code&, std::size_t) {
      auto* o = static_cast<Op*>(base);
      ptr p = {std::addressof(o->handler_), o, o};
      boost::asio::detail::handler_work<Handler, Socket::executor_type> work(std::move(o->work_));
      boost::asio::detail::binder1<Handler, boost::system::error_code> bound(o->handler_, o->ec_);
      p.h = std::addressof(bound.handler_);
      p.reset();
      // No owner: the loop is being destroyed with the operation still queued.
      if (owner) work.complete(bound, bound.handler_);
    }

   private:
    Handler handler_;
    boost::asio::detail::handler_work<Handler, Socket::executor_type> work_;
  };

  // The socket's own part of Asio's state: its descriptor and its entry in the reactor.
  struct Access : Socket {
    static constexpr auto kImpl = &Access::impl_;
  };

  template <typename Handler>
  void Start(Handler handler) {
    auto& impl = (socket_.*Access::kImpl).get_implementation();
    typename Op<Handler>::ptr p = {std::addressof(handler), Op<Handler>::ptr::allocate(handler),
                                   nullptr};
    p.p = new (p.v) Op<Handler>(handler, socket_.get_executor());
    reactor_.start_op(boost::asio::detail::reactor::read_op, impl.socket_, impl.reactor_data_, p.p,
                      false, true);
    p.v = p.p = nullptr;
  }

  Socket& socket_;
  boost::asio::detail::reactor& reactor_;
};

}  // namespace tavelin::coro
