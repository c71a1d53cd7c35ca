#include "commands/process.hpp"

namespace varnok::os {

Result<Answer> process_kill(const ProcessKillArgs&) { return not_available("process_kill"); }
Result<Answer> process_start(const ProcessStartArgs&) { return not_available("process_start"); }
Result<Answer> process_status(const ProcessStatusArgs&) { return not_available("process_status"); }

}  // namespace varnok::os
