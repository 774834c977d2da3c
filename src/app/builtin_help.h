#pragma once

#include <string>

namespace quorvane {

// The usage page carried in the program, in Chinese: what the results mean,
// the title-file format, the interval rule, the tray, where the data are kept
// (with this installation's paths). The "使用帮助" tab shows it until the
// maker's news page replaces it, and keeps it when that page cannot be shown.
std::string builtInHelpPage();

}  // namespace quorvane
