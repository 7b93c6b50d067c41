#include "cli/dashboard/dashboard_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "cli/dashboard/dashboard_texts.h"
#include "cli/dashboard/http_answers.h"
#include "cli/events/event_json.h"
#include "cli/runs/run_record.h"
#include "dashboard/page_files.h"

namespace cli::dashboard {

struct DashboardServer::Client {
  DashboardServer* server = nullptr;
  MHD_Connection* connection = nullptr;
  int fd = -1;
  std::string address;  // "127.0.0.1:51234", for output_dropped
  EventLoop::Id peerWatch = 0;
  EventLoop::Time lastTaken;  // when its socket last took bytes
  std::string pending;
  std::size_t sent = 0;  // of pending
  bool suspended = false;
  bool dropped = false;
};

namespace {

using nlohmann::json;

// Above what the request gate lets through (it counts and limits the connections), so that the
// library never turns one away by itself.
constexpr unsigned kConnectionLimit = 1024;
// The gate's head (16 KiB, 100 fields, cookies and parameters) and the buffers, with room: a
// head the library cannot keep is answered by it, without the security headers.
constexpr unsigned kConnectionMemory = 128 * 1024;
constexpr unsigned kIdleTimeout = 30;  // seconds a connection's socket may take nothing
constexpr int kStreamSocketBuffer = 16 * 1024;
// A stream whose socket has taken nothing for this long, with bytes waiting, has stalled: when it
// ends (the kernel gives up on a peer that keeps its window shut, request_gate.cpp), it is said.
constexpr auto kStalled = std::chrono::seconds(10);
constexpr auto kBehindCheck = std::chrono::milliseconds(100);

void AddSecurityHeaders(MHD_Response* response) {
  for (const HeaderField& field : SecurityHeaders()) {
    MHD_add_response_header(response, field.name, field.value);
  }
}

MHD_Result Reply(MHD_Connection* connection, unsigned status, std::string_view body,
                 const char* type, const char* allow = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  AddSecurityHeaders(response);
  MHD_add_response_header(response, "Content-Type", type);
  MHD_add_response_header(response, "Connection", "close");  // the next request meets the gate
  if (allow != nullptr) MHD_add_response_header(response, "Allow", allow);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result Text(MHD_Connection* connection, unsigned status, std::string_view body,
                const char* allow = nullptr) {
  return Reply(connection, status, body, "text/plain; charset=utf-8", allow);
}

// The page with its words in the browser's language, as a data block the script reads (CSP
// allows no inline script; a data block is none).
std::string Page(const char* acceptLanguage) {
  const Language language = PageLanguage(acceptLanguage);
  std::string texts = PageTexts(language).dump(-1, ' ', false, json::error_handler_t::replace);
  for (std::size_t at = texts.find("</"); at != std::string::npos; at = texts.find("</", at)) {
    texts.replace(at, 2, "<\\/");
  }
  std::string page(page::k_index_html);
  const std::string lang = language == Language::kJapanese ? "ja" : "en";
  for (const auto& [mark, value] :
       {std::pair<std::string, std::string>{"@LANG@", lang}, {"@TEXTS@", texts}}) {
    const std::size_t at = page.find(mark);
    if (at != std::string::npos) page.replace(at, mark.size(), value);
  }
  return page;
}

std::string NewBoot() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

// "127.0.0.1:51234", "[::1]:51234"
std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "?";
  char host[NI_MAXHOST] = "";
  char port[NI_MAXSERV] = "";
  const socklen_t length =
      info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(info->client_addr, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return info->client_addr->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                                  : std::string(host) + ":" + port;
}

bool HasBody(MHD_Connection* connection) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  const char* encoding =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  return encoding != nullptr || (length != nullptr && std::strcmp(length, "0") != 0);
}

MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char*, std::size_t*, void** state) {
  return static_cast<DashboardServer*>(self)->Answer(connection, url, method, state) != 0 ? MHD_YES
                                                                                          : MHD_NO;
}

ssize_t OnRead(void* client, uint64_t, char* buffer, std::size_t size) {
  auto* c = static_cast<DashboardServer::Client*>(client);
  return c->server->Read(*c, buffer, size);
}

void OnFree(void* client) {
  auto* c = static_cast<DashboardServer::Client*>(client);
  c->server->Forget(c);
}

void OnConnection(void* self, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<DashboardServer*>(self);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    server->Opened(connection, socketContext);
  } else {
    server->Closed(socketContext);
  }
}

void OnCompleted(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode code) {
  static_cast<DashboardServer*>(self)->Completed(connection, code);
}

// Paths are taken as sent: "/state%00.html" is no "/state", and no route needs an escape.
std::size_t Unescaped(void*, MHD_Connection*, char* text) {
  return std::strlen(text);
}

}  // namespace

DashboardServer::DashboardServer(EventLoop& loop, const events::SlotBoard& board, std::string host,
                                 std::vector<std::string> hostNames,
                                 std::function<void(const events::Event&)> emit)
    : loop_(loop),
      board_(board),
      host_(std::move(host)),
      hostNames_(std::move(hostNames)),
      emit_(std::move(emit)),
      boot_(NewBoot()),
      startedAt_(NowIso8601()),
      start_(EventLoop::Clock::now()) {
  // Tests make a client fall behind sooner than a browser on a real line would.
  if (const char* bytes = std::getenv("Q57TM3DL_TEST_CLIENT_BACKLOG")) {
    backlog_ = static_cast<std::size_t>(std::strtoul(bytes, nullptr, 10));
  }
}

DashboardServer::~DashboardServer() {
  loop_.Remove(watch_);
  loop_.Remove(timer_);
  loop_.Remove(keepAlive_);
  loop_.Remove(snapshotTimer_);
  loop_.Remove(soon_);
  loop_.Remove(behindCheck_);
  // Stopping the daemon frees every stream's response, and with it its client; it tells the gate
  // of each connection it closes, so the gate goes after it.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  gate_.reset();
}

void DashboardServer::ServeMetrics(std::function<std::string(int watching)> text) {
  metrics_ = std::move(text);
}

std::string DashboardServer::Start(int fd) {
  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr,
      &OnRequest, this, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(kConnectionMemory),
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeout, MHD_OPTION_NOTIFY_CONNECTION, &OnConnection,
      this, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this, MHD_OPTION_UNESCAPE_CALLBACK,
      &Unescaped, nullptr, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    close(fd);
    return "cannot start the dashboard's server";
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  if (info == nullptr) {
    close(fd);
    return "the dashboard's server has no epoll descriptor";
  }
  watch_ = loop_.Watch(info->epoll_fd, POLLIN, [this](short) { Run(); });
  gate_ = std::make_unique<RequestGate>(
      loop_, fd, hostNames_, [this](int client, const sockaddr* peer, socklen_t length) {
        // On failure the library has closed the socket, and told nobody.
        if (MHD_add_connection(daemon_, client, peer, length) != MHD_YES) gate_->Closed(client);
        RunSoon();
      });
  Run();
  return {};
}

void DashboardServer::Run() {
  MHD_run(daemon_);
  DropBehind();
  loop_.Remove(timer_);
  timer_ = 0;
  MHD_UNSIGNED_LONG_LONG milliseconds = 0;
  if (MHD_get_timeout(daemon_, &milliseconds) == MHD_YES) {
    timer_ = loop_.At(EventLoop::Clock::now() + std::chrono::milliseconds(milliseconds), [this] {
      timer_ = 0;
      Run();
    });
  }
}

// At the loop's next turn, never from inside the library's callbacks or an event's sinks.
void DashboardServer::RunSoon() {
  if (soon_ != 0) return;
  soon_ = loop_.At(EventLoop::Clock::now(), [this] {
    soon_ = 0;
    TellDropped();
    Run();
  });
}

void DashboardServer::Opened(MHD_Connection* connection, void** socketContext) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  *socketContext = info == nullptr
                       ? nullptr
                       : reinterpret_cast<void*>(static_cast<intptr_t>(info->connect_fd) + 1);
}

void DashboardServer::Closed(void** socketContext) {
  const auto fd = static_cast<int>(reinterpret_cast<intptr_t>(*socketContext) - 1);
  if (fd >= 0 && gate_) gate_->Closed(fd);
}

// A stream the library ended because its socket took nothing (for its idle time, or until the
// kernel gave up) is a watcher that does not read: dropped like one that fell behind, and said.
void DashboardServer::Completed(MHD_Connection* connection, int termination) {
  if (termination == MHD_REQUEST_TERMINATED_COMPLETED_OK ||
      termination == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN) {
    return;
  }
  const EventLoop::Time now = EventLoop::Clock::now();
  for (const auto& client : clients_) {
    if (client->connection != connection || client->dropped) continue;
    const bool stalled =
        client->pending.size() > client->sent && now - client->lastTaken >= kStalled;
    if (termination != MHD_REQUEST_TERMINATED_TIMEOUT_REACHED && !stalled) continue;
    client->dropped = true;
    droppedClients_.push_back(client->address);
    RunSoon();
  }
}

bool DashboardServer::MayWatch(MHD_Connection* connection, bool take) {
  if (finishing_ || Watching() >= kMaxClients) return false;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr && gate_->StreamRoom(info->connect_fd, take);
}

int DashboardServer::Answer(MHD_Connection* connection, const char* url, const char* method,
                            void** state) {
  if (*state != nullptr) return 1;  // the request's body, refused already
  *state = this;
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
    return Text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET and HEAD only\n", kAllowedMethods);
  }
  if (HasBody(connection)) {
    return Text(connection, MHD_HTTP_CONTENT_TOO_LARGE, "a request has no body here\n");
  }
  const std::string_view path = url;
  if (path == "/") {
    const char* language =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_LANGUAGE);
    return Reply(connection, MHD_HTTP_OK, Page(language), "text/html; charset=utf-8");
  }
  if (path == "/app.js") {
    return Reply(connection, MHD_HTTP_OK, page::k_app_js, "text/javascript; charset=utf-8");
  }
  if (path == "/app.css") {
    return Reply(connection, MHD_HTTP_OK, page::k_app_css, "text/css; charset=utf-8");
  }
  if (path == "/state") {
    return Reply(connection, MHD_HTTP_OK, Snapshot() + "\n", "application/json");
  }
  if (path == "/metrics" && metrics_) {
    return Reply(connection, MHD_HTTP_OK, metrics_(Watching()),
                 "text/plain; version=0.0.4; charset=utf-8");
  }
  if (path != "/events") return Text(connection, MHD_HTTP_NOT_FOUND, "not found\n");
  if (!MayWatch(connection, !head)) {
    return Text(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                "too many pages are watching this station\n");
  }
  if (head) return Reply(connection, MHD_HTTP_OK, "", "text/event-stream; charset=utf-8");

  auto client = std::make_unique<Client>();
  client->server = this;
  client->connection = connection;
  client->address = ClientAddress(connection);
  client->lastTaken = EventLoop::Clock::now();
  // The kernel's own buffer for a stream stays small (on loopback it grows to megabytes), so
  // that a watcher that stops reading is found behind by its own queue, which is bounded.
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
    const int size = kStreamSocketBuffer;
    setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    client->fd = info->connect_fd;
  }
  // A browser that comes back resumes after the last event it had, while this station still
  // holds the events after it; else it starts again from a snapshot.
  const char* last = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID");
  bool resumed = false;
  if (last != nullptr && std::strncmp(last, boot_.c_str(), boot_.size()) == 0 &&
      last[boot_.size()] == ':') {
    const long after = std::strtol(last + boot_.size() + 1, nullptr, 10);
    const long oldest = recent_.empty() ? sequence_ + 1 : recent_.front().first;
    if (after <= sequence_ && after >= oldest - 1) {
      for (const auto& [id, bytes] : recent_) {
        if (id > after) client->pending += bytes;
      }
      resumed = true;
    }
  }
  if (!resumed) client->pending = "retry: 2000\n" + Message("snapshot", Snapshot());
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &OnRead,
                                                             client.get(), &OnFree);
  if (response == nullptr) return 0;
  AddSecurityHeaders(response);
  MHD_add_response_header(response, "Content-Type", "text/event-stream; charset=utf-8");
  // The library watches a stream only while it has bytes to send: the loop watches its end
  // meanwhile (the peer closed, or the kernel gave up on a peer that vanished).
  if (client->fd >= 0) {
    Client* watched = client.get();
    client->peerWatch =
        loop_.Watch(client->fd, POLLRDHUP, [this, watched](short) { PeerGone(*watched); });
  }
  clients_.push_back(std::move(client));
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  ArmKeepAlive();
  return queued == MHD_YES ? 1 : 0;
}

long DashboardServer::Read(Client& client, char* buffer, std::size_t size) {
  if (client.dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
  const std::size_t waiting = client.pending.size() - client.sent;
  if (waiting == 0) {
    if (finishing_) return MHD_CONTENT_READER_END_OF_STREAM;
    client.pending.clear();
    client.sent = 0;
    client.suspended = true;
    MHD_suspend_connection(client.connection);
    return 0;
  }
  // The library would take as much as its connection's memory holds (128 KiB): given no
  // more than the socket's buffer at a time, a stalled client shows in its own queue.
  const std::size_t n = std::min({size, waiting, static_cast<std::size_t>(kStreamSocketBuffer)});
  std::memcpy(buffer, client.pending.data() + client.sent, n);
  client.sent += n;
  client.lastTaken = EventLoop::Clock::now();
  if (client.sent > 64 * 1024 && client.sent * 2 > client.pending.size()) {
    client.pending.erase(0, client.sent);
    client.sent = 0;
  }
  return static_cast<long>(n);
}

int DashboardServer::Watching() const {
  int watching = 0;
  for (const auto& client : clients_) watching += client->dropped ? 0 : 1;
  return watching;
}

void DashboardServer::PeerGone(Client& client) {
  loop_.Remove(client.peerWatch);
  client.peerWatch = 0;
  if (client.dropped) return;
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
  client.dropped = true;
  // A peer that closed has gone as browsers go; one the kernel gave up on is said.
  if (error != 0) droppedClients_.push_back(client.address);
  Resume(client);
  RunSoon();
}

void DashboardServer::Forget(Client* client) {
  loop_.Remove(client->peerWatch);
  clients_.remove_if([client](const std::unique_ptr<Client>& c) { return c.get() == client; });
}

void DashboardServer::Drop(Client& client) {
  // Too far behind: the stream ends, and its browser comes back for a snapshot. Its socket may
  // not take a byte more, so it is closed at once rather than at its last write.
  client.dropped = true;
  client.pending.clear();
  client.sent = 0;
  MHD_set_connection_option(client.connection, MHD_CONNECTION_OPTION_TIMEOUT, 1u);
  droppedClients_.push_back(client.address);
}

// Whether a client is behind is decided after the library has written (DropBehind), not here:
// events the station takes in one turn (a worker's output read at once after the loop was held
// up) reach every client before any socket had a chance to take them.
void DashboardServer::Send(const std::string& bytes) {
  bool resumed = false;
  for (const auto& client : clients_) {
    if (client->dropped) continue;
    if (client->pending.size() - client->sent + bytes.size() > kClientBurstLimit) {
      Drop(*client);
    } else {
      client->pending += bytes;
    }
    resumed = Resume(*client) || resumed;
  }
  if ((resumed || !droppedClients_.empty()) && daemon_ != nullptr) RunSoon();
}

void DashboardServer::DropBehind() {
  const std::size_t before = droppedClients_.size();
  bool over = false;
  for (const auto& client : clients_) {
    if (client->dropped || client->pending.size() - client->sent <= backlog_) continue;
    pollfd socket{client->fd, POLLOUT, 0};
    const bool takesMore = client->fd >= 0 && poll(&socket, 1, 0) == 1 && socket.revents == POLLOUT;
    if (takesMore) {
      over = true;
      continue;
    }
    Drop(*client);
    Resume(*client);
  }
  if (droppedClients_.size() > before) RunSoon();
  // Over its backlog but still taking bytes: looked at again once the library has written more,
  // since the stream may have nothing more to send that would bring it here.
  if (over && behindCheck_ == 0) {
    behindCheck_ = loop_.At(EventLoop::Clock::now() + kBehindCheck, [this] {
      behindCheck_ = 0;
      Run();
    });
  }
}

std::string DashboardServer::Message(const char* name, const std::string& data) {
  return "id: " + boot_ + ":" + std::to_string(sequence_) + "\nevent: " + name + "\ndata: " + data +
         "\n\n";
}

std::string DashboardServer::Snapshot() const {
  StationFacts facts;
  facts.host = host_;
  facts.startedAt = startedAt_;
  facts.seconds = Seconds();
  return SnapshotJson(board_, facts).dump(-1, ' ', false, json::error_handler_t::replace);
}

void DashboardServer::Take(const events::Event& event) {
  // A progress event without a new percent changes only the step: the tile says it.
  const auto* progress = std::get_if<events::Progress>(&event);
  std::string bytes;
  const auto add = [&](const char* name, const std::string& data) {
    ++sequence_;
    std::string message = Message(name, data);
    bytes += message;
    recent_.emplace_back(sequence_, std::move(message));
    if (recent_.size() > kReplayEvents) recent_.pop_front();
  };
  if (progress == nullptr || progress->newPercent) {
    const json line = events::ToJson(event);
    add(line["event"].get<std::string>().c_str(),
        line.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  // Slots that came, went or took another name, and the station's own state, go as a snapshot:
  // one at the end of the loop's turn, however many came, and the tiles and tally wait for it.
  snapshotDue_ = snapshotDue_ || board_.Slots().size() != seenSlots_ ||
                 std::holds_alternative<events::SlotRenamed>(event) ||
                 std::holds_alternative<events::Stopping>(event);
  if (snapshotDue_) {
    if (snapshotTimer_ == 0) {
      snapshotTimer_ = loop_.At(EventLoop::Clock::now(), [this] {
        snapshotTimer_ = 0;
        SnapshotNow();
      });
    }
  } else {
    long highest = seenChange_;
    for (const auto& slot : board_.Slots()) {
      if (slot.changed <= seenChange_) continue;
      highest = std::max(highest, slot.changed);
      add("tile", TileJson(slot).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    seenChange_ = highest;
    if (std::holds_alternative<events::Ended>(event) ||
        std::holds_alternative<events::LineStore>(event)) {
      add("tally", json{{"tally", board_.tally().ToJson(Seconds())}}.dump());
    }
  }
  if (!bytes.empty()) Send(bytes);
}

void DashboardServer::SnapshotNow() {
  if (!snapshotDue_) return;
  snapshotDue_ = false;
  ++sequence_;
  std::string message = Message("snapshot", Snapshot());
  recent_.emplace_back(sequence_, message);
  if (recent_.size() > kReplayEvents) recent_.pop_front();
  for (const auto& slot : board_.Slots()) seenChange_ = std::max(seenChange_, slot.changed);
  seenSlots_ = board_.Slots().size();
  Send(message);
}

bool DashboardServer::Resume(Client& client) {
  if (!client.suspended) return false;
  client.suspended = false;
  MHD_resume_connection(client.connection);
  return true;
}

double DashboardServer::Seconds() const {
  return std::chrono::duration<double>(EventLoop::Clock::now() - start_).count();
}

void DashboardServer::TellDropped() {
  std::vector<std::string> dropped;
  dropped.swap(droppedClients_);
  for (const std::string& client : dropped) {
    events::OutputDropped event;
    event.what = "dashboard client " + client;
    event.count = 1;
    if (emit_) emit_(event);
  }
}

void DashboardServer::ArmKeepAlive() {
  if (keepAlive_ != 0) return;
  keepAlive_ = loop_.At(EventLoop::Clock::now() + kKeepAlive, [this] {
    keepAlive_ = 0;
    if (clients_.empty()) return;
    Send(":\n\n");
    ArmKeepAlive();
  });
}

void DashboardServer::Finish(EventLoop::Time deadline) {
  if (daemon_ == nullptr) return;
  SnapshotNow();
  finishing_ = true;
  for (const auto& client : clients_) Resume(*client);
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  while (!clients_.empty() && EventLoop::Clock::now() < deadline) {
    MHD_run(daemon_);
    if (clients_.empty()) break;
    pollfd ready{info->epoll_fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - EventLoop::Clock::now());
    poll(&ready, 1, static_cast<int>(std::max<long>(1, std::min<long>(left.count(), 50))));
  }
}

}  // namespace cli::dashboard
