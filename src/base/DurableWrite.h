// Durable file writes: a reader sees either the old file or the complete new
// one, and once the call returns the data and the folder entry are on disk.
//
// The temporary file is created next to the target with a unique name and
// mode 0600 from the start (O_CREAT|O_EXCL, never following a link), written,
// flushed, renamed over the target, and then the folder is flushed. Missing
// parent folders are created with mode 0700; existing ones keep their mode.
//
// Errors: creating folders, the temporary file, writing and renaming throw
// std::system_error with the system's own error number; a failed flush throws
// EIO. A folder that cannot be opened is not flushed, and EINVAL from the
// folder flush (file systems that cannot flush a folder) is ignored. A failure
// before the rename leaves the old target untouched and no temporary file.
#pragma once

#include <filesystem>
#include <functional>

#include "base/Bytes.h"

namespace kv {

struct DurableWriteOptions {
  // Runs after the temporary file is written and flushed, just before the
  // rename; an exception thrown here aborts the write (tests inject failures).
  std::function<void(const std::filesystem::path& temporary)> beforeRename;
  // Flushes the folder; returns 0 or -1 with errno set. Default: fsync.
  std::function<int(int folderFd)> syncFolder;
};

void durableWrite(ByteView data, const std::filesystem::path& target,
                  const DurableWriteOptions& options = {});

// The same, but never replaces: the complete file appears under the target's
// name only if no file has that name yet (one atomic step, so of several
// writers exactly one wins). Returns false, leaving the existing target and no
// temporary file, when the name is taken.
bool durableWriteNew(ByteView data, const std::filesystem::path& target,
                     const DurableWriteOptions& options = {});

// Creates folder and every missing folder above it with mode 0700; folders
// that exist keep their mode. Throws FolderCreationError (a std::system_error
// naming the folder that could not be made).
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace kv
