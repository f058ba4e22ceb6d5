// Unpacking an update archive into the self-update's working folder, before
// anything installed is touched: the names are checked, then each entry is
// extracted, written to a new file and put on disk. Runs on the update
// worker thread (it starts and joins threads of its own to sync the files).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

// Unpacks the archive at `archive` into the existing folder `files`. The top
// folder every name shares is dropped; every name is checked before a byte
// is written (an unsafe name, or two names that would land on one file,
// refuses the archive); entries in the launcher's own folders (logs,
// userdata, assets, update) and configuration files (".toml") are skipped.
// Each entry goes to a new file of its own (never one already there, never
// through a link), and every file is on disk before this returns. `unpacked`
// gets the relative names written, in the archive's order. False with the
// English reason; nothing outside `files` is written.
bool UnpackUpdateArchive(const std::filesystem::path& archive, const std::filesystem::path& files,
                         std::vector<std::string>& unpacked, std::string& error);

}  // namespace launcher
