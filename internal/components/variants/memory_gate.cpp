/*
 * Admits work by the bytes it declares, in order of arrival: enter grants a ticket at once, queues
 * the caller or refuses it, and a ticket's end hands its bytes to the head of the line.
 */
#include "internal/components/variants/memory_gate.h"

#include <utility>
#include <vector>

namespace tavelin::variants {

MemoryGate::Ticket::Ticket(std::shared_ptr<MemoryGate> gate, std::size_t bytes)
    : gate_(std::move(gate)), bytes_(bytes) {
  reservation_.Hold(bytes);
}

MemoryGate::Ticket::~Ticket() { gate_->release(bytes_); }

void MemoryGate::enter(std::size_t bytes, coro::Completion<Result<TicketPtr>> done) {
  {
    std::lock_guard lock(mutex_);
    // Whoever finds a line joins it even if its bytes would fit, so small requests cannot overtake
    // a large one.
    if (!line_.empty() || !fits(bytes)) {
      if (line_.size() >= waiting_) {
        done.Complete(Result<TicketPtr>(workers::ErrBusy));
        return;
      }
      line_.push_back({bytes, std::move(done)});
      return;
    }
    in_use_ += bytes;
  }
  done.Complete(std::make_shared<const Ticket>(shared_from_this(), bytes));
}

// The tickets are made outside the lock: a ticket's end takes it.
void MemoryGate::release(std::size_t bytes) {
  std::vector<Waiting> admitted;
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
    while (!line_.empty() && fits(line_.front().bytes)) {
      // Booked under the lock, before the ticket exists, so that no newcomer takes these bytes in
      // between.
      in_use_ += line_.front().bytes;
      admitted.push_back(std::move(line_.front()));
      line_.pop_front();
    }
  }
  if (admitted.empty()) return;
  // Only a ticket's end releases, and the ticket owns the gate.
  std::shared_ptr<MemoryGate> self = shared_from_this();
  for (Waiting& next : admitted) {
    next.done.Complete(std::make_shared<const Ticket>(self, next.bytes));
  }
}

}  // namespace tavelin::variants
