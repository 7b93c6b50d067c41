/*
 * Plays the device from one worker thread while the test's thread queues bytes and looks at what
 * arrived, with one mutex guarding the data between them. Input is kept twice, as a full record
 * and as a remainder searched for commands. A matched command's reply joins the same queue that
 * Send fills.
 */
#include "tests/integration/serial/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

PtyPeer::PtyPeer() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return;
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  path_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Started last: path_ and master_ are read without the lock and must not change while the thread
  // runs.
  thread_ = std::thread([this] { Run(); });
}

PtyPeer::~PtyPeer() {
  stop_ = true;
  // Join before closing, or the worker could poll a closed or reused descriptor.
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) close(master_);
}

void PtyPeer::Answer(std::string command, std::string reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.emplace_back(std::move(command), std::move(reply));
}

void PtyPeer::Send(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  outgoing_ += bytes;
}

std::string PtyPeer::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool PtyPeer::WaitReceived(std::size_t count, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (received_.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool PtyPeer::WaitSent(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (outgoing_.empty()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void PtyPeer::Run() {
  char buffer[4096];
  while (!stop_) {
    bool wantWrite = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wantWrite = !outgoing_.empty();
    }
    pollfd wait{master_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    // Send does not wake this wait; the 5 ms limit bounds how late new bytes or stop_ are noticed.
    if (poll(&wait, 1, 5) <= 0) continue;
    // poll reports a hang-up at once, so without the pause this loop would spin. Bytes still
    // waiting are read first.
    if ((wait.revents & POLLHUP) != 0 && (wait.revents & POLLIN) == 0) {
      // No host has the other side open.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if ((wait.revents & POLLIN) != 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
        unmatched_.append(buffer, static_cast<std::size_t>(n));
        for (const auto& [command, reply] : answers_) {
          const std::size_t at = unmatched_.find(command);
          if (at == std::string::npos) continue;
          outgoing_ += reply;
          // Drops everything through the command: for "xatz1\r", at is 1 and 1 + 5 = 6 bytes go. A
          // command split across reads stays until its rest arrives.
          unmatched_.erase(0, at + command.size());
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outgoing_.empty()) {
      const ssize_t n = write(master_, outgoing_.data(), outgoing_.size());
      // A partial write leaves the rest for the next pass.
      if (n > 0) outgoing_.erase(0, static_cast<std::size_t>(n));
    }
  }
}
