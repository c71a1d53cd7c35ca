#include "commands/fs_ops.hpp"

namespace varnok::fs {

Result<Answer> file_read_base64(const FileReadBase64Args&) { return not_available("file_read_base64"); }
Result<Answer> file_read_bytes(const FileReadBytesArgs&) { return not_available("file_read_bytes"); }
Result<Answer> file_write_bytes(const FileWriteBytesArgs&) { return not_available("file_write_bytes"); }
Result<Answer> fs_copy(const FsCopyArgs&) { return not_available("fs_copy"); }
Result<Answer> fs_delete(const FsDeleteArgs&) { return not_available("fs_delete"); }
Result<Answer> fs_exists(const FsExistsArgs&) { return not_available("fs_exists"); }
Result<Answer> fs_metadata(const FsMetadataArgs&) { return not_available("fs_metadata"); }
Result<Answer> fs_mkdir(const FsMkdirArgs&) { return not_available("fs_mkdir"); }
Result<Answer> fs_move(const FsMoveArgs&) { return not_available("fs_move"); }
Result<Answer> fs_search(const FsSearchArgs&) { return not_available("fs_search"); }
Result<Answer> fs_tree(const FsTreeArgs&) { return not_available("fs_tree"); }

}  // namespace varnok::fs
