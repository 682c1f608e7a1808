/*
 * Runs jobs on a Boost.Asio thread pool; `post` queues a shared Job, whose destructor reports the
 * cancellation if it was never run.
 */
#include "commands/blocking_pool.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/text.hpp"

namespace vantrel::commands {

struct BlockingPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  boost::asio::thread_pool pool;
};

BlockingPool::Job::~Job() {
  if (!ran && fail) fail(cancelled_text(id));
}

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() {
  // Without this, `join` would wait for the whole queue to run.
  stop();
  impl_->pool.join();
}

void BlockingPool::stop() { impl_->pool.stop(); }

void BlockingPool::post(std::shared_ptr<Job> job) {
  boost::asio::post(impl_->pool, [job = std::move(job)] {
    // Marked before running, so the destructor doesn't add a cancellation to the job's own result.
    job->ran = true;
    job->run();
  });
}

std::string BlockingPool::cancelled_text(std::uint64_t id) {
  return "task " + std::to_string(id) + " was cancelled";
}

std::string BlockingPool::panicked_text(std::uint64_t id) {
  return "task " + std::to_string(id) + " panicked";
}

std::string BlockingPool::panicked_text(std::uint64_t id, std::string_view message) {
  return "task " + std::to_string(id) + " panicked with message " + base::quote_text(message);
}

}  // namespace vantrel::commands
