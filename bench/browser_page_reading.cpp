// What a page reading costs the model and what it finds: for each page, the summary (browser_read) and a body
// read (browser_read {"selector":"body"}), going on at the offset a capped read names while facts are still
// missing. Tokens are estimated as characters / 4. A fact is a text the model needs to see to do the page's
// task (a field by its label, the button of one product, a frame's text, a link far down a list).
// Pages are served by two `python3 -m http.server` on 127.0.0.1 and localhost (another site, for frames); the
// documentation pages are Debian's own, copied in where their packages are installed.
// Per page: tokens_summary and facts_in_summary (the summary alone), tokens_to_facts and facts_found (summary
// and body reads until every fact was seen), tokens_whole_body (summary and the whole body, read to its end:
// what one uncapped body read costs). The last row, "mean", gives the means per page and the facts in
// percent.
// open_ms and open_ms_max: the median and the longest of kOpens calls of browser_open on the page, from the
// call to its answer. Every answer is sent with Cache-Control: no-store, so each open fetches the page and
// its parts again. Four pages are only opened, not read: pictures and a script served late, a fetch started
// after the load event, a page that polls without end, and a picture that holds the load event back for
// seconds (a path /slow/MS/FILE is answered after MS milliseconds). opens_with_late_text: of the late fetch's
// opens, those after which the body already held the fetched text. The mean row gives the median and the
// longest of all opens.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/json_read.hpp"
#include "dispatch.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned short free_port() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool listening(unsigned short port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// python3's static file server, answering /slow/MS/FILE after MS milliseconds and letting nothing be cached.
const char* kServer = R"(import functools, http.server, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()
    def do_GET(self):
        parts = self.path.split("/", 3)
        if len(parts) == 4 and parts[1] == "slow" and parts[2].isdigit():
            time.sleep(int(parts[2]) / 1000)
            self.path = "/" + parts[3]
        super().do_GET()
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), functools.partial(Handler, directory=sys.argv[2])).serve_forever()
)";

pid_t serve(const fs::path& script, const fs::path& dir, unsigned short port) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string p = std::to_string(port), d = dir.string(), py = script.string();
    freopen("/dev/null", "w", stderr);
    freopen("/dev/null", "w", stdout);
    execlp("python3", "python3", py.c_str(), p.c_str(), d.c_str(), nullptr);
    _exit(127);
  }
  for (int i = 0; i < 300 && !listening(port); ++i) std::this_thread::sleep_for(50ms);
  return pid;
}

struct Reply {
  bool ok = false;
  std::string text;
};

Reply call(const std::string& name, const std::string& json) {
  static varnok::Runtime runtime;
  auto parsed = varnok::parse_call_json(json);
  if (!parsed) return {};
  std::promise<varnok::Outcome> promise;
  auto future = promise.get_future();
  varnok::CommandCall c{name,
                        varnok::Payload{std::move(*parsed), false},
                        [&promise](varnok::Outcome o) { promise.set_value(std::move(o)); },
                        {"main"}};
  if (!varnok::dispatch(runtime, std::move(c))) return {};
  const auto outcome = future.get();
  const auto value = varnok::Json::parse(outcome.json, nullptr, false);
  return {outcome.ok, value.is_string() ? value.get<std::string>() : outcome.json};
}

std::string quoted(const std::string& s) { return varnok::encode(varnok::Json(s)); }

struct PageCase {
  std::string name;
  std::string file;
  std::vector<std::string> facts;
  bool read = true;
};

std::string shop_page() {
  const char* names[] = {"Oslo Chair",    "Bergen Table",    "Aalto Stool",      "Fjord Sofa",
                         "Nordic Shelf",  "Tromso Bench",    "Linnea Rug",       "Stockholm Mirror",
                         "Uppsala Clock", "Malmo Vase",      "Kiruna Throw",     "Lund Cushion",
                         "Visby Basket",  "Gavle Coat Rack", "Orebro Planter",   "Boras Side Table",
                         "Kalmar Candle", "Umea Bookend",    "Marlow Desk Lamp", "Sundsvall Tray",
                         "Vaxjo Stool",   "Lulea Pendant",   "Falun Frame",      "Borgholm Crate"};
  std::string cards;
  for (int i = 0; i < 24; ++i)
    cards += fmt::format(
        "<div class=card><h3>{}</h3><p>${}.00</p><button>Add to cart</button> <a href='#p{}'>Read "
        "more</a></div>\n",
        names[i], 24 + i * 5, i);
  return "<!doctype html><title>Shop</title><h1>Shop</h1><div>" + cards +
         "</div><footer><a href=#a>About us</a> <a href=#c>Careers</a></footer>";
}

std::string portal_page() {
  std::string links;
  for (int i = 0; i < 150; ++i) links += fmt::format("<li><a href='#s{}'>Service {}</a></li>", i, i);
  return "<!doctype html><title>Portal</title><h1>City portal</h1><input placeholder='Search the "
         "portal'><ul>" +
         links +
         "</ul><footer><a href=#careers>Careers</a> <a href=#acc>Accessibility statement</a></footer>";
}

std::string table_page() {
  std::string rows;
  for (int i = 0; i < 500; ++i)
    rows += fmt::format("<tr><td>INV-{:04d}</td><td>{}.{:02d}</td><td>{}</td></tr>", i, 100 + i * 7, i % 100,
                        i % 3 ? "paid" : "open");
  return "<!doctype "
         "html><title>Invoices</title><table><tr><th>Invoice</th><th>Amount</th><th>State</th></tr>" +
         rows + "</table>";
}

std::string long_page() {
  std::string body = "<!doctype html><title>Manual</title><h1>Operator manual</h1>";
  for (int i = 0; i < 6000; ++i) {
    body += fmt::format(
        "<p>Section {:04d}. The operator checks the gauges, notes the readings and goes on to the next "
        "panel.</p>",
        i);
    if (i == 10) body += "<p>Fact one: the reset code is 4711.</p>";
    if (i == 3000) body += "<p>Fact two: the spare key hangs in room B12.</p>";
    if (i == 5990) body += "<p>Fact three: the night shift starts at 22:00.</p>";
  }
  return body;
}

const char* kSignup = R"(<!doctype html><title>Sign up</title><h1>Create your account</h1><form>
<p><label for=full>Full name</label> <input id=full name=fn placeholder="Jane Doe"></p>
<p><label for=email>Work email</label> <input id=email name=em type=email placeholder="you@company.com"></p>
<p><label>Company name <input name=co placeholder="Acme Ltd"></label></p>
<p><span id=pwl>Password</span> <input type=password name=p1 aria-labelledby=pwl></p>
<input type=radio name=plan value=m id=pm><label for=pm>Monthly</label><input type=radio name=plan value=y id=py><label for=py>Yearly</label>
<p><label><input type=checkbox name=tos value=1> I accept the terms</label></p><button>Create account</button></form>)";

const char* kScripted = R"(<!doctype html><title>App</title><div id=app></div><script>
document.getElementById('app').innerHTML='<h2>Dashboard</h2><p>Open tickets: 17</p><button>New ticket</button><label for=t>Ticket title</label><input id=t>';
</script>)";

// Pages that are only opened: what a page's pictures, scripts and late requests cost the open.
const char* kMedia =
    R"(<!doctype html><title>Gallery</title><script src=/slow/150/gallery.js></script><h1>Gallery</h1>
<img src=/slow/250/pic.svg?1><img src=/slow/250/pic.svg?2><img src=/slow/300/pic.svg?3><img src=/slow/300/pic.svg?4>
<img src=/slow/350/pic.svg?5><img src=/slow/350/pic.svg?6><img src=/slow/400/pic.svg?7><img src=/slow/400/pic.svg?8>
<img src=/slow/200/pic.svg?9><img src=/slow/200/pic.svg?10><img src=/slow/450/pic.svg?11><img src=/slow/450/pic.svg?12>)";
const char* kLateFetch = R"(<!doctype html><title>Depot</title><h1>Depot</h1><p id=late>Loading...</p><script>
addEventListener('load',()=>setTimeout(()=>fetch('/slow/400/depot.txt').then(r=>r.text()).then(t=>{document.getElementById('late').textContent=t;}),100));
</script>)";
const char* kPolling = R"(<!doctype html><title>Ticker</title><h1>Ticker</h1><p id=t>0</p><script>
let n=0;setInterval(()=>fetch('/slow/100/depot.txt?'+(n++)).then(r=>r.text()).then(()=>{document.getElementById('t').textContent=n;}),200);
</script>)";
const char* kSlowPicture =
    R"(<!doctype html><title>Poster</title><h1>Poster</h1><p>The poster is still coming.</p>
<img src=/slow/4000/pic.svg>)";

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::size_t tokens(const std::string& s) {
  std::size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xc0) != 0x80;
  return (chars + 3) / 4;
}

struct Setup {
  fs::path dir;
  pid_t site = 0, other = 0;
  unsigned short site_port = 0, other_port = 0;
  bool ready = false;
  std::vector<PageCase> pages;

  Setup() {
    char tmpl[] = "/tmp/varnok-bench-read-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    fs::create_directories(dir / "site");
    fs::create_directories(dir / "other");
    site_port = free_port();
    other_port = free_port();
    const std::string cross = fmt::format("http://localhost:{}", other_port);
    write(dir / "site" / "signup.html", kSignup);
    write(dir / "site" / "shop.html", shop_page());
    write(dir / "site" / "portal.html", portal_page());
    write(dir / "site" / "table.html", table_page());
    write(dir / "site" / "long.html", long_page());
    write(dir / "site" / "app.html", kScripted);
    write(dir / "site" / "media.html", kMedia);
    write(dir / "site" / "late.html", kLateFetch);
    write(dir / "site" / "polling.html", kPolling);
    write(dir / "site" / "poster.html", kSlowPicture);
    write(dir / "site" / "gallery.js", "document.title += ' (scripted)';");
    write(dir / "site" / "depot.txt", "The depot opens at 07:30.");
    write(dir / "site" / "pic.svg",
          "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='48'><rect width='64' height='48' "
          "fill='teal'/></svg>");
    write(dir / "server.py", kServer);
    write(dir / "site" / "frames.html",
          "<!doctype html><title>Frames</title><p>Outer text.</p><iframe src=/inner.html></iframe><iframe "
          "src=" +
              cross + "/cross.html></iframe>");
    write(dir / "site" / "inner.html",
          "<!doctype html><p>Inner frame text: delivery on Tuesday.</p><button>Inner button</button>"
          "<iframe src=/nested.html></iframe>");
    write(dir / "site" / "nested.html", "<!doctype html><p>Nested text: gift wrap included.</p>");
    write(dir / "other" / "cross.html",
          "<!doctype html><p>Cross-site text: payment by card.</p><label for=c>Card holder</label>"
          "<input id=c><button>Pay now</button>");
    pages = {
        {"signup",
         "signup.html",
         {"input[text]: Full name", "input[email]: Work email", "input[text]: Company name",
          "input[password]: Password", "input[radio]: Monthly", "input[radio]: Yearly",
          "input[checkbox]: I accept the terms"}},
        {"shop",
         "shop.html",
         {"Add to cart #19 (Marlow Desk Lamp", "Add to cart #3 (Aalto Stool", "Marlow Desk Lamp", "$114.00"}},
        {"portal",
         "portal.html",
         {"Service 149", "Careers", "Accessibility statement", "more buttons/links not shown",
          "Search the portal"}},
        {"table", "table.html", {"INV-0000", "INV-0499", "3593.99"}},
        {"long", "long.html", {"reset code is 4711", "room B12", "starts at 22:00"}},
        {"frames",
         "frames.html",
         {"Inner frame text", "Nested text: gift wrap", "Cross-site text: payment by card", "Pay now",
          "Card holder", "Inner button"}},
        {"scripted", "app.html", {"Open tickets: 17", "New ticket", "Ticket title"}},
    };
    // Facts near the start, the middle and the end of each document.
    const std::vector<std::tuple<std::string, fs::path, std::vector<std::string>>> docs = {
        {"doc-python-policy",
         "/usr/share/doc/python3/python-policy.html",
         {"python-dev-is-python3 provide", "take no advantage of distro-based tools", "Hooks for updates"}},
        {"doc-zlib-how",
         "/usr/share/doc/zlib1g-dev/examples/zlib_how.html",
         {"CHUNK is simply the buffer", "no bad return value",
          "compress or decompress from stdin to stdout"}},
        {"doc-underscore",
         "/usr/share/doc/libjs-underscore/index.html",
         {"returning the first one that passes a truth test", "Invokes the given iteratee function n times",
          "Original patch contributed by Kirill Ishanov"}},
        {"doc-valgrind-core",
         "/usr/share/doc/valgrind/html/manual-core.html",
         {"illegal 4-byte read of address 0xBFFFF74C", "allows Valgrind to run your program faster",
          "reading syms from /lib/libc.so.6"}},
        {"doc-valgrind-memcheck",
         "/usr/share/doc/valgrind/html/mc-manual.html",
         {"once Memcheck reports an undefined value error", "poll for completion with MPI_Wait"}},
    };
    for (const auto& [name, source, facts] : docs) {
      std::error_code ec;
      const std::string file = name + ".html";
      if (fs::copy_file(source, dir / "site" / file, ec)) pages.push_back({name, file, facts});
    }
    pages.push_back({"open-media", "media.html", {}, false});
    // The text a fetch after the load event brings: an open that answers before it came was too early.
    pages.push_back({"open-late-fetch", "late.html", {"The depot opens at 07:30."}, false});
    pages.push_back({"open-polling", "polling.html", {}, false});
    pages.push_back({"open-slow-picture", "poster.html", {}, false});
    site = serve(dir / "server.py", dir / "site", site_port);
    other = serve(dir / "server.py", dir / "other", other_port);
    const auto wrapper = dir / "chromium-wrapper";
    write(wrapper,
          "#!/bin/sh\nexec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
          "--no-first-run "
          "--disable-background-networking --disable-component-update --disable-sync \"$@\" 2>/dev/null\n");
    chmod(wrapper.c_str(), 0755);
    const std::string profile = R"({"kind":"custom_chromium","executablePath":)" + quoted(wrapper.string()) +
                                R"(,"remoteDebuggingPort":)" + std::to_string(free_port()) + "}";
    ready = call("browser_open", R"({"url":"about:blank","browserProfile":)" + profile + "}").ok;
  }
  ~Setup() {
    call("browser_close", "{}");
    for (pid_t p : {site, other})
      if (p > 0) kill(p, SIGTERM), waitpid(p, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

struct PageFigures {
  std::size_t summary_tokens = 0, to_facts_tokens = 0, whole_tokens = 0, facts = 0, in_summary = 0, found = 0;
};
std::vector<PageFigures> measured;
std::vector<double> all_open_ms;

constexpr int kOpens = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::size_t count_found(const std::vector<std::string>& facts, const std::string& seen) {
  std::size_t n = 0;
  for (const auto& f : facts) n += seen.find(f) != std::string::npos;
  return n;
}

// The offset a capped read names for going on, or empty at the end of the text.
std::string next_offset(const std::string& part) {
  const auto at = part.rfind("read again with offset ");
  if (at == std::string::npos) return {};
  return part.substr(at + 23, part.find(']', at) - at - 23);
}

constexpr int kMaxReads = 400;

void BM_PageReading(benchmark::State& state) {
  auto& s = setup();
  if (!s.ready) return state.SkipWithError("no browser");
  const auto index = static_cast<std::size_t>(state.range(0));
  if (index >= s.pages.size()) return state.SkipWithError("page not installed");
  const PageCase& page = s.pages[index];
  state.SetLabel(page.name);
  PageFigures fig;
  std::size_t reads = 0;
  std::vector<double> open_ms;
  int ready_opens = 0;
  for (auto _ : state) {
    const std::string open =
        R"({"url":)" + quoted(fmt::format("http://127.0.0.1:{}/{}", s.site_port, page.file)) + "}";
    open_ms.clear();
    for (int i = 0; i < kOpens; ++i) {
      const auto begin = std::chrono::steady_clock::now();
      if (!call("browser_open", open).ok) return state.SkipWithError("browser_open failed");
      open_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
      if (!page.read && !page.facts.empty())
        ready_opens +=
            count_found(page.facts, call("browser_read", R"({"selector":"body"})").text) == page.facts.size();
    }
    if (!page.read) continue;
    const std::string summary = call("browser_read", "{}").text;
    std::string seen = summary;
    fig = {};
    fig.summary_tokens = tokens(summary);
    fig.in_summary = count_found(page.facts, summary);
    std::string part = call("browser_read", R"({"selector":"body"})").text;
    seen += part;
    reads = 1;
    fig.whole_tokens = fig.summary_tokens + tokens(part);
    bool all_seen = count_found(page.facts, seen) == page.facts.size();
    if (all_seen) fig.to_facts_tokens = tokens(seen);
    // The model reads on only while the page still holds what the task needs; the whole body is read too, for
    // what one uncapped read would have cost.
    for (std::string offset; !(offset = next_offset(part)).empty() && reads < kMaxReads;) {
      part = call("browser_read", R"({"selector":"body","offset":)" + offset + "}").text;
      fig.whole_tokens += tokens(part);
      ++reads;
      if (all_seen) continue;
      seen += part;
      all_seen = count_found(page.facts, seen) == page.facts.size();
      if (all_seen) fig.to_facts_tokens = tokens(seen);
    }
    if (!all_seen) fig.to_facts_tokens = tokens(seen);
    fig.facts = page.facts.size();
    fig.found = count_found(page.facts, seen);
  }
  all_open_ms.insert(all_open_ms.end(), open_ms.begin(), open_ms.end());
  state.counters["open_ms"] = median(open_ms);
  state.counters["open_ms_max"] = *std::max_element(open_ms.begin(), open_ms.end());
  if (!page.read) {
    if (!page.facts.empty()) state.counters["opens_with_late_text"] = ready_opens;
    return;
  }
  measured.push_back(fig);
  state.counters["tokens_summary"] = static_cast<double>(fig.summary_tokens);
  state.counters["tokens_to_facts"] = static_cast<double>(fig.to_facts_tokens);
  state.counters["tokens_whole_body"] = static_cast<double>(fig.whole_tokens);
  state.counters["body_reads"] = static_cast<double>(reads);
  state.counters["facts_in_summary"] = static_cast<double>(fig.in_summary);
  state.counters["facts_found"] = static_cast<double>(fig.found);
  state.counters["facts"] = static_cast<double>(fig.facts);
}
BENCHMARK(BM_PageReading)->DenseRange(0, 15)->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs after every page: the means per page and the share of facts found.
void BM_PageReadingMean(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (measured.empty()) return state.SkipWithError("no page was read");
  state.SetLabel("mean");
  PageFigures sum;
  for (const auto& f : measured) {
    sum.summary_tokens += f.summary_tokens, sum.to_facts_tokens += f.to_facts_tokens,
        sum.whole_tokens += f.whole_tokens;
    sum.facts += f.facts, sum.in_summary += f.in_summary, sum.found += f.found;
  }
  const double n = static_cast<double>(measured.size());
  state.counters["pages"] = n;
  state.counters["tokens_summary"] = static_cast<double>(sum.summary_tokens) / n;
  state.counters["tokens_to_facts"] = static_cast<double>(sum.to_facts_tokens) / n;
  state.counters["tokens_whole_body"] = static_cast<double>(sum.whole_tokens) / n;
  state.counters["pct_facts_in_summary"] =
      100.0 * static_cast<double>(sum.in_summary) / static_cast<double>(sum.facts);
  state.counters["pct_facts_found"] = 100.0 * static_cast<double>(sum.found) / static_cast<double>(sum.facts);
  state.counters["open_ms"] = median(all_open_ms);
  state.counters["open_ms_max"] = *std::max_element(all_open_ms.begin(), all_open_ms.end());
}
BENCHMARK(BM_PageReadingMean)->Iterations(1);

}  // namespace
