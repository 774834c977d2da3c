#pragma once

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvane {

// Runs f on the thread of `context` and waits for it, like a blocking queued
// call, but the wait is on a standard mutex and condition variable rather than
// Qt's futex-based semaphore: a thread checker sees the hand-over, and Qt never
// touches the caller's stack. If Qt drops the call unrun (the context object is
// deleted first), the caller is released all the same and gets R().
template <class F>
auto CallOnThreadAndWait(QObject* context, F&& f) -> decltype(f()) {
  using R = decltype(f());
  struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    void finish() {
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_all();
    }
  };
  // Owned by the posted call: finishes once, when the call is destroyed, run or not.
  struct FinishOnDestroy {
    std::shared_ptr<Completion> completion;
    explicit FinishOnDestroy(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
    FinishOnDestroy(FinishOnDestroy&&) noexcept = default;
    FinishOnDestroy(const FinishOnDestroy&) = delete;
    ~FinishOnDestroy() {
      if (completion) completion->finish();
    }
  };

  // Posts `body` and waits until it has run or been dropped.
  const auto runAndWait = [context](auto body) {
    auto completion = std::make_shared<Completion>();
    QMetaObject::invokeMethod(
        context,
        [body, guard = FinishOnDestroy(completion)]() mutable {
          body();
          // Release the caller now rather than when Qt gets round to deleting the call.
          if (auto c = std::exchange(guard.completion, nullptr)) c->finish();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(completion->mutex);
    completion->done.wait(lock, [&] { return completion->finished; });
  };
  if constexpr (std::is_void_v<R>) {
    runAndWait([&f] { f(); });
  } else {
    std::optional<R> result;
    runAndWait([&f, &result] { result.emplace(f()); });
    return result ? std::move(*result) : R();
  }
}

}  // namespace quorvane
