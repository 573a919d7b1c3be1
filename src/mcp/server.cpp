#include "mcp/server.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "commands/streams.h"
#include "commands/wiring.h"
#include "mcp/incoming.h"
#include "mcp/line_splitter.h"
#include "mcp/outgoing.h"
#include "mcp/tool_list.h"
#include "mcp/tools.h"
#include "text/json_write.h"
#include "text/url_encode.h"

namespace tavro::mcp {
namespace {

// Tool calls running at once; more wait in arrival order.
constexpr std::size_t kWorkers = 8;

// The ids of the server's roots/list requests: this and the request's
// number, so that an answer is known for the request it answers.
constexpr std::string_view kRootsIdPrefix = "tavro-roots-";

// Calls that may wait, and the bytes of their messages: a client that sends
// without reading answers cannot make the server hold more than this.
constexpr std::size_t kMaxWaiting = 256;
constexpr std::size_t kMaxWaitingBytes = 64 * 1024 * 1024;

constexpr std::string_view kInstructions =
    "tavro-rag searches the user's own knowledge stores: Joplin notes, SurrealDB records and, when asked, a "
    "Vertex AI RAG corpus or a local index file. search returns one ranked list of hits with short excerpts around "
    "the match; fetch returns the whole stored text of a hit (Joplin, SurrealDB and the local index), in slices. For questions and keywords, search "
    "with match \"words\"; for an exact name or quote, \"phrase\".";

// Waits until `fd` is ready for `events` (or has failed, which the next
// read or write then reports).
void wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Standard output, one whole message at a time.
class Output {
 public:
  // Writes `message` and its newline; false once standard output is gone.
  bool write(std::string message) {
    message.push_back('\n');
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    std::string_view rest = message;
    while (!rest.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_for(STDOUT_FILENO, POLLOUT);  // a non-blocking pipe that is full
        continue;
      }
      if (n <= 0) {
        broken_ = true;
        error_ = n < 0 ? errno : EIO;
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Ends the process once no message is half-written (or after a while, when
  // a writer is stuck on a reader that stopped reading).
  [[noreturn]] void exit_process(int code) {
    end_token_commands();
    (void)mutex_.try_lock_for(std::chrono::milliseconds(500));
    ::_exit(code);
  }

  // Ends the process after a write failed. A client that closed its end
  // (EPIPE) has gone, which ends a session as closing standard input does;
  // any other failure (a full disk, an I/O error) lost an answer, and that
  // is never an exit in silence.
  [[noreturn]] void exit_after_failed_write() {
    int error = 0;
    {
      std::lock_guard lock(mutex_);
      error = error_;
    }
    if (error == EPIPE) exit_process(0);
    bool first = !reported_.exchange(true);
    if (first) {
      std::string line = cannot_write_output(error);
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    exit_process(1);
  }

 private:
  std::timed_mutex mutex_;
  bool broken_ = false;
  int error_ = 0;  // of the write that failed
  std::atomic<bool> reported_{false};
};

struct Call {
  std::string id;
  CallWork work;
  std::size_t size = 0;  // of the message that asked for it
  std::atomic<bool> cancelled{false};
};

class Server {
 public:
  Server(std::string_view version, SessionWiring session) : version_(version), session_(std::move(session)) {}

  [[noreturn]] void run() {
    start_threads();
    std::vector<LineSplitter::Line> lines;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // A launcher may hand over a non-blocking pipe: no input yet is not
      // the end of it.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_for(STDIN_FILENO, POLLIN);
        continue;
      }
      if (n <= 0) {
        // A last message that no newline ended is still a message.
        lines.clear();
        splitter_.finish(lines);
        for (LineSplitter::Line& line : lines) take(line);
        // Calls still running get a moment to answer; a hung backend does
        // not hold the process past it.
        std::unique_lock lock(mutex_);
        finished_.wait_for(lock, std::chrono::milliseconds(500), [&] { return calls_.empty(); });
        output_.exit_process(0);
      }
      lines.clear();
      splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), lines);
      for (LineSplitter::Line& line : lines) take(line);
    }
  }

 private:
  void take(const LineSplitter::Line& line) {
    if (line.too_long) {
      send(error_message(std::nullopt, kInvalidRequest, "Invalid Request: the message is longer than 16 MiB"));
    } else if (line.text.find_first_not_of(" \t\r") != std::string::npos) {
      handle(reader_.read(line.text), line.text.size());
    }
  }

  void start_threads() {
    // The termination signals go to one thread that ends the process
    // cleanly; every other thread, started from here, keeps them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // libcurl is loaded while this is the only thread; a signal that comes
    // meanwhile waits for the thread below.
    load_http_client();
    try {
      std::thread([this, signals] {
        int got = 0;
        while (sigwait(&signals, &got) != 0) {
        }
        output_.exit_process(0);
      }).detach();
    } catch (const std::exception&) {
      // No thread waits for the signals: they are taken as the command line
      // takes them, by its handlers, in whichever thread they reach.
      pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
    // A process short of threads or memory (a low RLIMIT_NPROC or address
    // space limit) serves with the workers it could start; with none, it
    // says so and ends.
    std::size_t started = 0;
    std::string why;
    for (std::size_t i = 0; i < kWorkers; ++i) {
      try {
        std::thread([this] { work(); }).detach();
        ++started;
      } catch (const std::exception& e) {
        why = e.what();
        break;
      }
    }
    if (started == 0) {
      std::string line = "tavro-rag: cannot start the server's threads: " + why + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
      output_.exit_process(1);
    }
  }

  void send(std::string message) {
    // Every answer is checked against the limit where it is built; this is
    // the last line, so that no client is ever handed a message it cannot
    // hold.
    if (message.size() >= kMaxMessage) {
      message = error_message(std::nullopt, -32603, "Internal error: an answer was too large for one message");
    }
    if (!output_.write(std::move(message))) output_.exit_after_failed_write();
  }

  void handle(Incoming in, std::size_t size) {
    switch (in.kind) {
      case Incoming::Kind::Fault: send(error_message(in.id, in.code, in.message)); return;
      case Incoming::Kind::Response: take_roots_answer(in); return;
      case Incoming::Kind::Notification: notified(in); return;
      case Incoming::Kind::Request: requested(in, size); return;
    }
  }

  void notified(const Incoming& in) {
    if (in.method == "notifications/initialized" || in.method == "notifications/roots/list_changed") {
      if (roots_supported_) ask_roots();
      return;
    }
    if (in.method != "notifications/cancelled" || !in.request_id) return;
    std::lock_guard lock(mutex_);
    if (auto it = calls_.find(*in.request_id); it != calls_.end()) it->second->cancelled = true;
  }

  void requested(const Incoming& in, std::size_t size) {
    const std::string& id = *in.id;
    if (in.method == "ping") return send(result_message(id, "{}"));
    if (in.method == "initialize") return send(result_message(id, initialize_result(in)));
    if (in.method != "tools/list" && in.method != "tools/call") {
      return send(error_message(in.id, kMethodNotFound, "Method not found: " + echoed(in.method)));
    }
    if (!initialized_) {
      return send(error_message(in.id, kInvalidRequest, "Invalid Request: send initialize first"));
    }
    if (in.method == "tools/list") return send(result_message(id, tools_list_result(session_)));
    auto call = prepare_call(in.params, in.has_params);
    if (auto* refused = std::get_if<CallRefused>(&call)) return send(error_message(in.id, refused->code, refused->message));
    if (auto* wrong = std::get_if<ArgumentError>(&call)) return send(result_message(id, error_result(wrong->text)));
    auto queued = std::make_shared<Call>();
    queued->id = id;
    queued->work = std::get<CallWork>(std::move(call));
    queued->size = size;
    bool full = false;
    {
      std::lock_guard lock(mutex_);
      full = queue_.size() >= kMaxWaiting || waiting_bytes_ + size > kMaxWaitingBytes;
      if (!full) {
        waiting_bytes_ += size;
        calls_[id] = queued;
        queue_.push_back(std::move(queued));
      }
    }
    if (full) {
      return send(
          result_message(id, error_result("too many tool calls are waiting: wait for answers before sending more")));
    }
    ready_.notify_one();
  }

  std::string initialize_result(const Incoming& in) {
    std::string_view asked;
    if (in.has_params && in.params["protocolVersion"].get(asked) != simdjson::SUCCESS) asked = {};
    // 2025-03-26 would oblige us to take batches, which later revisions
    // dropped: such a client is answered with the current revision.
    std::string_view version = asked == "2025-11-25" || asked == "2025-06-18" || asked == "2024-11-05"
                                   ? asked
                                   : std::string_view("2025-11-25");
    initialized_ = true;
    simdjson::dom::object roots;
    roots_supported_ = in.has_params && in.params["capabilities"]["roots"].get(roots) == simdjson::SUCCESS;
    JsonWriter w;
    w.open('{');
    w.string_member("protocolVersion", version);
    w.open_member("capabilities", '{');
    w.open_member("tools", '{');
    w.bool_member("listChanged", false);
    w.close('}');
    w.close('}');
    w.open_member("serverInfo", '{');
    w.string_member("name", "tavro-rag");
    w.string_member("title", "tavro-rag knowledge search");
    w.string_member("version", version_);
    w.close('}');
    w.string_member("instructions", kInstructions);
    w.close('}');
    return w.take();
  }

  void work() {
    for (;;) {
      std::shared_ptr<Call> call;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        call = std::move(queue_.front());
        queue_.pop_front();
        waiting_bytes_ -= call->size;
      }
      std::string result;
      if (!call->cancelled) {
        try {
          result = call->work(CallContext{call->cancelled, [this](std::string message) { send(std::move(message)); },
                                          [this] { return client_roots(); }, session_});
        } catch (const std::exception& e) {
          result = error_result(std::string("the call failed: ") + e.what());
        }
      }
      // A call cancelled by its client gets no answer. The call leaves the
      // table only once its answer is written: the reader ends the process
      // at the end of input as soon as the table is empty.
      if (!call->cancelled) send(result_message(call->id, result));
      {
        std::lock_guard lock(mutex_);
        if (auto it = calls_.find(call->id); it != calls_.end() && it->second == call) calls_.erase(it);
      }
      finished_.notify_all();
    }
  }

  // Asks the client for its roots; the answer to the latest request counts.
  void ask_roots() {
    std::uint64_t n = 0;
    {
      std::lock_guard lock(roots_mutex_);
      n = ++roots_asked_;
    }
    JsonWriter w;
    w.open('{');
    w.string_member("jsonrpc", "2.0");
    w.string_member("id", std::string(kRootsIdPrefix) + std::to_string(n));
    w.string_member("method", "roots/list");
    w.close('}');
    send(w.take());
  }

  void take_roots_answer(const Incoming& in) {
    const std::string prefix = "\"" + std::string(kRootsIdPrefix);
    if (!in.id || !in.id->starts_with(prefix)) return;  // no other request of ours awaits one
    // Exactly the id sent: the prefix and the request's number.
    std::string_view digits(*in.id);
    digits = digits.substr(prefix.size(), digits.size() - prefix.size() - 1);
    if (digits.empty() || digits.size() > 19 || !in.id->ends_with('"') ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return;
    }
    std::uint64_t n = std::strtoull(std::string(digits).c_str(), nullptr, 10);
    std::vector<std::string> folders;
    std::optional<std::string> failure;
    simdjson::dom::array list;
    if (!in.has_result || in.result["roots"].get_array().get(list) != simdjson::SUCCESS) {
      failure = "the client answered roots/list with an error: ingest has no folders to read";
    } else {
      for (simdjson::dom::element root : list) {
        std::string_view uri;
        if (root["uri"].get(uri) != simdjson::SUCCESS) continue;
        if (auto path = file_uri_path(uri)) folders.push_back(std::move(*path));
      }
    }
    {
      std::lock_guard lock(roots_mutex_);
      // A newer request is out, or this one was answered already (the first
      // answer stands).
      if (n != roots_asked_ || roots_answered_ == n) return;
      roots_answered_ = n;
      roots_ = std::move(folders);
      roots_failure_ = std::move(failure);
    }
    roots_ready_.notify_all();
  }

  // The path of a file:// URI ("file:///a/b" or "file://localhost/a/b"),
  // percent-decoded; nothing for any other URI.
  static std::optional<std::string> file_uri_path(std::string_view uri) {
    if (!uri.starts_with("file://")) return std::nullopt;
    uri.remove_prefix(7);
    if (uri.starts_with("localhost/")) uri.remove_prefix(9);
    if (!uri.starts_with("/")) return std::nullopt;
    std::string out = percent_decode(uri);
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
  }

  // The client's roots from the answer to the latest request, waiting up to
  // 10 s for it; nothing when the client offers none.
  std::variant<std::string, std::vector<std::string>> client_roots() {
    if (!roots_supported_) return std::vector<std::string>{};
    bool ask = false;
    {
      std::lock_guard lock(roots_mutex_);
      ask = roots_asked_ == 0;
    }
    if (ask) ask_roots();
    std::unique_lock lock(roots_mutex_);
    if (!roots_ready_.wait_for(lock, std::chrono::seconds(10), [&] { return roots_answered_ == roots_asked_; })) {
      return std::string("the client did not answer roots/list within 10 s: ingest has no folders to read");
    }
    if (roots_failure_) return *roots_failure_;
    return roots_;
  }

  std::string version_;
  // The settings, and what calls learn about the services, kept for the
  // whole session.
  SessionWiring session_;
  Output output_;
  LineSplitter splitter_;
  MessageReader reader_;
  bool initialized_ = false;  // read and written by the reading thread only
  // Set once by initialize, before any tool call is queued.
  std::atomic<bool> roots_supported_{false};

  std::mutex roots_mutex_;
  std::condition_variable roots_ready_;
  std::uint64_t roots_asked_ = 0;     // roots/list requests sent
  std::uint64_t roots_answered_ = 0;  // the one whose answer is held
  std::vector<std::string> roots_;
  std::optional<std::string> roots_failure_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable finished_;  // a call has ended
  std::deque<std::shared_ptr<Call>> queue_;
  std::size_t waiting_bytes_ = 0;
  std::unordered_map<std::string, std::shared_ptr<Call>> calls_;  // queued or running, by id
};

}  // namespace

void serve(std::string_view version, SessionWiring session) {
  // The server lives until the process ends inside run().
  static Server* server = new Server(version, std::move(session));
  server->run();
}

}  // namespace tavro::mcp
