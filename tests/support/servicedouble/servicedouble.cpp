/*
 * Stands in for the HTTP service with an in-memory state, so that client code can be tested
 * against scripted or realistic answers. The transport passes a parsed request to handle, which
 * logs it, looks for a matching script and otherwise lets route answer from state_. The result is
 * a Plan that the transport carries out, including delays, gates and dropped connections. Tests
 * fill the state through the add methods and read the log from their own threads, so mu_ guards
 * the state, the scripts and the log.
 */
#include "servicedouble.h"

#include <algorithm>
#include <ctime>

#include "base/random.h"
#include "base/text.h"
#include "service/records.h"

namespace kelvaro::testing {

using nlohmann::json;

namespace {

// Cuts a path into segments that are views into the caller's string, which must outlive them.
// "/teams/7" gives "teams" and "7", "/teams/" gives "teams" and an empty segment, and "/" gives
// one empty segment. A path without a leading slash gives none.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 1;
  if (path.empty() || path[0] != '/') return out;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool matchPattern(std::string_view pattern, std::string_view path) {
  auto p = splitPath(pattern), s = splitPath(path);
  if (p.size() != s.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] != "*" && p[i] != s[i]) return false;
  return true;
}

// Accepts plain decimal digits, with no sign or spaces. The largest 64-bit value has 20 digits,
// hence the length limit.
std::optional<uint64_t> parseId(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    // Detects wrap-around: 18446744073709551616 passes the length check, but its last step wraps
    // to 0, and 0 / 10 differs from the previous v.
    if (next / 10 != v) return std::nullopt;
    v = next;
  }
  return v;
}

// Decodes form encoding, so "a%20b+c" becomes "a b c". A percent sign without two hex digits after
// it is kept as it is: "100%" stays "100%".
std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int a = i + 1 < s.size() ? hex(s[i + 1]) : -1, b = i + 2 < s.size() ? hex(s[i + 2]) : -1;
      if (a < 0 || b < 0) {
        out += c;
      } else {
        out += static_cast<char>(a * 16 + b);
        i += 2;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::string standardReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Texts set up by a test may hold any bytes; a throwing dump would end the
// server thread, so bad sequences go out as U+FFFD like the service's would.
std::string dumpText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string errorBody(std::string_view text) { return dumpText(json{{"error", text}}); }

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Body fields as the double reads them: strict types, missing is empty.
struct Body {
  json j = json::object();
  bool ok = true;
  std::string str(const char* k) const {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  bool has(const char* k) const { return j.contains(k); }
};

Body readBody(const RecordedRequest& req) {
  Body b;
  if (req.body.empty()) return b;
  // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that isn't an
  // object, such as an array, is refused as well, and j is reset to an object so that str and has
  // stay usable.
  b.j = json::parse(req.body, nullptr, false);
  if (b.j.is_discarded() || !b.j.is_object()) {
    b.ok = false;
    b.j = json::object();
  }
  return b;
}

}  // namespace

// ---- RecordedRequest ----------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Names compare without regard to ASCII case, and the first match wins when a header is
  // repeated.
  for (const auto& [k, v] : headers)
    if (equalFoldAscii(k, name)) return v;
  return std::nullopt;
}

// Text that isn't JSON yields a discarded value instead of an exception; check is_discarded()
// before using it.
nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

// "a=1&b" gives a as "1" and b as an empty string. If a key is repeated, the last value wins.
// Splitting comes before decoding, so an encoded "&" or "=" stays part of its value.
std::map<std::string, std::string> RecordedRequest::queryValues() const {
  std::map<std::string, std::string> out;
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    out[formDecode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : formDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// ---- Reply helpers ------------------------------------------------------------

Reply Reply::Status(int status, std::string error, std::string reason) {
  Reply r;
  r.status = status;
  r.error = std::move(error);
  r.reason = std::move(reason);
  return r;
}
Reply Reply::Json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
Reply Reply::Text(std::string body, int status, std::string contentType) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}
// Stores just the size; the padding itself is built in handle when a request matches.
Reply Reply::Huge(size_t bytes) {
  Reply r;
  r.oversize = bytes;
  return r;
}
Reply Reply::Drop() {
  Reply r;
  r.drop = true;
  return r;
}
Reply Reply::Raw(std::string bytes) {
  Reply r;
  r.raw = std::move(bytes);
  return r;
}
// passThrough makes handle take the answer from route, so the client gets the normal reply, only
// later.
Reply Reply::Delay(std::chrono::milliseconds d) {
  Reply r;
  r.delay = d;
  r.passThrough = true;
  return r;
}
// Unlike Delay, the wait ends with the connection being closed and no answer sent.
Reply Reply::Stall(std::chrono::milliseconds d) {
  Reply r;
  r.delay = d;
  r.drop = true;
  return r;
}
Reply Reply::Hold(std::shared_ptr<Gate> gate) {
  Reply r;
  r.gate = std::move(gate);
  r.passThrough = true;
  return r;
}
Reply Reply::Redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  // An explicit empty body, because handle would send "{}" if none were set.
  r.body = "";
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

// ---- State lookups ------------------------------------------------------------

UserRec* State::user(uint64_t id) {
  // This and the lookups below return pointers into vectors, or null when nothing matches. Adding
  // or erasing rows in the same vector can invalidate them.
  for (auto& u : users)
    if (u.id == id) return &u;
  return nullptr;
}
UserRec* State::userByEmail(std::string_view email) {
  for (auto& u : users)
    if (equalFoldAscii(u.email, email)) return &u;
  return nullptr;
}
TeamRec* State::team(uint64_t id) {
  for (auto& t : teams)
    if (t.id == id) return &t;
  return nullptr;
}
MemberRec* State::member(uint64_t team, uint64_t user) {
  for (auto& m : members)
    if (m.teamId == team && m.userId == user) return &m;
  return nullptr;
}
// The team has to match as well as the id, so a host can't be reached through another team's path.
TermRec* State::term(uint64_t team, uint64_t id) {
  for (auto& t : terms)
    if (t.teamId == team && t.id == id) return &t;
  return nullptr;
}

// ---- Set-up -------------------------------------------------------------------

void ServiceDouble::initState() {
  // The keys are what addGrant accepts as a permission: this set for team-wide grants, the one
  // below for grants on a single host.
  state_.teamSections = {
      {1, "team_manage", "团队管理", "修改团队信息、管理成员"},
      {2, "term_manage", "主机管理", "添加、修改和删除主机"},
      {3, "command_audit", "命令审计", "查看团队成员执行的命令"},
  };
  state_.termSections = {
      {11, "term_connect", "连接主机", "打开终端和文件管理"},
      {12, "term_edit", "修改主机", "修改主机信息和密码"},
  };
}

// Takes no lock itself; the callers hold mu_. Users, teams, hosts, commands and grants draw from
// the same counter, so an id used for one kind isn't handed out for another unless setNextId moves
// the counter back.
uint64_t ServiceDouble::newId() { return state_.nextId++; }

uint64_t ServiceDouble::addUser(const std::string& email, const std::string& name, const std::string& password) {
  std::lock_guard lock(mu_);
  uint64_t id = newId();
  state_.users.push_back({id, email, name, password, ""});
  return id;
}

std::string ServiceDouble::issueToken(uint64_t user) {
  auto bytes = secureRandomBytes(16);
  std::string token = "tok-" + (bytes ? hexLower(*bytes) : std::to_string(user));
  std::lock_guard lock(mu_);
  state_.tokens[token] = user;
  return token;
}

// The owner gets a member row too, since route finds the caller's team through st.member. That row
// counts toward memberScale: a scale of 2 leaves room for one more member, and a negative one sets
// no limit.
uint64_t ServiceDouble::addTeam(uint64_t owner, const std::string& name, int64_t memberScale) {
  std::lock_guard lock(mu_);
  uint64_t id = newId();
  state_.teams.push_back({id, name, owner, now(), memberScale});
  state_.members.push_back({id, owner, true, true, "", "", now(), now()});
  // The owner's first team becomes the default; later ones leave the choice alone.
  if (!state_.defaultTeam.count(owner)) state_.defaultTeam[owner] = id;
  return id;
}

void ServiceDouble::addMember(uint64_t team, uint64_t user, bool admin, bool termAdmin, const std::string& title) {
  std::lock_guard lock(mu_);
  state_.members.push_back({team, user, admin, termAdmin, "", title, now(), now()});
}

uint64_t ServiceDouble::addTerm(uint64_t team, const std::string& mark, const std::string& ip, int64_t port,
                                const std::string& user, const std::string& password) {
  std::lock_guard lock(mu_);
  uint64_t id = newId();
  state_.terms.push_back({id, team, mark, ip, port, user, password});
  return id;
}

uint64_t ServiceDouble::addCommand(uint64_t team, uint64_t term, uint64_t user, const std::string& command,
                                   const std::string& output, const std::string& startedAt, int64_t outputState) {
  std::lock_guard lock(mu_);
  uint64_t id = newId();
  std::string sshUser;
  // Copies the login name as it is now, so later edits to the host don't change the record. For an
  // unknown host it stays empty.
  if (auto* t = state_.term(team, term)) sshUser = t->user;
  state_.commands.push_back({id, team, term, user, command, output, !output.empty(), outputState, startedAt, sshUser});
  return id;
}

void ServiceDouble::setVersion(const std::string& version) {
  std::lock_guard lock(mu_);
  state_.version = version;
}

void ServiceDouble::setNextId(uint64_t id) {
  std::lock_guard lock(mu_);
  state_.nextId = id;
}

void ServiceDouble::loadDemo(const std::optional<DemoSsh>& ssh) {
  // With an sshd at hand, the demo hosts keep their marks but all point at it with its account. No
  // lock is taken here because the add methods take it themselves.
  auto host = [&](uint64_t team, const std::string& mark, const std::string& ip, int64_t port,
                  const std::string& user, const std::string& password) {
    if (ssh) return addTerm(team, mark, "127.0.0.1", ssh->port, ssh->user, ssh->password);
    return addTerm(team, mark, ip, port, user, password);
  };
  uint64_t demo = addUser("demo@kelvaro.test", "演示用户", "demo1234");
  uint64_t lin = addUser("lin@kelvaro.test", "林工", "demo1234");
  uint64_t ops = addTeam(demo, "运维组", 20);
  uint64_t dev = addTeam(lin, "开发组", -1);
  addMember(ops, lin, true, false, "管理员");
  addMember(dev, demo, false, true, "开发");
  uint64_t local = host(ops, "本机", "127.0.0.1", 22, "root", "root");
  host(ops, "构建机", "10.0.0.12", 22, "build", "build-pass");
  host(dev, "测试机", "10.0.0.20", 2222, "dev", "dev-pass");
  // The two start times differ in form on purpose of coverage: this one has an offset and is
  // 00:00:00 UTC, the next has a fraction and a Z and falls 9 h 30 min 15.5 s later.
  addCommand(ops, local, demo, "ls -la", "total 0", "2026-01-02T08:00:00+08:00");
  addCommand(ops, local, lin, "uptime", "", "2026-01-02T09:30:15.5Z", 0);
}

// ---- Scripting and log --------------------------------------------------------

void ServiceDouble::script(const std::string& method, const std::string& pattern, Reply reply) {
  std::lock_guard lock(mu_);
  // A count of zero or less means no limit, stored as -1. It must be read before reply is moved
  // from on the next line.
  int left = reply.times > 0 ? reply.times : -1;
  // New scripts go to the front and handle takes the first match, so a later script overrides an
  // earlier one for the same path. Once its count is used up, the earlier one applies again.
  scripts_.insert(scripts_.begin(), Script{method, pattern, std::move(reply), left});
}

void ServiceDouble::clearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

// Returns a copy, since the server thread may append to the log as soon as the lock is released.
std::vector<RecordedRequest> ServiceDouble::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

size_t ServiceDouble::requestCount() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

RecordedRequest ServiceDouble::lastRequest() const {
  std::lock_guard lock(mu_);
  return log_.empty() ? RecordedRequest{} : log_.back();
}

void ServiceDouble::clearRequests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

// Turns one request into a Plan without sending or waiting for anything itself. The lock covers
// the log and the script search and is released before route, which takes mu_ again.
ServiceDouble::Plan ServiceDouble::handle(const RecordedRequest& req) {
  Plan plan;
  std::optional<Reply> scripted;
  {
    std::lock_guard lock(mu_);
    log_.push_back(req);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if ((it->method == req.method || it->method == "*") && matchPattern(it->pattern, req.path)) {
        scripted = it->reply;
        // With a count of 2, the first match leaves 1 and the second reaches 0 and removes the
        // script; -1 is never counted down. Erasing invalidates the iterator, so the reply is
        // copied beforehand and the loop ends right after.
        if (it->left > 0 && --it->left == 0) scripts_.erase(it);
        break;
      }
    }
  }
  plan.headers.push_back({"Content-Type", "application/json"});
  if (scripted && scripted->gate) {
    plan.gate = scripted->gate;
    // Called once the request is in the log and mu_ is free, before any answer has been worked
    // out.
    plan.gate->arrive();
  }
  // Delay and Hold scripts change when the answer goes out, not what it says, so route still
  // produces it here and its state changes take effect at once.
  if (!scripted || scripted->passThrough) {
    if (scripted) plan.delay = scripted->delay;
    Response r = route(req);
    plan.status = r.status;
    plan.reason = standardReason(r.status);
    plan.body = std::move(r.body);
    return plan;
  }
  const Reply& s = *scripted;
  plan.delay = s.delay;
  // The order of the checks matters: raw bytes come first, then a drop, and both ignore status,
  // headers and body. The delay is already set, so it applies to either of them.
  if (s.raw) {
    plan.kind = Plan::Raw;
    plan.body = *s.raw;
    return plan;
  }
  if (s.drop) {
    plan.kind = Plan::Drop;
    return plan;
  }
  plan.status = s.status;
  plan.reason = s.reason.empty() ? standardReason(s.status) : s.reason;
  // Replaces the default header list, so that the script's own content type is used.
  plan.headers = {{"Content-Type", s.contentType}};
  for (const auto& h : s.headers) plan.headers.push_back(h);
  // Size wins over body, and body over error. The JSON around the padding adds 14 characters, so
  // Huge(1000) sends 1014 bytes.
  if (s.oversize > 0) {
    plan.body = "{\"padding\":\"" + std::string(s.oversize, 'x') + "\"}";
  } else if (s.body) {
    plan.body = *s.body;
  } else if (s.error) {
    plan.body = errorBody(*s.error);
  } else {
    plan.body = "{}";
  }
  return plan;
}

// ---- The API ------------------------------------------------------------------

ServiceDouble::Response ServiceDouble::route(const RecordedRequest& req) {
  auto fail = [](int status, std::string_view text) { return Response{status, errorBody(text)}; };
  auto ok = [](const json& j) { return Response{200, dumpText(j)}; };
  const json empty = json::object();

  if (!req.body.empty()) {
    auto ct = req.header("Content-Type");
    // A prefix test, so "application/json; charset=utf-8" passes too. Requests without a body need
    // no Content-Type.
    if (!ct || !startsWith(*ct, "application/json")) return fail(415, "请求必须是 JSON");
  }
  Body body = readBody(req);
  if (!body.ok) return fail(400, "请求格式错误");

  // Held until the reply is built, which makes the whole request one step for other threads. The
  // public add methods lock mu_ themselves, so the code below pushes rows directly instead of
  // calling them.
  std::lock_guard lock(mu_);
  State& st = state_;
  auto seg = splitPath(req.path);
  const std::string& m = req.method;

  // The view depends on who asks: is_owner, default, admin and term_admin describe the given
  // user's relation to the team.
  auto teamView = [&](const TeamRec& t, uint64_t user) {
    const MemberRec* mem = st.member(t.id, user);
    const UserRec* owner = st.user(t.ownerId);
    auto d = st.defaultTeam.find(user);
    return json{{"id", t.id},
                {"name", t.name},
                {"owner_id", t.ownerId},
                {"owner_name", owner ? owner->name : ""},
                {"is_owner", t.ownerId == user},
                {"create_time", t.createTime},
                {"default", d != st.defaultTeam.end() && d->second == t.id},
                {"admin", mem && mem->admin},
                {"term_admin", mem && mem->termAdmin},
                {"member_scale", t.memberScale}};
  };
  auto teamsOf = [&](uint64_t user) {
    json list = json::array();
    for (const auto& t : st.teams)
      if (st.member(t.id, user)) list.push_back(teamView(t, user));
    return list;
  };
  auto memberView = [&](const MemberRec& mem) {
    const UserRec* u = st.user(mem.userId);
    const TeamRec* t = st.team(mem.teamId);
    // The alias set within the team takes precedence over the account name.
    return json{{"id", mem.userId},
                {"name", !mem.alias.empty() ? mem.alias : (u ? u->name : "")},
                {"email", u ? u->email : ""},
                {"owner", t && t->ownerId == mem.userId},
                {"phone", u ? u->phone : ""},
                {"user_title", mem.title},
                {"create_time", mem.createTime},
                {"modify_time", mem.modifyTime}};
  };
  auto membersOf = [&](uint64_t team) {
    json list = json::array();
    for (const auto& mem : st.members)
      if (mem.teamId == team) list.push_back(memberView(mem));
    return list;
  };
  // Leaves out the password; the credential request returns it.
  auto termView = [](const TermRec& t) {
    return json{{"id", t.id}, {"mark", t.mark}, {"ip", t.ip}, {"port", t.port}, {"user", t.user}};
  };
  auto userView = [](const UserRec& u) { return json{{"id", u.id}, {"email", u.email}, {"name", u.name}}; };

  // Requests that take no token.
  if (seg.size() == 1) {
    if (m == "POST" && seg[0] == "register") {
      std::string email(trimSpace(body.str("email"))), password = body.str("password");
      if (email.empty() || password.empty()) return fail(400, "邮箱和密码不能为空");
      if (st.userByEmail(email)) return fail(409, "该邮箱已注册");
      UserRec u{newId(), email, body.str("name"), password, ""};
      st.users.push_back(u);
      return ok(json{{"id", u.id}});
    }
    if (m == "POST" && seg[0] == "login") {
      UserRec* u = st.userByEmail(std::string(trimSpace(body.str("email"))));
      if (!u || u->password != body.str("password")) return fail(401, "邮箱或密码错误");
      auto bytes = secureRandomBytes(16);
      std::string token = "tok-" + (bytes ? hexLower(*bytes) : std::to_string(u->id));
      // Adds a token without removing older ones, so one user can be logged in several times.
      st.tokens[token] = u->id;
      return ok(json{{"token", token}, {"user", userView(*u)}, {"teams", teamsOf(u->id)}});
    }
    if (m == "POST" && seg[0] == "visit") return ok(empty);
    if (m == "GET" && seg[0] == "version") return ok(json{{"version", st.version}});
  }

  // Everything else needs a valid bearer token.
  uint64_t uid = 0;
  {
    auto auth = req.header("Authorization");
    if (!auth || !startsWith(*auth, "Bearer ")) return fail(401, "请先登录");
    // 7 is the length of "Bearer " including its space; logout cuts the header the same way.
    auto it = st.tokens.find(auth->substr(7));
    if (it == st.tokens.end()) return fail(401, "登录已过期，请重新登录");
    uid = it->second;
  }
  // issueToken doesn't check its user id, so a token can belong to nobody; such a request ends
  // here.
  UserRec* me = st.user(uid);
  if (!me) return fail(401, "登录已过期，请重新登录");

  if (seg.size() == 1 && m == "POST" && seg[0] == "logout") {
    st.tokens.erase(req.header("Authorization")->substr(7));
    return ok(empty);
  }
  if (seg.size() == 1 && seg[0] == "me") {
    if (m == "GET") return ok(userView(*me));
    if (m == "PUT") {
      std::string name(trimSpace(body.str("name")));
      if (name.empty()) return fail(400, "名称不能为空");
      me->name = name;
      return ok(userView(*me));
    }
  }
  if (seg.size() == 2 && seg[0] == "me" && seg[1] == "password" && m == "PUT") {
    if (body.str("password") != me->password) return fail(400, "当前密码错误");
    if (body.str("new_password").size() < 6) return fail(400, "新密码至少 6 位");
    me->password = body.str("new_password");
    return ok(empty);
  }

  // The empty check must come first: a path without a leading slash has no segments to index.
  if (seg.empty() || seg[0] != "teams") return fail(404, "接口不存在");
  if (seg.size() == 1) {
    if (m == "GET") return ok(json{{"teams", teamsOf(uid)}});
    if (m == "POST") {
      std::string name(trimSpace(body.str("name")));
      if (name.empty()) return fail(400, "团队名称不能为空");
      TeamRec t{newId(), name, uid, now(), -1};
      st.teams.push_back(t);
      st.members.push_back({t.id, uid, true, true, "", "", now(), now()});
      if (!st.defaultTeam.count(uid)) st.defaultTeam[uid] = t.id;
      return ok(teamView(t, uid));
    }
    return fail(404, "接口不存在");
  }

  // A malformed id is treated like an unknown one. A team that doesn't exist gives 404, while an
  // existing team the caller isn't in gives 403.
  auto teamId = parseId(seg[1]);
  TeamRec* team = teamId ? st.team(*teamId) : nullptr;
  if (!team) return fail(404, "团队不存在");
  MemberRec* self = st.member(team->id, uid);
  if (!self) return fail(403, "你不是该团队的成员");
  const bool owner = team->ownerId == uid;
  // Rights build on each other: the owner counts as admin, and an admin as host admin, whatever
  // the flags in the member row say.
  const bool admin = owner || self->admin;
  const bool termAdmin = admin || self->termAdmin;

  if (seg.size() == 2 && m == "PUT") {
    if (!admin) return fail(403, "没有权限");
    std::string name(trimSpace(body.str("name")));
    if (name.empty()) return fail(400, "团队名称不能为空");
    team->name = name;
    return ok(teamView(*team, uid));
  }
  if (seg.size() == 3 && m == "POST") {
    if (seg[2] == "default") {
      st.defaultTeam[uid] = team->id;
      return ok(empty);
    }
    if (seg[2] == "quit") {
      if (owner) return fail(400, "团队所有者不能退出团队");
      std::erase_if(st.members, [&](const MemberRec& x) { return x.teamId == team->id && x.userId == uid; });
      return ok(empty);
    }
    if (seg[2] == "breakup") {
      if (!owner) return fail(403, "只有团队所有者可以解散团队");
      // Copied because team points into st.teams, whose elements are moved about while the last
      // erase_if runs.
      uint64_t id = team->id;
      std::erase_if(st.members, [&](const MemberRec& x) { return x.teamId == id; });
      std::erase_if(st.terms, [&](const TermRec& x) { return x.teamId == id; });
      std::erase_if(st.grants, [&](const GrantRec& x) { return x.teamId == id; });
      std::erase_if(st.commands, [&](const CommandRec& x) { return x.teamId == id; });
      std::erase_if(st.teams, [&](const TeamRec& x) { return x.id == id; });
      for (auto& [u, t] : st.defaultTeam)
        if (t == id) t = 0;
      return ok(empty);
    }
  }

  // Members.
  if (seg.size() >= 3 && seg[2] == "members") {
    if (seg.size() == 3 && m == "GET") return ok(json{{"members", membersOf(team->id)}});
    if (seg.size() == 3 && m == "POST") {
      if (!admin) return fail(403, "没有权限");
      UserRec* u = st.userByEmail(std::string(trimSpace(body.str("email"))));
      if (!u) return fail(404, "该邮箱尚未注册");
      if (st.member(team->id, u->id)) return fail(409, "该用户已是团队成员");
      // The owner's row is part of this count. With a scale of 20, the twentieth member is still
      // accepted and the twenty-first is refused.
      int64_t count = std::count_if(st.members.begin(), st.members.end(),
                                    [&](const MemberRec& x) { return x.teamId == team->id; });
      if (team->memberScale >= 0 && count >= team->memberScale) return fail(400, "团队成员已达上限");
      st.members.push_back({team->id, u->id, false, false, "", "", now(), now()});
      return ok(memberView(st.members.back()));
    }
    // The requests below act on an existing member, so the target is looked up first, and an
    // unknown one gives 404 before rights are checked.
    auto memberId = seg.size() >= 4 ? parseId(seg[3]) : std::nullopt;
    MemberRec* target = memberId ? st.member(team->id, *memberId) : nullptr;
    if (!target) return fail(404, "成员不存在");
    if (seg.size() == 4 && m == "PUT") {
      if (!admin) return fail(403, "没有权限");
      // Both fields are overwritten even if the request leaves them out. An empty name removes the
      // alias, and memberView shows the account name again.
      target->alias = body.str("name");
      target->title = body.str("user_title");
      target->modifyTime = now();
      return ok(memberView(*target));
    }
    if (seg.size() == 4 && m == "DELETE") {
      if (!admin) return fail(403, "没有权限");
      if (target->userId == team->ownerId) return fail(400, "不能移除团队所有者");
      // A copy, since target points into the vector being erased from and may refer to another row
      // midway.
      uint64_t victim = target->userId;
      std::erase_if(st.members, [&](const MemberRec& x) { return x.teamId == team->id && x.userId == victim; });
      return ok(empty);
    }
    if (seg.size() == 5 && seg[4] == "owner" && m == "POST") {
      if (!owner) return fail(403, "只有团队所有者可以转让团队");
      // The new owner gets both flags; the former owner's member row isn't touched, so the flags
      // there still decide what that user may do.
      team->ownerId = target->userId;
      target->admin = target->termAdmin = true;
      return ok(empty);
    }
    return fail(404, "接口不存在");
  }

  // Team-wide permissions.
  auto permView = [&](uint64_t termId, const std::vector<SectionDef>& defs) {
    json sections = json::array();
    for (const auto& d : defs) {
      json holders = json::array();
      for (const auto& g : st.grants) {
        if (g.teamId != team->id || g.termId != termId || g.permission != d.key) continue;
        std::string name = g.domainType == "everyone" ? "所有人" : g.domainType == "team_owner" ? "团队所有者" : "";
        if (g.domainType == "single_user")
          if (const UserRec* u = st.user(g.domainParam)) name = u->name;
        holders.push_back({{"id", g.id},
                           {"user_id", g.domainType == "single_user" ? g.domainParam : 0},
                           {"name", name},
                           {"type", g.domainType},
                           {"read_only", g.domainType == "team_owner"}});
      }
      sections.push_back(
          {{"code", d.code}, {"key", d.key}, {"title", d.title}, {"desc", d.desc}, {"holders", holders}});
    }
    return json{{"sections", sections}, {"members", membersOf(team->id)}};
  };
  // Checks run from the caller's rights to the permission key, the holder type and the parameter.
  // The same grant sent twice is stored twice, under separate ids.
  auto addGrant = [&](uint64_t termId, const std::vector<SectionDef>& defs) -> Response {
    if (!admin) return fail(403, "没有权限");
    std::string key = body.str("permission"), type = body.str("domain_type");
    if (std::none_of(defs.begin(), defs.end(), [&](const SectionDef& d) { return d.key == key; }))
      return fail(400, "权限不存在");
    if (type != "single_user" && type != "everyone" && type != "team_owner") return fail(400, "授权对象类型错误");
    auto p = body.j.find("domain_param");
    // JSON such as 5 is an unsigned number, while -1, 5.0 and "5" are not and get 400. The field
    // is required for every type, though permView shows it for single_user alone.
    if (p == body.j.end() || !p->is_number_unsigned()) return fail(400, "授权对象参数错误");
    uint64_t param = p->get<uint64_t>();
    if (type == "single_user" && !st.member(team->id, param)) return fail(400, "该用户不是团队成员");
    st.grants.push_back({newId(), team->id, termId, key, type, param});
    return ok(empty);
  };
  auto deleteGrant = [&](uint64_t termId, std::string_view idText) -> Response {
    if (!admin) return fail(403, "没有权限");
    auto gid = parseId(idText);
    auto it = std::find_if(st.grants.begin(), st.grants.end(), [&](const GrantRec& g) {
      // The scope must match too, so a grant on a host can't be deleted through the team-wide
      // path, nor the reverse.
      return gid && g.id == *gid && g.teamId == team->id && g.termId == termId;
    });
    if (it == st.grants.end()) return fail(404, "授权不存在");
    st.grants.erase(it);
    return ok(empty);
  };
  if (seg.size() >= 3 && seg[2] == "permissions") {
    if (seg.size() == 3 && m == "GET") return ok(permView(0, st.teamSections));
    if (seg.size() == 3 && m == "POST") return addGrant(0, st.teamSections);
    if (seg.size() == 4 && m == "DELETE") return deleteGrant(0, seg[3]);
    return fail(404, "接口不存在");
  }

  // The team's command audit.
  if (seg.size() == 3 && seg[2] == "commands" && m == "GET") {
    if (!admin) return fail(403, "没有权限");
    auto q = req.queryValues();
    auto contains = [](const std::string& hay, const std::string& needle) {
      // An absent filter reaches here as an empty string, because q[...] creates missing entries,
      // and so it lets every row through.
      return needle.empty() || hay.find(needle) != std::string::npos;
    };
    std::optional<service::Time> from, to;
    for (auto [key, slot] : {std::pair{"from", &from}, std::pair{"to", &to}}) {
      if (!q.count(key)) continue;
      auto t = service::parseRFC3339(q[key]);
      if (!t) return fail(400, "时间格式错误");
      *slot = *t;
    }
    json list = json::array();
    for (const auto& c : st.commands) {
      if (c.teamId != team->id) continue;
      const TermRec* t = st.term(c.teamId, c.termId);
      const UserRec* u = st.user(c.userId);
      std::string mark = t ? t->mark : "", ip = t ? t->ip : "", uname = u ? u->name : "";
      // The server filter looks in both mark and address; one hit is enough. A host deleted since
      // leaves both empty, so its commands show up only without this filter.
      if (!(contains(mark, q["server"]) || contains(ip, q["server"]))) continue;
      if (!contains(uname, q["user"]) || !contains(c.command, q["command"])) continue;
      auto at = service::parseRFC3339(c.startedAt);
      // Both limits are inclusive: a command that started exactly at from or to stays in the list.
      // A row whose start time can't be parsed isn't filtered by time.
      if (from && at && at->before(*from)) continue;
      if (to && at && to->before(*at)) continue;
      list.push_back({{"id", c.id},
                      {"user_id", c.userId},
                      {"user_name", uname},
                      {"term_id", c.termId},
                      {"mark", mark},
                      {"ip", ip},
                      {"ssh_user", c.sshUser},
                      {"command", c.command},
                      {"output", c.output},
                      {"output_state", c.outputState},
                      {"started_at", c.startedAt}});
    }
    return ok(json{{"commands", list}});
  }

  // Hosts.
  if (seg.size() >= 3 && seg[2] == "terms") {
    // Fills t from the body and returns an error reply, or nullopt when all is well. Fields may
    // already be overwritten when it fails, so callers pass a scratch record, not the stored one.
    auto readInput = [&](TermRec& t) -> std::optional<Response> {
      auto port = body.j.find("port");
      if (port != body.j.end() && !port->is_number_integer()) return fail(400, "端口格式错误");
      t.mark = body.str("mark");
      t.ip = std::string(trimSpace(body.str("ip")));
      // A missing port becomes 0, which the range check accepts; 70000 is refused.
      t.port = port != body.j.end() ? port->get<int64_t>() : 0;
      t.user = body.str("user");
      if (t.ip.empty()) return fail(400, "主机地址不能为空");
      if (t.port < 0 || t.port > 65535) return fail(400, "端口格式错误");
      return std::nullopt;
    };
    if (seg.size() == 3 && m == "GET") {
      json list = json::array();
      for (const auto& t : st.terms)
        if (t.teamId == team->id) list.push_back(termView(t));
      return ok(json{{"terms", list}});
    }
    // Has to come before the id lookup below, where "all" would fail to parse and end as 404.
    if (seg.size() == 4 && seg[3] == "all" && m == "GET") {
      if (!termAdmin) return fail(403, "没有权限");
      json list = json::array();
      for (const auto& t : st.terms)
        if (t.teamId == team->id) list.push_back(termView(t));
      return ok(json{{"terms", list}});
    }
    if (seg.size() == 3 && m == "POST") {
      if (!termAdmin) return fail(403, "没有权限");
      TermRec t;
      t.teamId = team->id;
      if (auto bad = readInput(t)) return *bad;
      t.password = body.str("password");
      // The id is drawn after validation, so a refused request doesn't use one up.
      t.id = newId();
      st.terms.push_back(t);
      return ok(termView(t));
    }
    auto termId = seg.size() >= 4 ? parseId(seg[3]) : std::nullopt;
    TermRec* term = termId ? st.term(team->id, *termId) : nullptr;
    if (!term) return fail(404, "主机不存在");
    if (seg.size() == 4 && m == "PUT") {
      if (!termAdmin) return fail(403, "没有权限");
      // Works on a copy, so a rejected update leaves the stored host as it was. Mark and user are
      // replaced even if absent from the body.
      TermRec t = *term;
      if (auto bad = readInput(t)) return *bad;
      // An empty password keeps the stored one.
      if (!body.str("password").empty()) t.password = body.str("password");
      *term = t;
      return ok(termView(*term));
    }
    if (seg.size() == 4 && m == "DELETE") {
      if (!termAdmin) return fail(403, "没有权限");
      uint64_t id = term->id;
      std::erase_if(st.terms, [&](const TermRec& x) { return x.id == id; });
      return ok(empty);
    }
    if (seg.size() == 5 && seg[4] == "credential" && m == "GET")
      return ok(json{{"ip", term->ip}, {"port", term->port}, {"user", term->user}, {"password", term->password}});
    if (seg.size() >= 5 && seg[4] == "permissions") {
      if (seg.size() == 5 && m == "GET") return ok(permView(term->id, st.termSections));
      if (seg.size() == 5 && m == "POST") return addGrant(term->id, st.termSections);
      if (seg.size() == 6 && m == "DELETE") return deleteGrant(term->id, seg[5]);
    }
    if (seg.size() == 5 && seg[4] == "commands" && m == "POST") {
      std::string command = body.str("command");
      // Parsed just to validate it; the record keeps the text as sent, and the audit list returns
      // it unchanged.
      auto started = service::parseRFC3339(body.str("started_at"));
      if (!started) return fail(400, "开始时间格式错误");
      auto set = body.j.find("output_set");
      if (set != body.j.end() && !set->is_boolean()) return fail(400, "请求格式错误");
      CommandRec c{newId(), team->id, term->id, uid, command, body.str("output"),
                   set != body.j.end() && set->get<bool>(), 0, body.str("started_at"), term->user};
      // A request with output_set true is stored with state 1. Without the field the state is 0
      // until the PUT below delivers the output and sets it to 1.
      c.outputState = c.outputSet ? 1 : 0;
      st.commands.push_back(c);
      return ok(json{{"id", c.id}});
    }
    if (seg.size() == 6 && seg[4] == "commands" && m == "PUT") {
      auto cid = parseId(seg[5]);
      auto it = std::find_if(st.commands.begin(), st.commands.end(), [&](const CommandRec& c) {
        // Team and host must match along with the id, so a command can be updated only through the
        // host it was recorded for.
        return cid && c.id == *cid && c.teamId == team->id && c.termId == term->id;
      });
      if (it == st.commands.end()) return fail(404, "命令记录不存在");
      it->output = body.str("output");
      it->outputState = 1;
      return ok(empty);
    }
  }
  return fail(404, "接口不存在");
}

}  // namespace kelvaro::testing
