#include "platform/process_setup.h"

namespace kelvane {

// Windows has no signals to change: a write into a pipe whose reader is gone
// fails with ERROR_NO_DATA and there is no file size limit of the RLIMIT_FSIZE
// kind, so nothing ends the process in the middle of a job.
void set_up_process() {}

}  // namespace kelvane
