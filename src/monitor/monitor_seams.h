#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "query/search_site.h"

namespace quorvane {

// The pace the site sees: no search leaves sooner than this after the one
// before it, whatever the machine or the site does.
inline constexpr std::chrono::seconds kSearchSpacing{1};
// Searches out at once: the engine starts no more until one is back, and the
// real search runs this many workers.
inline constexpr int kSearchesAtOnce = 8;

// The monitor engine's time and thread: the engine runs on one thread (the
// window's, or the command line's loop) and never waits; whatever comes later
// comes through here. The window and the command line each give a real one,
// the tests a virtual one in which a day of passes takes milliseconds.
class Scheduler {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using TimerId = std::uint64_t;

  virtual ~Scheduler() = default;
  // Paces and waits: never steps back, whatever the wall clock does.
  virtual Instant now() const = 0;
  // What checks are stamped with and times are shown in.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
  // Runs the routine on the engine's thread once `when` has come.
  virtual TimerId runAt(Instant when, std::function<void()> routine) = 0;
  virtual void cancel(TimerId timer) = 0;
  // Carries a routine from any thread to the engine's thread; safe to call at
  // any time, also after the scheduler is gone (then nothing runs).
  using Poster = std::function<void(std::function<void()>)>;
  virtual Poster poster() = 0;
};

// Searches one title off the engine's thread (the real one is the inclusion
// check's search on a worker). The outcome comes back on the engine's thread,
// or never once the program is ending.
class TitleSearch {
 public:
  virtual ~TitleSearch() = default;
  virtual void search(std::string title, std::function<void(SearchOutcome)> done) = 0;
};

}  // namespace quorvane
