#pragma once

namespace quorvane {

// Fills the HTML viewers (the news page of tab 1, the two hidden product pages) on a worker.
void loadViewerPages();

}  // namespace quorvane
