#pragma once
// The blocking pool: where commands do everything that waits (for the audio
// control thread, files, the site, devices), so the event-loop thread never
// does. Each job runs once on a pool thread of its own while it runs; the
// caller learns its end through `done`, called on that thread with the job's
// result, or with the pool's own text when the job threw ("task {} panicked",
// "task {} panicked with message {}") or never ran ("task {} was cancelled").
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace vantrel::commands {

// Enough threads for a 300 s browser sign-in, an export, a latency
// measurement and a command waiting on the audio control thread at once,
// with room to spare.
inline constexpr std::size_t blocking_pool_threads = 32;

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads = blocking_pool_threads);
  // Cancels the jobs that haven't started and waits for the running ones.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` (which owns what it works on) on the pool; `done` gets its
  // result or the pool's text. Any thread.
  template <typename T>
  void run_blocking(std::function<base::Result<T>()> job, std::function<void(base::Result<T>)> done);

  // Jobs that haven't started won't; their `done` gets the cancelled text.
  void stop();

  // The pool's texts for job `id`.
  static std::string cancelled_text(std::uint64_t id);
  static std::string panicked_text(std::uint64_t id);
  static std::string panicked_text(std::uint64_t id, std::string_view message);

 private:
  // One job with its ending: `run` answers through `end`; a job dropped
  // unrun ends with `cancelled`.
  struct Job {
    std::uint64_t id = 0;
    std::function<void()> run;              // runs the job and calls its done
    std::function<void(std::string)> fail;  // hands a pool's text to its done
    bool ran = false;
    ~Job();
  };
  void post(std::shared_ptr<Job> job);
  struct Impl;

  std::atomic<std::uint64_t> next_id_{1};
  std::unique_ptr<Impl> impl_;
};

template <typename T>
void BlockingPool::run_blocking(std::function<base::Result<T>()> job,
                                std::function<void(base::Result<T>)> done) {
  auto entry = std::make_shared<Job>();
  entry->id = next_id_.fetch_add(1);
  auto shared_done = std::make_shared<std::function<void(base::Result<T>)>>(std::move(done));
  entry->fail = [shared_done](std::string text) { (*shared_done)(base::fail(std::move(text))); };
  entry->run = [id = entry->id, job = std::move(job), shared_done] {
    base::Result<T> result = base::fail(std::string());
    try {
      result = job();
    } catch (const std::exception& e) {
      result = base::fail(panicked_text(id, e.what()));
    } catch (...) {
      result = base::fail(panicked_text(id));
    }
    (*shared_done)(std::move(result));
  };
  post(std::move(entry));
}

}  // namespace vantrel::commands
