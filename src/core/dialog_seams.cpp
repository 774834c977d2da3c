#include "core/dialog_seams.h"

namespace quorvane {

DialogSeams& dialogSeams() {
  static DialogSeams seams;
  return seams;
}

}  // namespace quorvane
