#pragma once

namespace quorvane {

class QtWindowServices;

// Makes the services load the real updater window when an update is due.
void installUpdaterWindow(QtWindowServices& services);

}  // namespace quorvane
