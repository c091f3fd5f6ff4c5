// What the process settles before it does anything else, so that the way it
// was started (by cron, systemd or a shell pipeline) cannot end it early.
#pragma once

namespace kelvane {

// Called first thing in each program's main. Afterwards a write into a
// closed pipe or past the file size limit fails with an error the caller
// sees, instead of ending the process.
void set_up_process();

}  // namespace kelvane
