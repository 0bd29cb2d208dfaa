// A stand-in for the Brovane service on loopback: the whole API with
// in-memory state, a log of every request and per-route scripted faults.
// Test support only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kelvaro::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;   // after "?", empty without one
  bool hasQuery = false;
  Headers headers;     // in the order sent
  std::string body;

  // A header's value, looked up without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
  // The body as JSON; discarded (is_discarded()) when it is not JSON.
  nlohmann::json json() const;
  // Query keys after form decoding.
  std::map<std::string, std::string> queryValues() const;
};

// Holds the replies of the requests it is given to until the test opens it
// (so that answers can be put in any order). Thread-safe.
class Gate {
 public:
  void open() { open_.store(true); }
  bool isOpen() const { return open_.load(); }
  // Requests that reached the gate so far.
  int arrived() const { return arrived_.load(); }
  void arrive() { arrived_.fetch_add(1); }

 private:
  std::atomic<bool> open_{false};
  std::atomic<int> arrived_{0};
};

// A scripted answer for requests matching a method and path pattern.
struct Reply {
  int status = 200;
  std::string reason;                 // empty: the standard phrase
  std::optional<std::string> error;   // body {"error": error}
  std::optional<std::string> body;    // raw body, sent as it is
  std::string contentType = "application/json";
  Headers headers;                    // extra headers (e.g. Location)
  std::chrono::milliseconds delay{0}; // wait before answering
  size_t oversize = 0;                // a JSON body of at least this many bytes
  bool drop = false;                  // close the connection without answering
  std::optional<std::string> raw;     // bytes written as they are, then close
  bool passThrough = false;           // after the delay, the normal route answers
  int times = 0;                      // 0: every match; n: only the next n
  std::shared_ptr<Gate> gate;         // the reply waits until it is open

  static Reply Status(int status, std::string error = "", std::string reason = "");
  static Reply Json(std::string body, int status = 200);
  static Reply Text(std::string body, int status = 200, std::string contentType = "text/html");
  static Reply Huge(size_t bytes);
  static Reply Drop();
  static Reply Raw(std::string bytes);
  static Reply Delay(std::chrono::milliseconds d);  // then the normal route
  static Reply Stall(std::chrono::milliseconds d);  // then drop
  static Reply Redirect(std::string location, int status = 302);
  // The normal route's answer, held back until the gate opens.
  static Reply Hold(std::shared_ptr<Gate> gate);
};

// In-memory data of the service.
struct UserRec {
  uint64_t id = 0;
  std::string email, name, password, phone;
};
struct TeamRec {
  uint64_t id = 0;
  std::string name;
  uint64_t ownerId = 0;
  int64_t createTime = 0;
  int64_t memberScale = -1;
};
struct MemberRec {
  uint64_t teamId = 0, userId = 0;
  bool admin = false, termAdmin = false;
  std::string alias, title;
  int64_t createTime = 0, modifyTime = 0;
};
struct TermRec {
  uint64_t id = 0, teamId = 0;
  std::string mark, ip;
  int64_t port = 22;
  std::string user, password;
};
struct GrantRec {
  uint64_t id = 0, teamId = 0, termId = 0;  // termId 0: team-wide
  std::string permission, domainType;
  uint64_t domainParam = 0;
};
struct CommandRec {
  uint64_t id = 0, teamId = 0, termId = 0, userId = 0;
  std::string command, output;
  bool outputSet = false;
  int64_t outputState = 0;
  std::string startedAt;  // RFC 3339, as received
  std::string sshUser;
};
struct SectionDef {
  int64_t code = 0;
  std::string key, title, desc;
};
struct State {
  std::vector<UserRec> users;
  std::vector<TeamRec> teams;
  std::vector<MemberRec> members;
  std::vector<TermRec> terms;
  std::vector<GrantRec> grants;
  std::vector<CommandRec> commands;
  std::map<std::string, uint64_t> tokens;       // token -> user
  std::map<uint64_t, uint64_t> defaultTeam;     // user -> team
  std::vector<SectionDef> teamSections, termSections;
  std::string version = "1.3.1";
  uint64_t nextId = 1;

  UserRec* user(uint64_t id);
  UserRec* userByEmail(std::string_view email);
  TeamRec* team(uint64_t id);
  MemberRec* member(uint64_t team, uint64_t user);
  TermRec* term(uint64_t team, uint64_t id);
};

class ServiceDouble {
 public:
  ServiceDouble();
  ~ServiceDouble();
  ServiceDouble(const ServiceDouble&) = delete;
  ServiceDouble& operator=(const ServiceDouble&) = delete;

  // Listens on 127.0.0.1 (port 0: one the system picks).
  Status Start(uint16_t port = 0);
  void Stop();
  uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // ---- State set-up (also while running) ----
  uint64_t addUser(const std::string& email, const std::string& name, const std::string& password);
  std::string issueToken(uint64_t user);  // a session token for the user
  uint64_t addTeam(uint64_t owner, const std::string& name, int64_t memberScale = -1);
  void addMember(uint64_t team, uint64_t user, bool admin = false, bool termAdmin = false,
                 const std::string& title = "");
  uint64_t addTerm(uint64_t team, const std::string& mark, const std::string& ip, int64_t port,
                   const std::string& user, const std::string& password);
  uint64_t addCommand(uint64_t team, uint64_t term, uint64_t user, const std::string& command,
                      const std::string& output, const std::string& startedAt, int64_t outputState = 1);
  void setVersion(const std::string& version);
  void setNextId(uint64_t id);  // e.g. above 2^53 to try wide identifiers
  // Any other change or look: f(State&) under the double's lock.
  template <class F>
  auto withState(F&& f) {
    std::lock_guard lock(mu_);
    return f(state_);
  }
  // Where the demo's hosts point: a private sshd on loopback and its account.
  struct DemoSsh {
    int port = 0;
    std::string user;
    std::string password;
  };
  // The small demo data set of the hand-run executable; with ssh, every demo
  // host is 127.0.0.1 at that port with that account.
  void loadDemo(const std::optional<DemoSsh>& ssh = std::nullopt);

  // ---- Scripting ----
  // pattern: a path where "*" stands for one segment, e.g. "/teams/*/terms".
  void script(const std::string& method, const std::string& pattern, Reply reply);
  void clearScripts();

  // ---- Request log ----
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  RecordedRequest lastRequest() const;  // empty when none
  void clearRequests();

  // What the transport asks of the double for one request.
  struct Plan {
    enum Kind { Respond, Drop, Raw } kind = Respond;
    int status = 200;
    std::string reason;
    Headers headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<Gate> gate;
  };
  Plan handle(const RecordedRequest& req);

 private:
  struct Script {
    std::string method, pattern;
    Reply reply;
    int left;  // -1: unlimited
  };
  struct Response {
    int status = 200;
    std::string body;
  };
  Response route(const RecordedRequest& req);
  void initState();
  uint64_t newId();

  mutable std::mutex mu_;
  State state_;
  std::vector<Script> scripts_;
  std::vector<RecordedRequest> log_;

  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace kelvaro::testing
