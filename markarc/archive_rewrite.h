// Replacing a file's whole content atomically: the new bytes go into a
// temporary file in the same folder, reach the disk, and are renamed over the
// old file. Until the rename the old file is untouched, so a failure at any
// step leaves it exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace markarc {

// The steps of a rewrite that can fail after the temporary file exists. They
// are function pointers so that tests can make any one of them fail and see
// that the archive survives and the temporary file goes.
struct RewriteOps {
  bool (*WriteAll)(int fd, const std::uint8_t* data, std::size_t length);
  bool (*FlushToDisk)(int fd);
  bool (*CloseFile)(int fd);
  bool (*RenameOver)(const char* fromPath, const char* toPath);
};

const RewriteOps& SystemRewriteOps();

// Part of every temporary file's name; it ends in ".tmp", never in ".a", so
// that no walk takes a left-over temporary file for an archive.
inline constexpr const char* kTempNamePrefix = ".markarc-";
inline constexpr const char* kTempNameSuffix = ".tmp";

// True when the file carries a write permission bit and opening it for
// writing is allowed. The bits are looked at on their own because a process
// with administrator rights may open a file that has none.
bool IsFileWritable(const std::string& path);

// Replaces the content of `path` by `length` bytes at `data`, keeping the
// file's permission bits and, where the process may, its owner.
bool ReplaceFileContents(const std::string& path, const std::uint8_t* data, std::size_t length,
                         const RewriteOps& ops = SystemRewriteOps());

}  // namespace markarc
