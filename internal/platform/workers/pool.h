#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/platform/asio/completion.h"
#include "internal/platform/errors/errors.h"

// Work too slow for the threads that serve connections (a picture's conversion) runs here, on a
// fixed number of threads of its own, with a bounded queue in front: what does not fit is refused
// at once rather than waited for, so a burst costs a short answer and no memory.
namespace tavelin::workers {

// The queue was full: the caller answers "busy, try again".
inline const Error ErrBusy = errors::New("workers busy");
// The pool was being destroyed before the work could start.
inline const Error ErrStopped = errors::New("workers stopped");

// Half the cores, at least one.
unsigned DefaultThreads();

struct Options {
  unsigned threads = DefaultThreads();
  // Jobs that may wait for a busy thread; the one beyond is refused.
  std::size_t queue = 32;
};

// One piece of work: run on a worker, or refused without running.
class Job {
 public:
  virtual ~Job() = default;
  virtual void Run() = 0;
  virtual void Refuse(const Error& reason) = 0;
};

class Pool {
 public:
  explicit Pool(Options options = {});
  // Refuses the jobs still waiting with ErrStopped and waits for those running.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues job, or refuses it at once (ErrBusy, ErrStopped) on the caller's thread.
  void Submit(std::unique_ptr<Job> job);

  // Runs work() -> Result<T> on a worker; the result, or the refusal, resumes the caller on its
  // own executor, never inline. An exception from work becomes an error. work is taken from a
  // variable of the caller's (g++ 12 destroys a temporary of a co_await expression twice).
  template <typename T, typename Work>
  boost::asio::awaitable<Result<T>> Run(Work&& work) {
    using Made = WorkJob<T, std::decay_t<Work>>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result<T>)>(
        [this, job = std::make_unique<Made>(std::forward<Work>(work))](auto handler) mutable {
          job->ReplyTo(coro::Completion<Result<T>>(std::move(handler)));
          Submit(std::move(job));
        },
        boost::asio::use_awaitable);
  }

 private:
  template <typename T, typename Work>
  class WorkJob final : public Job {
   public:
    explicit WorkJob(Work work) : work_(std::move(work)) {}
    void ReplyTo(coro::Completion<Result<T>> done) { done_ = std::move(done); }
    void Run() override { done_.Complete(call()); }
    void Refuse(const Error& reason) override { done_.Complete(Result<T>(reason)); }

   private:
    Result<T> call() {
      try {
        return work_();
      } catch (const std::exception& e) {
        return errors::Wrap("worker job failed", errors::New(e.what()));
      } catch (...) {
        return errors::New("worker job failed");
      }
    }
    Work work_;
    coro::Completion<Result<T>> done_;
  };

  void work();

  const unsigned threads_count_;
  const std::size_t queue_bound_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavelin::workers
