// --http: the station's dashboard, one more sink of its events. libmicrohttpd serves it inside
// the station's loop (its epoll descriptor is one more source of the loop; no thread of its own),
// so nothing here waits: a client's bytes go from a bounded queue of its own whenever its socket
// takes them, and a client that falls behind is dropped (its browser reconnects and gets a
// snapshot).
//
// Connections come through the request gate (request_gate.h): accepted by it, limited per
// address, and handed over once their head is whole and fit; one request per connection.
//
// Routes: "/" (the page), "/app.js", "/app.css", "/state" (the snapshot as JSON), "/events"
// (Server-Sent Events: a snapshot, then the station's events as --json writes them, with `tile`
// and `tally` after each change; slots that come or go make one snapshot per loop turn, however
// many), "/metrics" (the station's metrics for Prometheus, when the station gives them). GET and
// HEAD only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cli/dashboard/board_json.h"
#include "cli/dashboard/request_gate.h"
#include "cli/event_loop/event_loop.h"
#include "cli/events/events.h"
#include "cli/events/slot_board.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace cli::dashboard {

constexpr int kMaxClients = 32;  // event streams at once; 503 beyond
// Bytes waiting for one client, once its socket takes no more, before it is dropped.
constexpr std::size_t kClientBacklog = std::size_t{1} << 20;
// Bytes one client may be given in one turn of the loop (a burst the station read at once) while
// its socket still takes bytes: memory stays bounded, whatever the burst.
constexpr std::size_t kClientBurstLimit = std::size_t{4} << 20;
constexpr std::size_t kReplayEvents = 4096;  // kept for a browser that reconnects
constexpr auto kKeepAlive = std::chrono::seconds(15);

class DashboardServer : public events::Sink {
 public:
  // `board` is the station's, fed before this sink; `emit` tells the station of a client dropped
  // (an output_dropped event), from the loop, never from inside this sink's Take. `hostNames`:
  // the names a request's Host may give besides the address reached and localhost.
  DashboardServer(EventLoop& loop, const events::SlotBoard& board, std::string host,
                  std::vector<std::string> hostNames,
                  std::function<void(const events::Event&)> emit);
  ~DashboardServer() override;
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;

  // GET /metrics answers `text(watching)`: the metrics in Prometheus's text format, given the
  // event streams watching now. Without it, /metrics is not found.
  void ServeMetrics(std::function<std::string(int watching)> text);
  // Serves on the listening socket `fd` (taken over); an error text, empty when it serves.
  std::string Start(int fd);
  void Take(const events::Event& event) override;
  // At the station's end: the streams get what is queued for them, at most until `deadline`.
  void Finish(EventLoop::Time deadline);

  // For libmicrohttpd's callbacks.
  struct Client;
  int Answer(MHD_Connection* connection, const char* url, const char* method, void** state);
  long Read(Client& client, char* buffer, std::size_t size);
  void Forget(Client* client);
  void Opened(MHD_Connection* connection, void** socketContext);
  void Closed(void** socketContext);
  void Completed(MHD_Connection* connection, int termination);

 private:
  std::string Snapshot() const;
  void SnapshotNow();
  void PeerGone(Client& client);
  void RunSoon();
  bool MayWatch(MHD_Connection* connection, bool take);
  std::string Message(const char* name, const std::string& data);
  void Send(const std::string& bytes);
  void Run();
  void ArmKeepAlive();
  void TellDropped();
  void Drop(Client& client);
  // After the library has written what the sockets take: a client still over its backlog, whose
  // socket takes nothing more, is behind.
  void DropBehind();
  // A stream waiting for bytes is served again; true when it was waiting.
  bool Resume(Client& client);
  double Seconds() const;  // since the station's start
  int Watching() const;

  EventLoop& loop_;
  const events::SlotBoard& board_;
  std::string host_;
  std::vector<std::string> hostNames_;
  std::function<void(const events::Event&)> emit_;
  std::function<std::string(int)> metrics_;
  std::unique_ptr<RequestGate> gate_;
  std::size_t backlog_ = kClientBacklog;
  std::vector<std::string> droppedClients_;  // to tell at the loop's next turn
  std::string boot_;  // tells this station's event ids from those of an earlier one
  std::string startedAt_;
  EventLoop::Time start_{};
  MHD_Daemon* daemon_ = nullptr;
  EventLoop::Id watch_ = 0;
  EventLoop::Id timer_ = 0;
  EventLoop::Id keepAlive_ = 0;
  EventLoop::Id snapshotTimer_ = 0;
  EventLoop::Id soon_ = 0;         // RunSoon's
  EventLoop::Id behindCheck_ = 0;  // DropBehind's, while a client over its backlog takes bytes
  bool snapshotDue_ = false;
  long sequence_ = 0;
  std::deque<std::pair<long, std::string>> recent_;
  long seenChange_ = 0;
  std::size_t seenSlots_ = 0;  // slots on the board at the last event
  std::list<std::unique_ptr<Client>> clients_;
  bool finishing_ = false;
};

}  // namespace cli::dashboard
