#pragma once

#include <chrono>
#include <string>

#include "monitor/row_states.h"

namespace quorvane {

// " 共T个宝贝->已收录: I 个->未收录: N 个  正在监测->距下次查询还有: M Min", with the
// failed checks counted apart ("->失败: F 个") when there are any. The counts
// are the rows as the list shows them: rows not checked yet are in T alone.
std::string Monitor_StatusLine(const RowCounts& counts, int minutes);

// Local date and time as 2013-11-9 8:05:09.
std::string Text_DateTime(std::chrono::system_clock::time_point t);

}  // namespace quorvane
