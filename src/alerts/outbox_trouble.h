#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// Whether the alerts can be stored in the outbox. While they cannot (a
// read-only or full disk, a lock held by another program, a history restored
// from a file without the outbox), they wait in memory and storing is tried
// again and again; nothing is given up.
struct OutboxTrouble {
  std::int64_t sinceMs = 0;  // wall clock: when storing began to fail; 0 while it works
  std::string why;           // the file's own words
  int held = 0;              // alerts waiting in memory
  std::int64_t overMs = 0;   // when the last trouble ended; 0 when none has
  bool troubled() const { return sinceMs != 0; }
  bool operator==(const OutboxTrouble&) const = default;
};

// The file's words for a person: what is wrong, then the words themselves.
std::string storeFailureText(const std::string& why);
// One line for the status bar and the 提醒设置 tab while the trouble lasts;
// empty when there is none.
std::string outboxTroubleText(const OutboxTrouble& trouble);
// The log's lines when a trouble begins and when it is over.
std::string troubleBeganLine(const OutboxTrouble& trouble);
std::string troubleOverLine(std::int64_t sinceMs, std::int64_t overMs);

}  // namespace quorvane
