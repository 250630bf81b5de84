/*
 * Runs jobs on a fixed set of threads fed from one bounded queue. Submit, the workers and the
 * destructor share the queue, the running count and the stop flag under one mutex; jobs run, and
 * are refused, outside it.
 */
#include "internal/platform/workers/pool.h"

#include <algorithm>

namespace tavelin::workers {

unsigned DefaultThreads() { return std::max(1u, std::thread::hardware_concurrency() / 2); }

Pool::Pool(Options options)
    : threads_count_(std::max(1u, options.threads)), queue_bound_(options.queue) {
  threads_.reserve(threads_count_);
  for (unsigned i = 0; i < threads_count_; ++i) threads_.emplace_back([this] { work(); });
}

Pool::~Pool() {
  std::deque<std::unique_ptr<Job>> waiting;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting.swap(queue_);
  }
  wake_.notify_all();
  for (auto& job : waiting) job->Refuse(ErrStopped);
  for (auto& thread : threads_) thread.join();
}

void Pool::Submit(std::unique_ptr<Job> job) {
  Error refusal;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      refusal = ErrStopped;
    } else if (queue_.size() + running_ >= threads_count_ + queue_bound_) {
      // Running and queued jobs count together: with 2 threads and a bound of 32, a job that finds
      // 34 is refused.
      refusal = ErrBusy;
    } else {
      queue_.push_back(std::move(job));
    }
  }
  if (refusal) {
    job->Refuse(refusal);
    return;
  }
  wake_.notify_one();
}

void Pool::work() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    job->Run();
    // Destroyed before the lock is taken again, so a job's destructor cannot hold up the pool.
    job.reset();
    std::lock_guard lock(mutex_);
    --running_;
  }
}

}  // namespace tavelin::workers
