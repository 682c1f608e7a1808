/*
 * Lets command tests run without sound or project files. The constructor starts a thread that
 * waits on the channel and hands each command to serve(), which visits it with Answers to get a
 * line and a value, notes the line, and sends the value or the refusal through the request's own
 * reply. The test's thread sets the refusal and the take and collects the lines, so these are
 * shared under one mutex.
 */
#pragma once
// A stand-in for the audio control thread: it serves the request channel on
// a thread of its own, notes each request as one line ("record 0 1 480"),
// and answers with plain values or, when told to, refuses with a message.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/audio_state.hpp"
#include "base/text.hpp"

namespace vantrel::commands {

class ServedRequests {
 public:
  explicit ServedRequests(app::AudioRequests requests);
  ~ServedRequests();
  ServedRequests(const ServedRequests&) = delete;
  ServedRequests& operator=(const ServedRequests&) = delete;

  // The requests served so far, and forgets them.
  std::vector<std::string> take_lines();
  // Every later request is refused with `message`; none answers again.
  void refuse_with(std::optional<std::string> message);
  // What `stop` and `halt` answer.
  void finish_take(std::optional<app::RecordedTake> take);

 private:
  void serve(app::AudioCommand command);

  // Guards lines_, refusal_ and take_, which the test's thread and the serving thread both use.
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::optional<std::string> refusal_;
  std::optional<app::RecordedTake> take_;
  std::atomic<bool> done_{false};
  app::AudioRequests requests_;
  std::thread thread_;
};

namespace served_detail {

using app::AudioCommand;

// The line a request is noted as, and the value it is answered with.
struct Answers {
  // A copy made for one request, so the calls below need no lock.
  std::optional<app::RecordedTake> take;

  // Noted as input|channel|output|buffer, such as "start loopback|0|loopback|128". The answer is
  // fixed: its buffer is 128 whatever was asked.
  std::pair<std::string, app::SoundStarted> operator()(const AudioCommand::Start& r) const {
    return {"start " + r.config.input + "|" + std::to_string(r.config.channel) + "|" + r.config.output + "|" +
                std::to_string(r.config.buffer),
            {"WASAPI", 128, std::nullopt}};
  }
  std::pair<std::string, std::optional<app::RecordedTake>> operator()(const AudioCommand::Stop&) const {
    return {"stop", take};
  }
  std::pair<std::string, std::optional<app::RecordedTake>> operator()(const AudioCommand::Halt&) const {
    return {"halt", take};
  }
  std::pair<std::string, std::string> operator()(const AudioCommand::Record& r) const {
    return {"record " + std::to_string(r.from) + " " + std::to_string(r.count_in_bars) + " " +
                std::to_string(r.latency),
            "Take 1.wav"};
  }
  std::pair<std::string, std::monostate> operator()(const AudioCommand::Play& r) const {
    return {"play " + std::to_string(r.from), {}};
  }
  std::pair<std::string, std::monostate> operator()(const AudioCommand::Locate& r) const {
    return {"locate " + std::to_string(r.frame), {}};
  }
  std::pair<std::string, std::monostate> operator()(const AudioCommand::Tuner& r) const {
    return {r.on ? "tuner on" : "tuner off", {}};
  }
  std::pair<std::string, std::monostate> operator()(const AudioCommand::AsioPanel& r) const {
    return {"asio_panel " + r.input, {}};
  }
  std::pair<std::string, std::vector<model::ProjectEntry>> operator()(
      const AudioCommand::ListProjects&) const {
    return {"projects", {{"Song 2", 1700000000123}, {"Song 1", 5}}};
  }
  std::pair<std::string, app::OpenedProject> operator()(const AudioCommand::OpenProject& r) const {
    app::OpenedProject opened;
    opened.project.name = r.name;
    opened.folder = "/music/" + r.name;
    return {"open_project " + r.name, std::move(opened)};
  }
  std::pair<std::string, app::OpenedProject> operator()(const AudioCommand::NewProject& r) const {
    app::OpenedProject opened;
    opened.project = *r.project;
    opened.folder = "/music/" + r.project->name;
    return {"new_project " + r.project->name + " " + std::to_string(r.project->tracks.size()),
            std::move(opened)};
  }
  // The line keeps the name as received and only the answer is trimmed, so a test can see what the
  // command sent.
  std::pair<std::string, std::string> operator()(const AudioCommand::RenameProject& r) const {
    return {"rename_project " + r.name, std::string(base::trim_white_space(r.name))};
  }
  std::pair<std::string, app::ProjectApplied> operator()(const AudioCommand::SetProject& r) const {
    return {"set_project " + r.project->name + " " + std::to_string(r.project->tracks.size()), {}};
  }
  std::pair<std::string, app::CleanedUp> operator()(const AudioCommand::CleanUp&) const {
    app::CleanedUp cleaned;
    cleaned.files = 2;
    cleaned.bytes = 1000;
    cleaned.failed = {"Take 3.wav: it is in use"};
    return {"clean_up", std::move(cleaned)};
  }
  // Catches request types without an overload of their own. It must take const Other& like the
  // rest: a plain Other& would match the non-const request better and win over all of them.
  template <typename Other>
  std::pair<std::string, std::monostate> operator()(const Other&) const {
    return {"other", {}};
  }
};

// A refusal goes first, whatever the answer's type. For a void answer the placeholder value is
// dropped; otherwise the value is sent only if its type is exactly T. A request with a non-void
// answer therefore needs its own overload above, as the catch-all's placeholder isn't sent for it.
template <typename T, typename V>
void send_answer(app::ReplyTo<T>& reply, const std::optional<std::string>& refusal, V value) {
  if (refusal) {
    reply.send(base::fail(*refusal));
  } else if constexpr (std::is_void_v<T>) {
    reply.send({});
  } else if constexpr (std::is_same_v<V, T>) {
    reply.send(std::move(value));
  }
}

}  // namespace served_detail

inline ServedRequests::ServedRequests(app::AudioRequests requests) : requests_(std::move(requests)) {
  // Started in the body, once every member the loop uses exists.
  thread_ = std::thread([this] {
    while (!done_.load()) {
      std::optional<app::AudioCommand> command;
      // The 20 ms limit makes the loop look at done_ again when no request comes, so the
      // destructor's join is short. A wait that runs out leaves command empty.
      const auto got =
          requests_.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20), command);
      if (got == app::Received::closed) return;
      if (command) serve(std::move(*command));
    }
  });
}

inline ServedRequests::~ServedRequests() {
  done_.store(true);
  thread_.join();
}

inline void ServedRequests::serve(app::AudioCommand command) {
  std::optional<std::string> refusal;
  served_detail::Answers answers;
  {
    // Both are copied together, so a change the test makes after this affects the next request,
    // not this one.
    const std::lock_guard lock(mutex_);
    refusal = refusal_;
    answers.take = take_;
  }
  std::visit(
      [&](auto& request) {
        auto [line, value] = answers(request);
        {
          // Noted before the answer is sent, so a caller that has its reply will find the line in
          // take_lines().
          const std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        served_detail::send_answer(request.reply, refusal, std::move(value));
      },
      command.request);
}

inline std::vector<std::string> ServedRequests::take_lines() {
  const std::lock_guard lock(mutex_);
  return std::exchange(lines_, {});
}

inline void ServedRequests::refuse_with(std::optional<std::string> message) {
  const std::lock_guard lock(mutex_);
  refusal_ = std::move(message);
}

inline void ServedRequests::finish_take(std::optional<app::RecordedTake> take) {
  const std::lock_guard lock(mutex_);
  // Kept until replaced, so later stops and halts all answer with this same take.
  take_ = std::move(take);
}

}  // namespace vantrel::commands
