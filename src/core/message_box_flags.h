#pragma once

namespace quorvane {

// Message box flags as the routines use them: the icon bits and their values.
inline constexpr int kMbIconMask = 0x70;
inline constexpr int kMbError = 0x10;
inline constexpr int kMbExclamation = 0x30;  // 48
inline constexpr int kMbInformation = 0x40;  // 64
inline constexpr int kMbQuestion = 0x20;     // 32
// The buttons: OK alone unless Yes and No are asked for.
inline constexpr int kMbYesNo = 0x04;
// The button a message box returns: OK, Yes, No (closing a Yes/No box is No).
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

}  // namespace quorvane
