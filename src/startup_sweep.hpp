#pragma once
// What killed runs left behind in the folders this program keeps: temporaries of interrupted writes,
// half-built artifact folders and LibreOffice profiles. A live write's files are never touched (each is
// held under a lock while it is written).
#include <filesystem>
#include <vector>

namespace varnok {

// Removes the stale temporaries in each folder and its sub-folders (links not followed, a few levels down).
// Answers the number removed.
std::size_t sweep_stale_writes(const std::vector<std::filesystem::path>& folders);

// The application-data folder, the artifact store and the rest, on a thread of its own so the window does
// not wait for a large store.
void start_startup_sweep(const std::filesystem::path& app_data);

}  // namespace varnok
