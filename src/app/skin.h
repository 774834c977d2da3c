#pragma once

namespace quorvane {

// Applies the style sheet carried under the given number to the whole
// application. A number without a sheet leaves the program unskinned.
void Skin_Attach(int number);

}  // namespace quorvane
