/*
 * Answers HTTP requests from a single thread that polls the listening socket, a wake pipe and each
 * open connection. Serve and Stall change the reply state under mu_, and the thread builds each
 * answer under the same lock. A byte in the pipe cuts the poll short, so a new reply or the stop
 * flag is acted on at once. Connections stay open between requests and belong to the thread, which
 * closes them.
 */
#include "support/http_stub.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/loopback.h"

namespace testing_support {

HttpStub::HttpStub() {
  listen_fd_ = ListenLoopback(port_, 16);
  // poll skips negative descriptors, so without a pipe the loop still runs and sees changes at its
  // 200 ms timeout.
  if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Run(); });
}

HttpStub::~HttpStub() {
  // The flag is set before the wake byte, so the woken thread finds it.
  stop_ = true;
  if (wake_[1] >= 0 && ::write(wake_[1], "x", 1) < 0) {
  }
  // The thread uses these descriptors until it ends, so they are closed only after the join.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void HttpStub::Serve(int status, std::string body) {
  {
    std::lock_guard lock(mu_);
    stalled_ = false;
    status_ = status;
    body_ = std::move(body);
  }
  if (::write(wake_[1], "x", 1) < 0) {
  }
}

void HttpStub::Stall() {
  std::lock_guard lock(mu_);
  stalled_ = true;
}

std::string HttpStub::last_path() const {
  std::lock_guard lock(mu_);
  return last_path_;
}

void HttpStub::Run() {
  struct Conn {
    int fd;
    std::string in;
  };
  std::vector<Conn> conns;
  while (!stop_) {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 200) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char b[64];
      if (::read(wake_[0], b, sizeof b) < 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) conns.push_back({fd, {}});
    }
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      // A connection accepted in this pass has no entry in fds yet. With two polled connections
      // fds has 4 entries, so the new one at i = 2 would need entry 4 and waits for the next poll.
      bool readable = i + 2 < fds.size() && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR));
      if (readable) {
        char buf[4096];
        ssize_t r = ::read(c.fd, buf, sizeof buf);
        if (r <= 0) {
          ::close(c.fd);
          // Only marked here: erasing now would shift the later connections away from their
          // entries in fds.
          c.fd = -1;
          continue;
        }
        c.in.append(buf, static_cast<std::size_t>(r));
      }
      // Every whole request held, answered unless stalled.
      for (std::size_t end; (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
        std::string reply;
        {
          std::lock_guard lock(mu_);
          if (stalled_) break;
          std::size_t sp = c.in.find(' ');
          std::size_t sp2 = c.in.find(' ', sp + 1);
          // The path lies between the first two spaces: "GET /x HTTP/1.1" gives "/x".
          if (sp != std::string::npos && sp2 != std::string::npos) last_path_ = c.in.substr(sp + 1, sp2 - sp - 1);
          reply = "HTTP/1.1 " + std::to_string(status_) + (status_ == 200 ? " OK" : " Error") +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
                  "\r\n\r\n" + body_;
        }
        c.in.erase(0, end + 4);
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
        // end the test program.
        if (::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        ++answered_;
      }
    }
    std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
  }
  for (const Conn& c : conns) ::close(c.fd);
}

}  // namespace testing_support
