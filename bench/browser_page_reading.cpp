// What a page reading costs the model and what it finds: for each page, the summary (browser_read) and a body
// read (browser_read {"selector":"body"}), going on at the offset a capped read names while facts are still
// missing. Tokens are estimated as characters / 4. A fact is a text the model needs to see to do the page's
// task (a field by its label, the button of one product, a frame's text, a link far down a list).
// Pages are served by two `python3 -m http.server` on 127.0.0.1 and localhost (another site, for frames).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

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

pid_t serve(const fs::path& dir, unsigned short port) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string p = std::to_string(port), d = dir.string();
    freopen("/dev/null", "w", stderr);
    freopen("/dev/null", "w", stdout);
    execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory", d.c_str(), nullptr);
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
  varnok::CommandCall c{name, varnok::Payload{std::move(*parsed), false},
                        [&promise](varnok::Outcome o) { promise.set_value(std::move(o)); }, {"main"}};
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
};

std::string shop_page() {
  const char* names[] = {"Oslo Chair", "Bergen Table", "Aalto Stool", "Fjord Sofa", "Nordic Shelf", "Tromso Bench",
                         "Linnea Rug", "Stockholm Mirror", "Uppsala Clock", "Malmo Vase", "Kiruna Throw", "Lund Cushion",
                         "Visby Basket", "Gavle Coat Rack", "Orebro Planter", "Boras Side Table", "Kalmar Candle", "Umea Bookend",
                         "Marlow Desk Lamp", "Sundsvall Tray", "Vaxjo Stool", "Lulea Pendant", "Falun Frame", "Borgholm Crate"};
  std::string cards;
  for (int i = 0; i < 24; ++i)
    cards += fmt::format("<div class=card><h3>{}</h3><p>${}.00</p><button>Add to cart</button> <a href='#p{}'>Read more</a></div>\n",
                         names[i], 24 + i * 5, i);
  return "<!doctype html><title>Shop</title><h1>Shop</h1><div>" + cards + "</div><footer><a href=#a>About us</a> <a href=#c>Careers</a></footer>";
}

std::string portal_page() {
  std::string links;
  for (int i = 0; i < 150; ++i) links += fmt::format("<li><a href='#s{}'>Service {}</a></li>", i, i);
  return "<!doctype html><title>Portal</title><h1>City portal</h1><input placeholder='Search the portal'><ul>" + links +
         "</ul><footer><a href=#careers>Careers</a> <a href=#acc>Accessibility statement</a></footer>";
}

std::string table_page() {
  std::string rows;
  for (int i = 0; i < 500; ++i) rows += fmt::format("<tr><td>INV-{:04d}</td><td>{}.{:02d}</td><td>{}</td></tr>", i, 100 + i * 7, i % 100, i % 3 ? "paid" : "open");
  return "<!doctype html><title>Invoices</title><table><tr><th>Invoice</th><th>Amount</th><th>State</th></tr>" + rows + "</table>";
}

std::string long_page() {
  std::string body = "<!doctype html><title>Manual</title><h1>Operator manual</h1>";
  for (int i = 0; i < 6000; ++i) {
    body += fmt::format("<p>Section {:04d}. The operator checks the gauges, notes the readings and goes on to the next panel.</p>", i);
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
    write(dir / "site" / "frames.html", "<!doctype html><title>Frames</title><p>Outer text.</p><iframe src=/inner.html></iframe><iframe src=" +
                                            cross + "/cross.html></iframe>");
    write(dir / "site" / "inner.html", "<!doctype html><p>Inner frame text: delivery on Tuesday.</p><button>Inner button</button>"
                                       "<iframe src=/nested.html></iframe>");
    write(dir / "site" / "nested.html", "<!doctype html><p>Nested text: gift wrap included.</p>");
    write(dir / "other" / "cross.html", "<!doctype html><p>Cross-site text: payment by card.</p><label for=c>Card holder</label>"
                                        "<input id=c><button>Pay now</button>");
    pages = {
        {"signup", "signup.html",
         {"input[text]: Full name", "input[email]: Work email", "input[text]: Company name", "input[password]: Password",
          "input[radio]: Monthly", "input[radio]: Yearly", "input[checkbox]: I accept the terms"}},
        {"shop", "shop.html", {"Add to cart #19 (Marlow Desk Lamp", "Add to cart #3 (Aalto Stool", "Marlow Desk Lamp", "$114.00"}},
        {"portal", "portal.html", {"Service 149", "Careers", "Accessibility statement", "more buttons/links not shown", "Search the portal"}},
        {"table", "table.html", {"INV-0000", "INV-0499", "3593.99"}},
        {"long", "long.html", {"reset code is 4711", "room B12", "starts at 22:00"}},
        {"frames", "frames.html",
         {"Inner frame text", "Nested text: gift wrap", "Cross-site text: payment by card", "Pay now", "Card holder", "Inner button"}},
        {"scripted", "app.html", {"Open tickets: 17", "New ticket", "Ticket title"}},
    };
    site = serve(dir / "site", site_port);
    other = serve(dir / "other", other_port);
    const auto wrapper = dir / "chromium-wrapper";
    write(wrapper, "#!/bin/sh\nexec /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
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

void BM_PageReading(benchmark::State& state) {
  auto& s = setup();
  if (!s.ready) return state.SkipWithError("no browser");
  const PageCase& page = s.pages[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(page.name);
  std::size_t first_tokens = 0, all_tokens = 0, found = 0, reads = 0;
  for (auto _ : state) {
    call("browser_open", R"({"url":)" + quoted(fmt::format("http://127.0.0.1:{}/{}", s.site_port, page.file)) + "}");
    const std::string summary = call("browser_read", "{}").text;
    std::string seen = summary;
    std::string part = call("browser_read", R"({"selector":"body"})").text;
    seen += part;
    first_tokens = tokens(summary) + tokens(part);
    reads = 1;
    auto missing = [&] {
      for (const auto& f : page.facts)
        if (seen.find(f) == std::string::npos) return true;
      return false;
    };
    // Read on only while the page still holds what the task needs and the read says where it goes on.
    for (std::size_t at; missing() && (at = part.rfind("read again with offset ")) != std::string::npos && reads < 200;) {
      const std::string offset = part.substr(at + 23, part.find(']', at) - at - 23);
      part = call("browser_read", R"({"selector":"body","offset":)" + offset + "}").text;
      seen += part;
      ++reads;
    }
    all_tokens = tokens(seen);
    found = 0;
    for (const auto& f : page.facts) found += seen.find(f) != std::string::npos;
  }
  state.counters["tokens_one_read"] = static_cast<double>(first_tokens);
  state.counters["tokens_to_facts"] = static_cast<double>(all_tokens);
  state.counters["body_reads"] = static_cast<double>(reads);
  state.counters["facts_found"] = static_cast<double>(found);
  state.counters["facts"] = static_cast<double>(page.facts.size());
}
BENCHMARK(BM_PageReading)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
