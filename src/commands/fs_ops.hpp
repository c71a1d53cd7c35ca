#pragma once
// File-system operations and byte reads and writes.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"

namespace varnok::fs {

struct FileReadBase64Args {
  std::string path;
  std::optional<std::uint64_t> max_bytes;
  static constexpr auto params() { return std::tuple{field("path", &FileReadBase64Args::path), field("maxBytes", &FileReadBase64Args::max_bytes)}; }
};

struct FileReadBytesArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &FileReadBytesArgs::path)}; }
};

struct FileWriteBytesArgs {
  std::string path;
  Bytes bytes;
  static constexpr auto params() { return std::tuple{field("path", &FileWriteBytesArgs::path), field("bytes", &FileWriteBytesArgs::bytes)}; }
};

struct FsCopyArgs {
  std::string from;
  std::string to;
  static constexpr auto params() { return std::tuple{field("from", &FsCopyArgs::from), field("to", &FsCopyArgs::to)}; }
};

struct FsDeleteArgs {
  std::string path;
  std::optional<bool> recursive;
  static constexpr auto params() { return std::tuple{field("path", &FsDeleteArgs::path), field("recursive", &FsDeleteArgs::recursive)}; }
};

struct FsExistsArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &FsExistsArgs::path)}; }
};

struct FsMetadataArgs {
  std::string path;
  static constexpr auto params() { return std::tuple{field("path", &FsMetadataArgs::path)}; }
};

struct FsMkdirArgs {
  std::string path;
  std::optional<bool> recursive;
  static constexpr auto params() { return std::tuple{field("path", &FsMkdirArgs::path), field("recursive", &FsMkdirArgs::recursive)}; }
};

struct FsMoveArgs {
  std::string from;
  std::string to;
  static constexpr auto params() { return std::tuple{field("from", &FsMoveArgs::from), field("to", &FsMoveArgs::to)}; }
};

struct FsResolvePathsArgs {
  std::vector<std::string> paths;
  std::optional<std::string> working_dir;
  static constexpr auto params() {
    return std::tuple{field("paths", &FsResolvePathsArgs::paths), field("workingDir", &FsResolvePathsArgs::working_dir)};
  }
};

struct FsSearchArgs {
  std::string path;
  std::string query;
  std::optional<std::string> glob;
  // true: the answer is {"hits": [{"path", "resolved" (when it differs), "line", "text"}], "text": the lines}
  std::optional<bool> detail;
  static constexpr auto params() {
    return std::tuple{field("path", &FsSearchArgs::path), field("query", &FsSearchArgs::query),
                      field("glob", &FsSearchArgs::glob), field("detail", &FsSearchArgs::detail)};
  }
};

struct FsTreeArgs {
  std::string path;
  std::optional<std::int32_t> depth;
  static constexpr auto params() { return std::tuple{field("path", &FsTreeArgs::path), field("depth", &FsTreeArgs::depth)}; }
};

Result<Answer> file_read_base64(const FileReadBase64Args&);
Result<Answer> file_read_bytes(const FileReadBytesArgs&);
Result<Answer> file_write_bytes(const FileWriteBytesArgs&);
Result<Answer> fs_copy(const FsCopyArgs&);
Result<Answer> fs_delete(const FsDeleteArgs&);
Result<Answer> fs_exists(const FsExistsArgs&);
Result<Answer> fs_metadata(const FsMetadataArgs&);
Result<Answer> fs_mkdir(const FsMkdirArgs&);
Result<Answer> fs_move(const FsMoveArgs&);
// Each path as the file commands would reach it: "~" expanded, a relative path taken from the working
// folder (the process's own when none is given), "." and ".." resolved and every existing link followed.
// The answer has one entry per path: the resolved path as a string, or {"error": line} for a path that
// cannot be resolved (a NUL, longer than PATH_MAX, past the 1,024th, relative to an unusable working folder).
Result<Answer> fs_resolve_paths(const FsResolvePathsArgs&);
Result<Answer> fs_search(const FsSearchArgs&);
Result<Answer> fs_tree(const FsTreeArgs&);

}  // namespace varnok::fs
