#pragma once
// The environment every soffice we start for a conversion gets.
#include <string>
#include <string_view>

namespace varnok {

// A headless soffice start clears sixteen 64 MB drawing surfaces one after another. With glibc's default
// thresholds each one is a fresh mapping, and its page faults are three quarters of a conversion's time; with
// these, one heap block is reused and a start takes a quarter of the time. Ignored where glibc is not the C
// library.
inline constexpr std::string_view kLibreOfficeMallocTunables =
    "glibc.malloc.mmap_threshold=268435456:glibc.malloc.trim_threshold=268435456";

// GLIBC_TUNABLES for soffice: the inherited value with ours added, unless it already sets either threshold.
inline std::string libreoffice_glibc_tunables(const char* inherited) {
  const std::string_view have = inherited ? inherited : "";
  if (have.empty()) return std::string(kLibreOfficeMallocTunables);
  if (have.find("glibc.malloc.mmap_threshold=") != std::string_view::npos ||
      have.find("glibc.malloc.trim_threshold=") != std::string_view::npos)
    return std::string(have);
  return std::string(have) + ":" + std::string(kLibreOfficeMallocTunables);
}

}  // namespace varnok
