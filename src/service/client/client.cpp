/*
 * Turns typed calls into single HTTP requests with JSON bodies and turns the answers back into
 * records, lists or a plain status. Each endpoint method builds a path and perhaps a body, passes
 * them to doRequest, and gives the outcome to a small decoder or reads the JSON itself. doRequest
 * applies the deadline, the thread's stop flag and the rule on secrets over plain http, then maps
 * transport and service failures to error texts. A Client does not change during a call; the one
 * state outside it is a thread-local stop flag, set and restored by CallStop scopes. Bodies that
 * hold passwords are wiped after use.
 */
#include "service/client/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdlib>
#include <memory>

#include "base/http.h"
#include "base/text.h"
#include "config/config.h"
#include "platform/machine.h"

namespace kelvaro::service {

namespace {

// What the libcurl callbacks gather during one transfer. doRequest keeps it on its stack, so it
// has to outlive curl_easy_perform.
struct Exchange {
  std::string statusText;
  std::string body;
  // True once the blank line after a header block has arrived. doRequest uses it to tell "never
  // got an answer" from "the answer broke off".
  bool headersDone = false;
  // Set when the body reached kReplyLimit (4u << 20, or 4194304 bytes) and the rest was refused.
  bool cut = false;
};

// libcurl passes one complete header line at a time, without a terminating null, hence the
// string_view with an explicit length. Returning any count other than size * n would abort the
// transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (auto status = httpStatusText(line)) {
    x->statusText = std::move(*status);
    x->headersDone = false;
  } else if (line == "\r\n" || line == "\n") {
    // Interim 1xx replies are followed by the real one; its status line resets the flag.
    x->headersDone = true;
  }
  return size * n;
}

// Returning 0 for a non-empty chunk makes libcurl stop with CURLE_WRITE_ERROR. doRequest accepts
// that code only when the cut flag is set, so the two must stay in step.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  // Stopping at the cap is no error in itself: the cut is reported by the flag.
  return appendCapped(x->body, std::string_view(data, size * n), kReplyLimit, x->cut) ? size * n : 0;
}

// Rejects control characters, tab included, because a line break inside the token would end the
// header line early. The unsigned char matters: with a signed char, bytes from 0x80 up would be
// negative and fail the < 0x20 test.
bool safeHeaderValue(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Overwrites the bytes before clear(), while size() still covers them. explicit_bzero is used
// because a plain memset of a dying buffer may be optimised away.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Clears the texts of a flat JSON object in place (bodies and replies that
// carried a password). Only one level deep: a reply can nest arbitrarily.
template <class J>
void wipeTexts(J& j) {
  // Scalars and arrays are left alone. For objects, get_ref gives the stored string itself; a
  // get<std::string>() here would wipe only a copy.
  if (!j.is_object()) return;
  for (auto& item : j)
    if (item.is_string()) wipe(item.template get_ref<std::string&>());
}

// Common ending for calls that return one record. A request error passes through unchanged, no
// reply body gives a value-initialised T and counts as success, and JSON that does not fit T
// becomes kErrUndecodable.
template <class T>
Result<T> decodeInto(Result<std::optional<nlohmann::json>> reply) {
  if (!reply) return reply.error();
  T value{};
  if (!reply->has_value()) return value;
  if (!fromJson(**reply, value)) return Error(std::string(kErrUndecodable));
  return value;
}

// A list under key of an envelope object; missing or null gives an empty list.
template <class T>
Result<std::vector<T>> decodeList(Result<std::optional<nlohmann::json>> reply, std::string_view key) {
  // Same three outcomes as decodeInto, except that the list sits under a key of an outer object,
  // so a bare JSON array is rejected by expectObject.
  if (!reply) return reply.error();
  std::vector<T> out;
  if (!reply->has_value()) return out;
  const nlohmann::json& j = **reply;
  if (!json::expectObject(j, "reply") || !json::readList(j, key, out)) return Error(std::string(kErrUndecodable));
  return out;
}

// For calls whose answer carries nothing of interest: keeps the error, if there is one, and
// discards the rest. A default Status means success.
Status dropped(Result<std::optional<nlohmann::json>> reply) {
  if (!reply) return reply.error();
  return {};
}

// Decimal text of an id for use in a path; digits need no escaping.
std::string id(uint64_t v) { return std::to_string(v); }

}  // namespace

// Needs exactly "1"; values such as "true" or "1 " leave plain http off, as does an unset
// variable.
bool plainHTTPAllowed() {
  const char* v = std::getenv("KELVARO_ALLOW_HTTP");
  return v && std::string_view(v) == "1";
}

// Errs on the strict side: when the URL cannot be parsed, or no parser handle can be made, it
// answers true and secrets are withheld.
bool plainRemoteURL(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return true;
  std::string text(url);
  // CURLU_NON_SUPPORT_SCHEME lets schemes unknown to libcurl parse too, so that they reach the
  // scheme comparison below instead of failing here.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return true;
  // Copies one URL part out and frees libcurl's buffer. A part that is absent comes back as an
  // empty string.
  auto part = [&](CURLUPart what) {
    char* p = nullptr;
    std::string out;
    if (curl_url_get(u.get(), what, &p, 0) == CURLUE_OK && p) out = p;
    curl_free(p);
    return out;
  };
  if (strcasecmp(part(CURLUPART_SCHEME).c_str(), "http") != 0) return false;
  // The name as written decides, never what it resolves to.
  std::string host = part(CURLUPART_HOST);
  if (strcasecmp(host.c_str(), "localhost") == 0) return false;
  // IPv6 hosts come with their brackets, which inet_pton does not accept, so "[::1]" is tested as
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a{};
    std::string inner = host.substr(1, host.size() - 2);
    return !(inet_pton(AF_INET6, inner.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a));
  }
  in_addr a{};
  return !(inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127);
}

// The initialisers depend on member order: base_ is declared first, so plainRemoteURL already sees
// the stored base. The answer is computed once here and every later call relies on it.
Client::Client(std::string base, ClientOptions opts)
    : base_(std::move(base)), refusesSecrets_(!opts.allowPlainHTTP && plainRemoteURL(base_)),
      resolve_(std::move(opts.resolve)) {}

Result<Client> Client::New(std::string_view url, ClientOptions opts) {
  std::string_view s = trimSpace(url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (!config::isServiceURL(s)) return Error(std::string(kErrBadURL));
  return Client(std::string(s), std::move(opts));
}

namespace {

// One pointer per thread, null when no CallStop is active. The flag is not owned and has to
// outlive the scope that names it.
thread_local const std::atomic<bool>* callStop = nullptr;

// libcurl calls this repeatedly during a transfer; a nonzero return aborts it, and doRequest then
// takes its failure path.
int onProgress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

// Scopes nest: each one remembers the flag before it and puts it back on destruction. They must
// therefore end in reverse order, on the thread that made them.
CallStop::CallStop(const std::atomic<bool>* flag) : prev_(callStop) { callStop = flag; }
CallStop::~CallStop() { callStop = prev_; }
const std::atomic<bool>* CallStop::current() { return callStop; }

// Runs in a fixed order: refuse what must not be sent, check time and stop flag, set up the
// handle, perform, then sort the outcome into transport error, service error, empty reply or JSON.
// Each call makes and frees its own handle, which is why the method can be const and run on
// several threads at once.
Result<std::optional<nlohmann::json>> Client::doRequest(Deadline d, std::string_view method,
                                                        const std::string& path, const std::string& token,
                                                        const OrderedJson* body, bool wantReply) const {
  std::string payload;
  if (body) payload = dumpJson(*body);
  // Wipes the serialised body on every way out, early returns included. It is declared before the
  // curl handle, so it runs after the handle is gone; libcurl reads the payload without copying
  // it.
  struct Wipe {
    std::string& s;
    ~Wipe() { wipe(s); }
  } wipePayload{payload};

  if (!safeHeaderValue(token)) return Error("invalid header field value for \"Authorization\"");
  // Covers calls that carry a token. Register and Login pass an empty one, so they make this check
  // themselves; Version has nothing secret and may go over plain http.
  if (!token.empty() && refusesSecrets_) return Error(std::string(kErrPlainHTTP));
  std::string url = base_ + path;

  // A remainder under one millisecond truncates to 0 and fails here. It must not go further,
  // because libcurl takes a timeout of 0 as no limit at all.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now());
  if (left.count() <= 0) return Error(std::string(kErrNoConnection));
  const std::atomic<bool>* stop = callStop;
  // Catches a flag that was raised before the call, so that no connection is opened for it.
  if (stop && stop->load()) return Error(std::string(kErrNoConnection));
  // With 45 s left the call gets 30000 ms, with 5 s left it gets 5000 ms.
  long timeoutMs = static_cast<long>(std::min(left, kCallTimeout).count());

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Error(std::string(kErrNoConnection));
  CURL* c = h.get();

  struct curl_slist* list = nullptr;
  // curl_slist_append copies the line and returns the list head, so temporaries are fine as
  // arguments.
  auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  if (body) add("Content-Type: application/json");
  else add("Content-Type:");  // libcurl would add a form type to a POST without body
  // An empty value removes the header. Without "Expect: 100-continue" a larger body is sent at
  // once rather than after a wait for an interim reply.
  add("Expect:");
  std::string auth;
  if (!token.empty()) {
    auth = "Authorization: Bearer " + token;
    add(auth);
  }
  // libcurl keeps only a pointer to this list, so the owner has to live until the transfer is
  // over. The same holds for the resolve list below.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  struct curl_slist* names = nullptr;
  for (const auto& r : resolve_) names = curl_slist_append(names, r.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolved(names, curl_slist_free_all);

  Exchange x;
  // The raw reply may hold a password or session token, so its buffer is wiped on every exit.
  // Parsed JSON is a separate copy that this does not reach.
  struct WipeBody {
    std::string& s;
    ~WipeBody() { wipe(s); }
  } wipeBody{x.body};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters in a program that makes calls
  // from several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Loopback is never sent through a proxy from the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A proxy's CONNECT answer is not the service's: it must not count as "headers received".
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Redirects are not followed: a 3xx answer lands in the status >= 300 branch below and is
  // reported as an error.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (resolved) curl_easy_setopt(c, CURLOPT_RESOLVE, resolved.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // libcurl leaves progress callbacks off by default, so NOPROGRESS has to be cleared for
  // onProgress to run. Without a flag they stay off.
  if (stop) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (method == "POST") curl_easy_setopt(c, CURLOPT_POST, 1L);
    else curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    // A POST without a body still sets a size of 0; otherwise libcurl would try to read the data
    // from its read callback. Setting POSTFIELDS implies POST, and for PUT the custom request
    // above replaces the method name.
    if (body || method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    }
  }

  CURLcode rc = curl_easy_perform(c);
  if (!auth.empty()) wipe(auth);
  // A reply cut at the limit is let through so that its status still counts: an error status gives
  // an error message as usual, while a success goes on to the parser with the shortened text.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && x.cut)) {
    // Before the headers were complete, every failure becomes the one fixed message. After that,
    // libcurl's own text is used, the detailed one in errbuf if it was filled.
    if (!x.headersDone) return Error(std::string(kErrNoConnection));
    return Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  // Applies whether or not the caller wanted a reply. A body such as {"error":"name taken"} yields
  // "name taken"; a body that is not JSON, or has no such text, falls back to the status line.
  if (status >= 300) {
    std::string text;
    if (auto j = parseJson(x.body)) {
      if (const nlohmann::json* e = json::find(*j, "error"); e && e->is_string()) text = e->get<std::string>();
    }
    if (!text.empty()) return Error(std::move(text));
    return Error("Brovane 返回 " + x.statusText);
  }
  // An empty optional is a success, for instance after a 204. The decoders turn it into a default
  // value or an empty list.
  if (!wantReply || isBlank(x.body)) return std::optional<nlohmann::json>();
  auto j = parseJson(x.body);
  if (!j) return Error(std::string(kErrUndecodable));
  return std::optional<nlohmann::json>(std::move(*j));
}

// ---- Account ------------------------------------------------------------------

Status Client::Register(Deadline d, const std::string& email, const std::string& name,
                        const std::string& password) const {
  // doRequest would not stop this one, since the token it gets is empty while the password sits in
  // the body.
  if (refusesSecrets_) return Error(std::string(kErrPlainHTTP));
  OrderedJson body{{"email", email}, {"name", name}, {"password", password}};
  Status st = dropped(doRequest(d, "POST", "/register", "", &body, false));
  // doRequest wipes only its serialised copy; the JSON object holds the password as well. The
  // status is kept in a variable so that this can run before the return.
  wipeTexts(body);
  return st;
}

Result<Session> Client::Login(Deadline d, const std::string& email, const std::string& password) const {
  if (refusesSecrets_) return Error(std::string(kErrPlainHTTP));
  ClientInfo info = localClientInfo();
  OrderedJson body{{"email", email}, {"password", password}};
  // A named object, because begin() and end() must come from the same JSON value.
  const OrderedJson infoJson = toJson(info);
  // The client details are merged in at the top level beside the password. That keeps the body
  // flat, which wipeTexts relies on.
  for (auto it = infoJson.begin(); it != infoJson.end(); ++it) body[it.key()] = it.value();
  auto r = decodeInto<Session>(doRequest(d, "POST", "/login", "", &body, true));
  wipeTexts(body);
  return r;
}

// Sends the same client details as Login, but under an existing session token and as the whole
// body.
Status Client::Visit(Deadline d, const std::string& token) const {
  OrderedJson body = toJson(localClientInfo());
  return dropped(doRequest(d, "POST", "/visit", token, &body, false));
}

Status Client::Logout(Deadline d, const std::string& token) const {
  return dropped(doRequest(d, "POST", "/logout", token, nullptr, false));
}

// A blank success reply gives a default User rather than an error; the other calls that end in
// decodeInto behave alike.
Result<User> Client::Profile(Deadline d, const std::string& token) const {
  return decodeInto<User>(doRequest(d, "GET", "/me", token, nullptr, true));
}

Result<User> Client::UpdateName(Deadline d, const std::string& token, const std::string& name) const {
  OrderedJson body{{"name", name}};
  return decodeInto<User>(doRequest(d, "PUT", "/me", token, &body, true));
}

Status Client::UpdatePassword(Deadline d, const std::string& token, const std::string& current,
                              const std::string& next) const {
  // Both the current and the new password are top-level texts, so the one wipe below clears the
  // two of them.
  OrderedJson body{{"password", current}, {"new_password", next}};
  Status st = dropped(doRequest(d, "PUT", "/me/password", token, &body, false));
  wipeTexts(body);
  return st;
}

// Unlike the other reads, an empty result is an error here: a blank reply body and a version made
// only of spaces both end in kErrNoVersion.
Result<std::string> Client::Version(Deadline d) const {
  auto reply = doRequest(d, "GET", "/version", "", nullptr, true);
  if (!reply) return reply.error();
  std::string v;
  if (reply->has_value()) {
    if (!json::expectObject(**reply, "reply") || !json::readString(**reply, "version", v))
      return Error(std::string(kErrUndecodable));
  }
  std::string trimmed(trimSpace(v));
  if (trimmed.empty()) return Error(std::string(kErrNoVersion));
  return trimmed;
}

// ---- Teams --------------------------------------------------------------------

Result<std::vector<Team>> Client::Teams(Deadline d, const std::string& token) const {
  return decodeList<Team>(doRequest(d, "GET", "/teams", token, nullptr, true), "teams");
}

Result<Team> Client::CreateTeam(Deadline d, const std::string& token, const std::string& name) const {
  OrderedJson body{{"name", name}};
  return decodeInto<Team>(doRequest(d, "POST", "/teams", token, &body, true));
}

Result<Team> Client::UpdateTeam(Deadline d, const std::string& token, uint64_t team, const std::string& name) const {
  OrderedJson body{{"name", name}};
  return decodeInto<Team>(doRequest(d, "PUT", "/teams/" + id(team), token, &body, true));
}

// An action without a body: the path says everything and the POST goes out with length 0. QuitTeam
// and BreakupTeam work the same way.
Status Client::SetDefaultTeam(Deadline d, const std::string& token, uint64_t team) const {
  return dropped(doRequest(d, "POST", "/teams/" + id(team) + "/default", token, nullptr, false));
}

Status Client::QuitTeam(Deadline d, const std::string& token, uint64_t team) const {
  return dropped(doRequest(d, "POST", "/teams/" + id(team) + "/quit", token, nullptr, false));
}

Status Client::BreakupTeam(Deadline d, const std::string& token, uint64_t team) const {
  return dropped(doRequest(d, "POST", "/teams/" + id(team) + "/breakup", token, nullptr, false));
}

// ---- Members ------------------------------------------------------------------

Result<std::vector<Member>> Client::Members(Deadline d, const std::string& token, uint64_t team) const {
  return decodeList<Member>(doRequest(d, "GET", "/teams/" + id(team) + "/members", token, nullptr, true),
                            "members");
}

Result<Member> Client::InviteMember(Deadline d, const std::string& token, uint64_t team,
                                    const std::string& email) const {
  OrderedJson body{{"email", email}};
  return decodeInto<Member>(doRequest(d, "POST", "/teams/" + id(team) + "/members", token, &body, true));
}

Result<Member> Client::UpdateMember(Deadline d, const std::string& token, uint64_t team, uint64_t member,
                                    const std::string& name, const std::string& title) const {
  // The title travels under the key "user_title", not "title".
  OrderedJson body{{"name", name}, {"user_title", title}};
  return decodeInto<Member>(
      doRequest(d, "PUT", "/teams/" + id(team) + "/members/" + id(member), token, &body, true));
}

Status Client::TransferOwner(Deadline d, const std::string& token, uint64_t team, uint64_t member) const {
  return dropped(
      doRequest(d, "POST", "/teams/" + id(team) + "/members/" + id(member) + "/owner", token, nullptr, false));
}

Status Client::DeleteMember(Deadline d, const std::string& token, uint64_t team, uint64_t member) const {
  return dropped(doRequest(d, "DELETE", "/teams/" + id(team) + "/members/" + id(member), token, nullptr, false));
}

// ---- Hosts --------------------------------------------------------------------

Result<std::vector<Term>> Client::termList(Deadline d, const std::string& token, uint64_t team,
                                           std::string_view suffix) const {
  // The suffix picks the list while the reply key stays "terms" for both. For team 7, "terms/all"
  // gives "/teams/7/terms/all".
  return decodeList<Term>(
      doRequest(d, "GET", "/teams/" + id(team) + "/" + std::string(suffix), token, nullptr, true), "terms");
}

Result<std::vector<Term>> Client::Terms(Deadline d, const std::string& token, uint64_t team) const {
  return termList(d, token, team, "terms");
}

Result<std::vector<Term>> Client::AllTerms(Deadline d, const std::string& token, uint64_t team) const {
  return termList(d, token, team, "terms/all");
}

Result<Term> Client::CreateTerm(Deadline d, const std::string& token, uint64_t team, const TermInput& in) const {
  OrderedJson body = toJson(in);
  auto r = decodeInto<Term>(doRequest(d, "POST", "/teams/" + id(team) + "/terms", token, &body, true));
  // The top-level texts of the input's JSON form are wiped once the call is over; the caller's
  // TermInput is const and keeps its own. UpdateTerm does the same.
  wipeTexts(body);
  return r;
}

Result<Term> Client::UpdateTerm(Deadline d, const std::string& token, uint64_t team, uint64_t host,
                                const TermInput& in) const {
  OrderedJson body = toJson(in);
  auto r = decodeInto<Term>(doRequest(d, "PUT", "/teams/" + id(team) + "/terms/" + id(host), token, &body, true));
  wipeTexts(body);
  return r;
}

Status Client::DeleteTerm(Deadline d, const std::string& token, uint64_t team, uint64_t host) const {
  return dropped(doRequest(d, "DELETE", "/teams/" + id(team) + "/terms/" + id(host), token, nullptr, false));
}

Result<service::Credential> Client::Credential(Deadline d, const std::string& token, uint64_t team,
                                               uint64_t host) const {
  // Decoded by hand instead of through decodeInto, which would let the parsed reply go without
  // wiping it.
  auto reply = doRequest(d, "GET", "/teams/" + id(team) + "/terms/" + id(host) + "/credential", token, nullptr, true);
  if (!reply) return reply.error();
  service::Credential out;
  // Starts out as success, so a blank reply returns an empty credential instead of an error.
  Status st;
  if (reply->has_value()) {
    st = fromJson(**reply, out);
    // Runs before the status is looked at, so the texts are wiped even when decoding failed.
    wipeTexts(**reply);
  }
  if (!st) return Error(std::string(kErrUndecodable));
  return out;
}

// ---- Permissions --------------------------------------------------------------

Result<PermView> Client::Permissions(Deadline d, const std::string& token, uint64_t team) const {
  return decodeInto<PermView>(doRequest(d, "GET", "/teams/" + id(team) + "/permissions", token, nullptr, true));
}

Status Client::AddPermission(Deadline d, const std::string& token, uint64_t team, const std::string& key,
                             const std::string& domainType, uint64_t domainParam) const {
  // domain_param is always sent, as a number, even when it is 0. AddTermPermission uses the same
  // body and differs only in its path, which names the host.
  OrderedJson body{{"permission", key}, {"domain_type", domainType}, {"domain_param", domainParam}};
  return dropped(doRequest(d, "POST", "/teams/" + id(team) + "/permissions", token, &body, false));
}

// Takes the id of the grant itself, not the permission key that AddPermission takes.
Status Client::DeletePermission(Deadline d, const std::string& token, uint64_t team, uint64_t grant) const {
  return dropped(
      doRequest(d, "DELETE", "/teams/" + id(team) + "/permissions/" + id(grant), token, nullptr, false));
}

Result<PermView> Client::TermPermissions(Deadline d, const std::string& token, uint64_t team, uint64_t host) const {
  return decodeInto<PermView>(
      doRequest(d, "GET", "/teams/" + id(team) + "/terms/" + id(host) + "/permissions", token, nullptr, true));
}

Status Client::AddTermPermission(Deadline d, const std::string& token, uint64_t team, uint64_t host,
                                 const std::string& key, const std::string& domainType,
                                 uint64_t domainParam) const {
  OrderedJson body{{"permission", key}, {"domain_type", domainType}, {"domain_param", domainParam}};
  return dropped(
      doRequest(d, "POST", "/teams/" + id(team) + "/terms/" + id(host) + "/permissions", token, &body, false));
}

Status Client::DeleteTermPermission(Deadline d, const std::string& token, uint64_t team, uint64_t host,
                                    uint64_t grant) const {
  return dropped(doRequest(d, "DELETE", "/teams/" + id(team) + "/terms/" + id(host) + "/permissions/" + id(grant),
                           token, nullptr, false));
}

// ---- Commands -----------------------------------------------------------------

std::string commandsPath(uint64_t team, const CommandQuery& q) {
  std::string query;
  // Puts '&' before every pair but the first. Only the value is escaped, since the keys are fixed
  // words. Team 7 with command "ls" and user "bob" gives "/teams/7/commands?command=ls&user=bob".
  auto add = [&](std::string_view key, const std::string& value) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += queryEscape(value);
  };
  // Sorted by key: command, from, server, to, user.
  if (!q.command.empty()) add("command", q.command);
  // An unset time is left out, so either end of the range can stay open. Set times are written to
  // whole seconds.
  if (q.from.isSet()) add("from", formatRFC3339Seconds(q.from));
  if (!q.server.empty()) add("server", q.server);
  if (q.to.isSet()) add("to", formatRFC3339Seconds(q.to));
  if (!q.user.empty()) add("user", q.user);
  std::string path = "/teams/" + id(team) + "/commands";
  if (!query.empty()) path += "?" + query;
  return path;
}

Result<std::vector<CommandRecord>> Client::Commands(Deadline d, const std::string& token, uint64_t team,
                                                    const CommandQuery& q) const {
  // The query is part of the path given to doRequest, which appends it to the base unchanged;
  // escaping has to be finished by then.
  return decodeList<CommandRecord>(doRequest(d, "GET", commandsPath(team, q), token, nullptr, true), "commands");
}

Result<uint64_t> Client::RecordCommand(Deadline d, const std::string& token, uint64_t team, uint64_t host,
                                       const CommandInput& in) const {
  OrderedJson body = toJson(in);
  // The reply is wanted for its id, which SetCommandOutput later takes as rec to attach the output
  // to this record.
  auto reply = doRequest(d, "POST", "/teams/" + id(team) + "/terms/" + id(host) + "/commands", token, &body, true);
  if (!reply) return reply.error();
  uint64_t out = 0;
  if (reply->has_value()) {
    if (!json::expectObject(**reply, "reply") || !json::readUint(**reply, "id", out))
      return Error(std::string(kErrUndecodable));
  }
  return out;
}

Status Client::SetCommandOutput(Deadline d, const std::string& token, uint64_t team, uint64_t host, uint64_t rec,
                                const std::string& output) const {
  OrderedJson body{{"output", output}};
  return dropped(doRequest(d, "PUT", "/teams/" + id(team) + "/terms/" + id(host) + "/commands/" + id(rec), token,
                           &body, false));
}

// ---- Client information -------------------------------------------------------

std::string localTimezoneFrom(std::string_view zoneName, std::optional<std::string_view> tzEnv,
                              std::string_view abbreviation) {
  // The name "Local" is treated as no name at all. With "Local", a TZ of " Asia/Tokyo " and "JST"
  // the result is "Asia/Tokyo"; if TZ is unset or blank it is "JST".
  if (!zoneName.empty() && zoneName != "Local") return std::string(zoneName);
  if (tzEnv) {
    std::string_view tz = trimSpace(*tzEnv);
    if (!tz.empty()) return std::string(tz);
  }
  return std::string(abbreviation);
}

// Feeds the platform's values to the rule above, which itself reads nothing from the system.
std::string localTimezone() {
  return localTimezoneFrom(platform::localZoneName(), platform::tzVariable(), platform::localZoneAbbreviation());
}

// Login and Visit both send this, so a field added here reaches the service through either call
// once toJson writes it.
ClientInfo localClientInfo() {
  ClientInfo info;
  info.system = platform::systemName();
  info.arch = platform::cpuArch();
  info.version = std::string(config::AppVersion);
  info.timezone = localTimezone();
  info.model = platform::deviceModel();
  return info;
}

}  // namespace kelvaro::service
