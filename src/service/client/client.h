// The one HTTP JSON client for the Brovane service API.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "service/records.h"

namespace kelvaro::service {

// Every call ends by its caller's deadline or after 30 s, whichever is first.
using Deadline = std::chrono::steady_clock::time_point;
inline Deadline deadlineIn(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

inline constexpr std::chrono::milliseconds kCallTimeout{30000};
inline constexpr size_t kReplyLimit = 4u << 20;

// The client's fixed messages.
inline constexpr std::string_view kErrBadURL = "Brovane 地址无效";
inline constexpr std::string_view kErrNoConnection = "无法连接服务器";
inline constexpr std::string_view kErrUndecodable = "Brovane 返回无法解析";
inline constexpr std::string_view kErrNoVersion = "Brovane 未返回版本";
inline constexpr std::string_view kErrPlainHTTP = "Brovane 连接未加密，拒绝登录";

// Lets the owner of a thread end that thread's calls early: while a
// CallStop names a flag on this thread, its calls fail with
// kErrNoConnection once the flag is raised (a call under way within about a
// second). A record's background tasks run under one, so that closing the
// record does not wait out a slow service.
class CallStop {
 public:
  explicit CallStop(const std::atomic<bool>* flag);
  ~CallStop();
  CallStop(const CallStop&) = delete;
  CallStop& operator=(const CallStop&) = delete;
  // The flag this thread's calls watch; null: none.
  static const std::atomic<bool>* current();

 private:
  const std::atomic<bool>* prev_;
};

struct ClientOptions {
  // Lets passwords and session tokens go over plain http to a host that is
  // not loopback (KELVARO_ALLOW_HTTP=1).
  bool allowPlainHTTP = false;
  // "host:port:address" entries that take the resolver's place for those
  // names (CURLOPT_RESOLVE); for tests that reach a loopback peer by name.
  std::vector<std::string> resolve;
};

// Whether the environment opts in to plain http: KELVARO_ALLOW_HTTP is "1".
bool plainHTTPAllowed();

// Plain http to a host other than "localhost", 127.0.0.0/8 or [::1]: what
// is sent can be read and changed on the way.
bool plainRemoteURL(std::string_view url);

// Immutable after New and safe to share between threads: it keeps no token
// and no other state; each call opens its own HTTP handle.
class Client {
 public:
  static Result<Client> New(std::string_view url, ClientOptions opts = {});
  const std::string& base() const { return base_; }
  // Plain http to a remote host without the opt-in: sign-in, registration
  // and every call with a token fail with kErrPlainHTTP before anything is
  // sent.
  bool refusesSecrets() const { return refusesSecrets_; }

  // Account.
  Status Register(Deadline d, const std::string& email, const std::string& name, const std::string& password) const;
  Result<Session> Login(Deadline d, const std::string& email, const std::string& password) const;
  Status Visit(Deadline d, const std::string& token) const;
  Status Logout(Deadline d, const std::string& token) const;
  Result<User> Profile(Deadline d, const std::string& token) const;
  Result<User> UpdateName(Deadline d, const std::string& token, const std::string& name) const;
  Status UpdatePassword(Deadline d, const std::string& token, const std::string& current,
                        const std::string& next) const;
  Result<std::string> Version(Deadline d) const;

  // Teams.
  Result<std::vector<Team>> Teams(Deadline d, const std::string& token) const;
  Result<Team> CreateTeam(Deadline d, const std::string& token, const std::string& name) const;
  Result<Team> UpdateTeam(Deadline d, const std::string& token, uint64_t team, const std::string& name) const;
  Status SetDefaultTeam(Deadline d, const std::string& token, uint64_t team) const;
  Status QuitTeam(Deadline d, const std::string& token, uint64_t team) const;
  Status BreakupTeam(Deadline d, const std::string& token, uint64_t team) const;

  // Members.
  Result<std::vector<Member>> Members(Deadline d, const std::string& token, uint64_t team) const;
  Result<Member> InviteMember(Deadline d, const std::string& token, uint64_t team, const std::string& email) const;
  Result<Member> UpdateMember(Deadline d, const std::string& token, uint64_t team, uint64_t member,
                              const std::string& name, const std::string& title) const;
  Status TransferOwner(Deadline d, const std::string& token, uint64_t team, uint64_t member) const;
  Status DeleteMember(Deadline d, const std::string& token, uint64_t team, uint64_t member) const;

  // Hosts.
  Result<std::vector<Term>> Terms(Deadline d, const std::string& token, uint64_t team) const;
  Result<std::vector<Term>> AllTerms(Deadline d, const std::string& token, uint64_t team) const;
  Result<Term> CreateTerm(Deadline d, const std::string& token, uint64_t team, const TermInput& in) const;
  Result<Term> UpdateTerm(Deadline d, const std::string& token, uint64_t team, uint64_t host,
                          const TermInput& in) const;
  Status DeleteTerm(Deadline d, const std::string& token, uint64_t team, uint64_t host) const;
  Result<service::Credential> Credential(Deadline d, const std::string& token, uint64_t team, uint64_t host) const;

  // Permissions.
  Result<PermView> Permissions(Deadline d, const std::string& token, uint64_t team) const;
  Status AddPermission(Deadline d, const std::string& token, uint64_t team, const std::string& key,
                       const std::string& domainType, uint64_t domainParam) const;
  Status DeletePermission(Deadline d, const std::string& token, uint64_t team, uint64_t grant) const;
  Result<PermView> TermPermissions(Deadline d, const std::string& token, uint64_t team, uint64_t host) const;
  Status AddTermPermission(Deadline d, const std::string& token, uint64_t team, uint64_t host,
                           const std::string& key, const std::string& domainType, uint64_t domainParam) const;
  Status DeleteTermPermission(Deadline d, const std::string& token, uint64_t team, uint64_t host,
                              uint64_t grant) const;

  // Commands.
  Result<std::vector<CommandRecord>> Commands(Deadline d, const std::string& token, uint64_t team,
                                              const CommandQuery& q) const;
  // The new record's id; 0 when the reply names none.
  Result<uint64_t> RecordCommand(Deadline d, const std::string& token, uint64_t team, uint64_t host,
                                 const CommandInput& in) const;
  Status SetCommandOutput(Deadline d, const std::string& token, uint64_t team, uint64_t host, uint64_t id,
                          const std::string& output) const;

 private:
  Client(std::string base, ClientOptions opts);
  // The one request path. A reply body is handed back only when wanted and
  // not blank; nullopt then means "leave the result empty".
  Result<std::optional<nlohmann::json>> doRequest(Deadline d, std::string_view method, const std::string& path,
                                                  const std::string& token, const OrderedJson* body,
                                                  bool wantReply) const;
  Result<std::vector<Term>> termList(Deadline d, const std::string& token, uint64_t team,
                                     std::string_view suffix) const;

  std::string base_;
  bool refusesSecrets_ = false;
  std::vector<std::string> resolve_;
};

// "/teams/<team>/commands" with the query keys in sorted order, or no "?".
std::string commandsPath(uint64_t team, const CommandQuery& q);

// The installation's description, computed afresh at each call.
ClientInfo localClientInfo();
std::string localTimezone();
// The rule behind localTimezone, for any zone name, TZ value and abbreviation.
std::string localTimezoneFrom(std::string_view zoneName, std::optional<std::string_view> tzEnv,
                              std::string_view abbreviation);

}  // namespace kelvaro::service
