// The page's server without a network: the input is one HTTP request as a
// browser or anyone else might send it, read by the server's parser with its
// limits and judged by its rules (methods, token, Host, Origin, the page's
// files). A request for the API goes to the page's API with the simulated
// meter connected; an upgrade to the page's socket takes the rest of the
// input as socket messages, one a line (runs of methods, dialog answers,
// aborts), each handled once the method has answered the one before. The
// socket is then closed, which aborts a running method.
//
// What must hold: nothing escapes as an exception; every answer and every
// socket message is valid JSON (so valid UTF-8); every refusal carries an
// "error" text; a method ends once its page is gone. The first input byte
// picks whether the server has a token.
//
// The component is the library the normal build made ($DDHOST_FUZZ_COMPONENT,
// else the path this target was configured with). The history store and the
// registry live in a scratch folder. Devices other than the simulated ones
// are left out: they would need a network.
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "web/device_api.h"
#include "web/http_rules.h"

namespace {

using nlohmann::json;
namespace http = boost::beast::http;

constexpr unsigned short kPort = 8080;
constexpr auto kBound = std::chrono::seconds(30);  // a method that takes longer hangs

// Text that must be a JSON document; anything else is a fault.
json MustParse(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) std::abort();
  return doc;
}

// The pages' sockets: checks every message and notes what the method said last.
class Sink final : public web::Pages {
 public:
  void Send(std::uint64_t, std::string text) override { Note(text); }
  void Broadcast(std::string text) override { Note(text); }

  // Waits until a dialog, the method's end or an error came after `seen`.
  void WaitAfter(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kBound, [&] { return events_ > seen; })) std::abort();
  }
  std::uint64_t events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void Note(const std::string& text) {
    const json message = MustParse(text);
    const std::string type = message.value("type", "");
    if (type == "error" && !message["message"].is_string()) std::abort();
    if (type == "dialog" || type == "method_ended" || type == "error") {
      std::lock_guard lock(mutex_);
      ++events_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t events_ = 0;
};

// The API's answer to `request`, waited for.
web::Response Ask(web::DeviceApi& api, const web::Request& request) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<web::Response> response;
  api.Handle(request, [&](web::Response r) {
    std::lock_guard lock(mutex);
    response = std::move(r);
    answered.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!answered.wait_for(lock, kBound, [&] { return response.has_value(); })) std::abort();
  return std::move(*response);
}

void CheckAnswer(const web::Response& r) {
  if (r.content_type != "application/json") return;  // a file of the page
  const json doc = MustParse(r.body);
  if (static_cast<unsigned>(r.status) >= 400 &&
      (!doc.contains("error") || !doc["error"].is_string())) {
    std::abort();
  }
}

// A device text that would leave the process: not the simulated ones.
bool LeavesProcess(const web::Request& request) {
  if (request.path != "/api/connect" && request.path != "/api/scan") return false;
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("device") || !body["device"].is_string()) return false;
  return body["device"].get<std::string>().rfind("sim", 0) != 0;
}

struct Fixture {
  Sink sink;
  std::unique_ptr<web::DeviceApi> api;
  std::uint64_t next_socket = 1;

  Fixture() {
    const auto scratch =
        std::filesystem::temp_directory_path() / ("ddhost-fuzz-page-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    static const std::filesystem::path removed_at_exit = scratch;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    setenv("DDHOST_REGISTRY", scratch.c_str(), 1);
    setenv("DDHOST_STORE", (scratch / "history.db").c_str(), 1);
    ddhost::Options options;
    const char* component = std::getenv("DDHOST_FUZZ_COMPONENT");
    options.component = component != nullptr ? component : DDHOST_FUZZ_COMPONENT;
    api = std::make_unique<web::DeviceApi>(options);
    api->SetPages(&sink);
    Reconnect();
  }

  // The simulated meter, connected again when an input connected another device.
  void Reconnect() {
    const json status = MustParse(Ask(*api, {"GET", "/api/status", "", ""}).body);
    if (status.value("device", "") == "sim") return;
    if (Ask(*api, {"POST", "/api/connect", "", R"({"device": "sim"})"}).status !=
        web::Status::kOk) {
      std::abort();
    }
  }

  // Runs the socket messages of `text`, one a line, then closes the socket.
  void Socket(std::string_view text) {
    const std::uint64_t socket = next_socket++;
    api->SocketOpened(socket);
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string line(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      const json message = json::parse(line, nullptr, false);
      // What the message starts (a method, its next dialog) is waited for,
      // so that the next line meets it.
      const bool moves = message.is_object() && message.contains("type") &&
                         (message["type"] == "run" || message["type"] == "answer");
      const std::uint64_t seen = sink.events();
      api->SocketMessage(socket, line);
      if (moves) sink.WaitAfter(seen);
    }
    api->SocketClosed(socket);
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (
        MustParse(Ask(*api, {"GET", "/api/status", "", ""}).body).value("method_running", false)) {
      if (std::chrono::steady_clock::now() > end) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture();
  if (size < 1) return 0;
  fixture->Reconnect();
  web::ServerOptions options;
  if ((data[0] & 1) != 0) options.token = "s3cret";
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::request_parser<http::string_body> parser;
  parser.body_limit(options.max_body);
  parser.header_limit(web::kMaxHeader);
  parser.eager(true);
  // As the server reads it: all the bytes there are, then the end of the stream.
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_done()) {
    const std::size_t n =
        parser.put(boost::asio::buffer(input.data() + used, input.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) ec = {};
    if (ec) break;
    if (n == 0 || used == input.size()) {
      if (!parser.is_done()) parser.put_eof(ec);
      break;
    }
  }
  if (ec) {
    if (auto failure = web::ReadFailure(ec, options)) CheckAnswer(*failure);
    return 0;
  }
  if (!parser.is_done()) return 0;
  const web::HttpRequest request = parser.release();
  const web::Decision d = web::Decide(request, options, kPort);
  switch (d.kind) {
    case web::Decision::Kind::kRespond:
      CheckAnswer(d.response);
      break;
    case web::Decision::Kind::kHandle:
      if (!LeavesProcess(d.request)) CheckAnswer(Ask(*fixture->api, d.request));
      break;
    case web::Decision::Kind::kUpgrade:
      fixture->Socket(input.substr(std::min(used, input.size())));
      break;
  }
  return 0;
}
