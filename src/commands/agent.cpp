#include "commands/agent.hpp"

namespace varnok::os {

Result<Answer> clipboard_get(const NoArgs&) { return not_available("clipboard_get"); }
Result<Answer> clipboard_set(const ClipboardSetArgs&) { return not_available("clipboard_set"); }
Result<Answer> dir_list(const DirListArgs&) { return not_available("dir_list"); }
Result<Answer> file_read(const FileReadArgs&) { return not_available("file_read"); }
Result<Answer> file_write(const FileWriteArgs&) { return not_available("file_write"); }
Result<Answer> send_notification(const SendNotificationArgs&) { return not_available("send_notification"); }
Result<Answer> shell_run(const ShellRunArgs&) { return not_available("shell_run"); }

}  // namespace varnok::os
