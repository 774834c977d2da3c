#pragma once

// Reading and binding the history's values, for the history's own files.
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>

#include "history/history_types.h"

namespace quorvane {

inline std::optional<EpochMs> optionalMs(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}

inline void bindOptional(SQLite::Statement& s, int index, const std::optional<EpochMs>& v) {
  if (v) {
    s.bind(index, static_cast<std::int64_t>(*v));
  } else {
    s.bind(index);
  }
}

// Values from the file are trusted only as far as the enums reach.
inline IndexState indexStateFrom(int v) { return v >= 0 && v <= 2 ? static_cast<IndexState>(v) : IndexState::Unknown; }
inline CheckVerdict verdictFrom(int v) {
  return v >= 1 && v <= 3 ? static_cast<CheckVerdict>(v) : CheckVerdict::Failed;
}

// A text column's value; the text is asked for before its length, as SQLite wants.
inline std::string textOf(const SQLite::Column& c) {
  const char* text = c.getText();
  return std::string(text, static_cast<std::size_t>(c.getBytes()));
}

}  // namespace quorvane
