// What the process settles before it does anything else, so that the way it
// was started (by cron, systemd or a shell pipeline) cannot end it early or
// send its output to the wrong file.
#pragma once

namespace kelvane {

// Called first thing in each program's main. Afterwards a write into a
// closed pipe or past the file size limit fails with an error the caller
// sees, instead of ending the process, and the standard input, output and
// error are open, so no file the program opens later takes their place.
void set_up_process();

}  // namespace kelvane
