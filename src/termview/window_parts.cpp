/*
 * Turns a page URL into what the terminal window needs: a title and size, a place on the screen,
 * and an open TCP connection to the URL's host. holdWindow runs the network side in a fixed order:
 * parsePageUrl, dial, a GET for /hold sent in full, then readHoldStatus on the same socket. The
 * returned HoldConn owns that socket, so the connection lasts as long as the object stays open.
 * windowSpecFromURL parses the URL again for itself and needs no connection, and the scaling and
 * fitting functions are plain arithmetic.
 */
#include "termview/window_parts.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvaro::termview {
namespace {

// A bad escape stays as typed: the window still opens with what it was given.
std::string formDecode(std::string_view s) { return *queryUnescape(s, BadEscape::Keep); }

// First value of each wanted key; later repeats are ignored.
void readQuery(std::string_view q, PageUrl* out) {
  // The flags mark a key as seen, not the text stored for it: "sid=&sid=5" keeps the empty first
  // sid.
  bool haveSid = false, haveLabel = false, haveTitle = false;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    // The rest of q after the "&" is next. "a=1&&b=2" gives an empty pair in the middle, whose key
    // matches no branch.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // The first "=" splits the pair, so "title=a=b" gives the value "a=b"; a key without "=" gets
    // an empty value.
    size_t eq = pair.find('=');
    std::string key = formDecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    if (key == "sid" && !haveSid) {
      out->sid = std::move(value);
      haveSid = true;
    } else if (key == "label" && !haveLabel) {
      out->label = std::move(value);
      haveLabel = true;
    } else if (key == "title" && !haveTitle) {
      out->title = std::move(value);
      haveTitle = true;
    }
  }
}

std::string curlPart(CURLU* u, CURLUPart part) {
  char* p = nullptr;
  std::string s;
  // A part that the URL lacks makes curl_url_get fail and leaves p null, so the result is "".
  if (curl_url_get(u, part, &p, 0) == CURLUE_OK && p) s = p;
  curl_free(p);
  return s;
}

std::string endpoint(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  // The brackets keep the address's own colons apart from the one before the port, as in
  // "[::1]:80".
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

// "tcp 127.0.0.1:a->127.0.0.1:b", to name the connection in errors.
std::string connName(int fd) {
  // Zeroed storage has no known address family, so a failed lookup below shows as "?" and not as
  // stray bytes.
  sockaddr_storage local{}, peer{};
  socklen_t ll = sizeof local, pl = sizeof peer;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl);
  return "tcp " + endpoint(local) + "->" + endpoint(peer);
}

// Tries the resolved addresses in order until one connects. The caller owns the returned
// descriptor; if none connects, the error carries the reason of the last attempt.
Result<int> dial(const PageUrl& u) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::string port = u.port.empty() ? "80" : u.port;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(u.hostname.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Error("dial tcp " + u.host + ": " + gai_strerror(rc));
  std::string last = "no address";
  int fd = -1;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    int r;
    do {
      r = connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r == 0) break;
    // The reason is taken before close, which may overwrite errno.
    last = std::strerror(errno);
    ::close(fd);
    // After the loop a negative fd is the sign that no address worked.
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return Error("dial tcp " + u.host + ": connect: " + last);
  return fd;
}

}  // namespace

bool parsePageUrl(const std::string& url, PageUrl* out) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (ok) {
    *out = PageUrl{};
    out->hostname = curlPart(u, CURLUPART_HOST);
    out->port = curlPart(u, CURLUPART_PORT);
    if (out->hostname.size() > 1 && out->hostname.front() == '[' && out->hostname.back() == ']')
      out->hostname = out->hostname.substr(1, out->hostname.size() - 2);
    std::string shown = curlPart(u, CURLUPART_HOST);
    out->host = out->port.empty() ? shown : shown + ":" + out->port;
    // The query string is a temporary that lives until this call ends, so readQuery must store
    // copies and no views into it.
    readQuery(curlPart(u, CURLUPART_QUERY), out);
  }
  curl_url_cleanup(u);
  return ok;
}

// The label wins over the title, and a title is cut at its first line break.
WindowSpec windowSpecFromURL(const std::string& url) {
  PageUrl u;
  if (!parsePageUrl(url, &u)) return {"Kelvaro", 1100, 700};
  WindowSpec spec;
  if (!u.label.empty())
    spec.title = u.label;
  else if (u.title.empty())
    spec.title = "Kelvaro";
  else
    spec.title = u.title.substr(0, u.title.find('\n'));
  // A comma in sid means more than one session, which gets the larger window.
  bool several = u.sid.find(',') != std::string::npos;
  spec.width = several ? 1440 : 1100;
  spec.height = several ? 860 : 700;
  return spec;
}

int scaleForDpi(int value, int dpi) {
  if (dpi < 96) dpi = 96;
  // The product is formed in long long so that it cannot overflow int. A width of 1100 at 144 dpi
  // gives 1650.
  return static_cast<int>(static_cast<long long>(value) * dpi / 96);
}

WindowRect fitInArea(int width, int height, int left, int top, int right, int bottom) {
  int aw = right - left, ah = bottom - top;
  // Shrinks to the area where needed, then centres: 1100x700 in a 1920x1040 area at 0,0 lands at
  // 410,170. With an empty area or a zero size the size is kept and placed at the area's corner.
  if (aw > 0 && ah > 0 && width != 0 && height != 0) {
    int w = width < aw ? width : aw;
    int h = height < ah ? height : ah;
    return {left + (aw - w) / 2, top + (ah - h) / 2, w, h};
  }
  return {left, top, width, height};
}

void HoldConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close do nothing; the destructor calls it again, and by then the number may
  // belong to another descriptor.
  fd_ = -1;
}

Status readHoldStatus(int fd, std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  std::string buf;
  size_t pos = 0;
  // One line through its LF, or the read error.
  auto readLine = [&](std::string* line) -> Status {
    for (;;) {
      // One recv can bring several lines, so buf and pos carry the unread rest over to the next
      // call.
      size_t lf = buf.find('\n', pos);
      if (lf != std::string::npos) {
        *line = buf.substr(pos, lf + 1 - pos);
        pos = lf + 1;
        return {};
      }
      // The deadline is a fixed point in time, so an answer that trickles in does not extend the
      // wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Error("read " + connName(fd) + ": i/o timeout");
      pollfd p{fd, POLLIN, 0};
      // The cast rounded the time down; the extra millisecond keeps poll from waking just before
      // the deadline.
      int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error("read " + connName(fd) + ": " + std::strerror(errno));
      }
      if (n == 0) continue;  // the deadline check above reports it
      ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Error("read " + connName(fd) + ": " + std::strerror(errno));
      }
      if (r == 0) return Error("EOF");
      buf.erase(0, pos);
      pos = 0;
      buf.append(chunk, static_cast<size_t>(r));
    }
  };
  std::string line;
  if (auto st = readLine(&line); !st) return st;
  if (line.find(" 200 ") == std::string::npos) return Error(kHoldFailed);
  // The blank line counts too: at most 31 header lines may come before it.
  for (int i = 0; i < 32; ++i) {
    if (auto st = readLine(&line); !st) return st;
    if (line == "\r\n" || line == "\n") return {};
  }
  return Error(kHoldFailed);
}

Result<std::unique_ptr<HoldConn>> holdWindow(const std::string& url, std::chrono::milliseconds timeout) {
  PageUrl u;
  if (!parsePageUrl(url, &u) || u.hostname.empty() || u.sid.empty()) return Error(kHoldFailed);
  auto fd = dial(u);
  if (!fd) return fd.error();
  // From here the socket has an owner, so the error returns below close it.
  auto conn = std::make_unique<HoldConn>(*fd);
  std::string req = "GET /hold?sid=" + queryEscape(u.sid) + " HTTP/1.1\r\nHost: " + u.host + "\r\n\r\n";
  size_t done = 0;
  while (done < req.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // ends the process. send may take part of the data, hence the loop.
    ssize_t w = ::send(conn->fd(), req.data() + done, req.size() - done, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      Error e("write " + connName(conn->fd()) + ": " + std::strerror(errno));
      return e;
    }
    done += static_cast<size_t>(w);
  }
  // The timeout starts once the request is sent and covers the answer.
  if (auto st = readHoldStatus(conn->fd(), std::chrono::steady_clock::now() + timeout); !st) return st.error();
  return conn;
}

}  // namespace kelvaro::termview
