// Round trip of browser_read with a selector against a bare Runtime.evaluate on the same connection.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/ip/tcp.hpp>

#include "commands/browser.hpp"
#include "commands/browser/scripts.hpp"
#include "commands/browser/session.hpp"

namespace {
namespace browser = varnok::browser;

// The benchmarks share one headless Chromium, started by the first call to shared() and closed,
// with its temporary directory removed, when that static object is destroyed at exit. The
// constructor opens a data: page whose paragraph #x both loops read, one through browser_read, the
// other by sending the lookup straight to cdp_send. A failed open leaves ready false, and each
// benchmark then skips itself.
struct Browser {
  std::filesystem::path dir;
  bool ready = false;
  Browser() {
    char tmpl[] = "/tmp/varnok-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    const auto wrapper = dir / "chromium-wrapper";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before anything runs it.
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
                              "--no-first-run --disable-background-networking --disable-component-update --disable-sync "
                              "\"$@\" 2>/dev/null\n";
    chmod(wrapper.c_str(), 0755);
    boost::asio::io_context ioc;
    // Port 0 lets the kernel pick a free port, and closing the acceptor frees it for Chromium.
    boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    browser::BrowserOpenArgs open{"data:text/html,<p id=x>hello</p>",
                                  browser::BrowserProfileArg{"custom_chromium", wrapper.string(), std::nullopt, port, std::nullopt}};
    ready = browser::browser_open(open).has_value();
  }
  ~Browser() {
    browser::browser_close({});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Browser& shared() {
  static Browser b;
  return b;
}

void BM_BrowserReadSelector(benchmark::State& state) {
  if (!shared().ready) return state.SkipWithError("no browser");
  for (auto _ : state) benchmark::DoNotOptimize(browser::browser_read({"#x", std::nullopt}));
}
BENCHMARK(BM_BrowserReadSelector)->Unit(benchmark::kMicrosecond);

void BM_RawRuntimeEvaluate(benchmark::State& state) {
  if (!shared().ready) return state.SkipWithError("no browser");
  auto& session = browser::browser_session();
  // Held for the whole loop; with the page session also resolved beforehand, the timing covers
  // building the parameters and cdp_send.
  std::lock_guard lock(session.mutex);
  auto& conn = *session.connection;
  const auto page = browser::ensure_page_session(conn).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(browser::cdp_send(
        conn, "Runtime.evaluate",
        varnok::Json{{"expression", "document.querySelector('#x').innerText"}, {"returnByValue", true}}, page));
}
BENCHMARK(BM_RawRuntimeEvaluate)->Unit(benchmark::kMicrosecond);

}  // namespace
