#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "internal/platform/asio/completion.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/workers/pool.h"

namespace tavelin::variants {

// Lets conversions in only while the memory they will hold fits a limit, the others waiting in
// turn, so that eight large photos at once take their turns instead of all their pixels at once.
// What is let in counts against the process's buffer budget too.
class MemoryGate : public std::enable_shared_from_this<MemoryGate> {
 public:
  // Given back when the last copy ends.
  class Ticket {
   public:
    Ticket(std::shared_ptr<MemoryGate> gate, std::size_t bytes);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    std::shared_ptr<MemoryGate> gate_;
    std::size_t bytes_;
    memory::Reservation reservation_;
  };
  using TicketPtr = std::shared_ptr<const Ticket>;

  MemoryGate(std::size_t limit, std::size_t waiting) : limit_(limit), waiting_(waiting) {}

  // A ticket for bytes once they fit, resumed on the caller's executor; workers::ErrBusy at once
  // when the line is full. One caller always gets in, whatever it asks for.
  // Only for a gate owned by a shared_ptr.
  boost::asio::awaitable<Result<TicketPtr>> Enter(std::size_t bytes) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                       void(Result<TicketPtr>)>(
        [self = shared_from_this(), bytes](auto handler) {
          self->enter(bytes, coro::Completion<Result<TicketPtr>>(std::move(handler)));
        },
        boost::asio::use_awaitable);
  }

 private:
  struct Waiting {
    std::size_t bytes;
    coro::Completion<Result<TicketPtr>> done;
  };

  void enter(std::size_t bytes, coro::Completion<Result<TicketPtr>> done);
  void release(std::size_t bytes);
  bool fits(std::size_t bytes) const { return in_use_ == 0 || in_use_ + bytes <= limit_; }

  const std::size_t limit_;
  const std::size_t waiting_;
  std::mutex mutex_;
  std::size_t in_use_ = 0;
  std::deque<Waiting> line_;
};

}  // namespace tavelin::variants
