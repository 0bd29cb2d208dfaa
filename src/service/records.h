// The records exchanged with the Brovane service and their JSON forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kelvaro::service {

// An instant together with the zone offset it was taken in, so that it can
// be written back with its own offset. The default value is "unset".
struct Time {
  int64_t unixSeconds = 0;
  int32_t nanos = 0;          // 0..999999999
  int32_t offsetSeconds = 0;  // east of UTC
  bool set = false;

  bool isSet() const { return set; }
  static Time fromUnix(int64_t seconds, int32_t nanos = 0, int32_t offsetSeconds = 0);
  static Time fromSystem(std::chrono::system_clock::time_point t, int32_t offsetSeconds);
  // The current instant with the local zone's offset.
  static Time localNow();
  // The given instant with the local zone's offset at that instant.
  static Time local(std::chrono::system_clock::time_point t);
  std::chrono::system_clock::time_point systemTime() const;

  // Same instant (offsets may differ); unset equals only unset.
  bool sameInstant(const Time& o) const;
  // Strictly earlier instant; both must be set.
  bool before(const Time& o) const;
  bool operator==(const Time&) const = default;
};

// RFC 3339 with the time's own offset ("Z" for UTC) and up to nine fraction
// digits, trailing zeros dropped. An unset time gives "".
std::string formatRFC3339(const Time& t);
// The same with whole seconds only.
std::string formatRFC3339Seconds(const Time& t);
Result<Time> parseRFC3339(std::string_view s);

struct User {
  uint64_t id = 0;
  std::string email;
  std::string name;
};

struct Team {
  uint64_t id = 0;
  std::string name;
  uint64_t ownerId = 0;
  std::string ownerName;
  bool isOwner = false;
  int64_t createTime = 0;
  bool isDefault = false;
  bool admin = false;
  bool termAdmin = false;
  int64_t memberScale = 0;  // negative: no limit

  bool unlimited() const { return memberScale < 0; }
};

struct Session {
  std::string token;
  User user;
  std::vector<Team> teams;
};

struct Term {
  uint64_t id = 0;
  std::string mark;
  std::string ip;
  int64_t port = 0;
  std::string user;
};

// Sent to create or change a host; the password only travels outwards.
struct TermInput {
  std::string mark;
  std::string ip;
  int64_t port = 0;
  std::string user;
  std::string password;
  ~TermInput();
};

// A host's SSH login, fetched for one dial and never stored.
struct Credential {
  std::string ip;
  int64_t port = 0;  // <= 0 means 22
  std::string user;
  std::string password;
  ~Credential();
};

struct Member {
  uint64_t id = 0;
  std::string name;
  std::string email;
  bool owner = false;
  std::string phone;
  std::string userTitle;
  int64_t createTime = 0;
  int64_t modifyTime = 0;
};

struct PermHolder {
  uint64_t id = 0;
  uint64_t userId = 0;
  std::string name;
  std::string type;  // "single_user", "everyone" or "team_owner"
  bool readOnly = false;
};

struct PermSection {
  int64_t code = 0;
  std::string key;
  std::string title;
  std::string desc;
  std::vector<PermHolder> holders;
};

struct PermView {
  std::vector<PermSection> sections;
  std::vector<Member> members;
};

struct CommandInput {
  std::string command;
  std::string output;      // left out when empty
  bool outputSet = false;  // left out when false
  Time startedAt;
};

struct CommandRecord {
  uint64_t id = 0;
  uint64_t userId = 0;
  std::string userName;
  uint64_t termId = 0;
  std::string mark;
  std::string ip;
  std::string sshUser;
  std::string command;
  std::string output;
  int64_t outputState = 0;  // 1: the output is stored with the record
  Time startedAt;
};

// The audit's filter; it only travels as query keys.
struct CommandQuery {
  std::string server;
  std::string user;
  std::string command;
  Time from;
  Time to;
};

struct ClientInfo {
  std::string system;
  std::string arch;
  std::string version;
  std::string timezone;
  std::string model;
};

// Fine when a bound is unset or from lies strictly before to.
Status AuditRange(const Time& from, const Time& to);

// ---- JSON forms -------------------------------------------------------------
// Encoding writes every field in the record's order. Decoding ignores unknown
// keys, matches keys without regard to case, reads a missing key or null as
// the zero value and fails on a wrong type or an out-of-range number.

using OrderedJson = nlohmann::ordered_json;

OrderedJson toJson(const User& v);
OrderedJson toJson(const Team& v);
OrderedJson toJson(const Term& v);
OrderedJson toJson(const TermInput& v);
OrderedJson toJson(const Credential& v);
OrderedJson toJson(const Member& v);
OrderedJson toJson(const PermHolder& v);
OrderedJson toJson(const PermSection& v);
OrderedJson toJson(const PermView& v);
OrderedJson toJson(const Session& v);
OrderedJson toJson(const CommandInput& v);
OrderedJson toJson(const CommandRecord& v);
OrderedJson toJson(const ClientInfo& v);

Status fromJson(const nlohmann::json& j, User& v);
Status fromJson(const nlohmann::json& j, Team& v);
Status fromJson(const nlohmann::json& j, Term& v);
Status fromJson(const nlohmann::json& j, TermInput& v);
Status fromJson(const nlohmann::json& j, Credential& v);
Status fromJson(const nlohmann::json& j, Member& v);
Status fromJson(const nlohmann::json& j, PermHolder& v);
Status fromJson(const nlohmann::json& j, PermSection& v);
Status fromJson(const nlohmann::json& j, PermView& v);
Status fromJson(const nlohmann::json& j, Session& v);
Status fromJson(const nlohmann::json& j, CommandInput& v);
Status fromJson(const nlohmann::json& j, CommandRecord& v);
Status fromJson(const nlohmann::json& j, ClientInfo& v);

// JSON text that never throws: invalid UTF-8 in strings becomes U+FFFD.
std::string dumpJson(const OrderedJson& j);
std::string dumpJson(const nlohmann::json& j);
// Parses JSON text; invalid UTF-8 is replaced first so that terminal output
// stored by another client cannot make a whole reply unreadable.
Result<nlohmann::json> parseJson(std::string_view text);

// Field readers behind fromJson, for envelopes and other small objects.
namespace json {
// The value under key: an exact match first, then one that differs only in
// ASCII case. Null when j is not an object or has no such key.
const nlohmann::json* find(const nlohmann::json& j, std::string_view key);
Status readString(const nlohmann::json& j, std::string_view key, std::string& out);
Status readUint(const nlohmann::json& j, std::string_view key, uint64_t& out);
Status readInt(const nlohmann::json& j, std::string_view key, int64_t& out);
Status readBool(const nlohmann::json& j, std::string_view key, bool& out);
Status readTime(const nlohmann::json& j, std::string_view key, Time& out);
// j must be an object or null.
Status expectObject(const nlohmann::json& j, std::string_view what);

template <class T>
Status readList(const nlohmann::json& j, std::string_view key, std::vector<T>& out) {
  out.clear();
  const nlohmann::json* v = find(j, key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return Error("json: " + std::string(key) + ": expected a list");
  out.reserve(v->size());
  for (const auto& item : *v) {
    T rec{};
    if (Status s = fromJson(item, rec); !s) return s;
    out.push_back(std::move(rec));
  }
  return {};
}

template <class T>
Status readObject(const nlohmann::json& j, std::string_view key, T& out) {
  const nlohmann::json* v = find(j, key);
  if (!v || v->is_null()) {
    out = T{};
    return {};
  }
  return fromJson(*v, out);
}
}  // namespace json

}  // namespace kelvaro::service
