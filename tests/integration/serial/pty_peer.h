// A device played on the master side of a pseudo-terminal by a thread of the test: it answers
// commands it receives with scripted replies and sends bytes on request. The host side opens
// path() as its serial port.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class PtyPeer {
 public:
  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }

  // Whenever `command` has been received, send `reply`.
  void Answer(std::string command, std::string reply);
  // Sends bytes to the host as soon as the line takes them.
  void Send(std::string bytes);
  // Everything received from the host so far.
  std::string Received();
  // Waits until at least `count` bytes were received; false after `timeout`.
  bool WaitReceived(std::size_t count, std::chrono::milliseconds timeout);
  // Waits until every byte given to Send has been written to the line.
  bool WaitSent(std::chrono::milliseconds timeout);

 private:
  void Run();

  int master_ = -1;
  std::string path_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> answers_;
  std::string received_;
  std::string unmatched_;
  std::string outgoing_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
