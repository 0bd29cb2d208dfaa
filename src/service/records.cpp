/*
 * Converts the service's records to and from JSON and does the calendar arithmetic their
 * timestamps need. Outgoing data runs from a record through toJson, which fixes the key order, to
 * dumpJson, which writes the text. Incoming text runs through parseJson, which repairs bad UTF-8
 * and lone surrogate escapes before parsing, and then through fromJson, which pulls the fields out
 * with the readers in namespace json. Those readers reset their output before looking at the
 * input, so a missing key leaves a zero value. When decoding fails, the record is cleared and the
 * first error is returned as a Status.
 */
#include "service/records.h"

#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "base/text.h"

namespace kelvaro::service {

using Json = nlohmann::json;

namespace {

// Zeroing has to come before clear(), which sets the size to 0 and would leave nothing to
// overwrite. explicit_bzero is used because a compiler may drop a plain memset on memory that is
// about to be released.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its very end and January and February
  // belong to the year before.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted first to round down. An
  // era is 400 years, or 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. 1 March gives 0, and 1 January gives (153 * 10 + 2) / 5 +
  // 1 - 1 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and
  // doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, using the same March-based years. Day -1 becomes z = 719467, era
// 4, doe 135079, yoe 369, doy 305 and mp 9, which is 1969-12-31.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days counted so far are taken out before dividing by 365; otherwise the last days of
  // a long cycle would spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March = 0, so 10 and 11 are January and February, which belong to the
  // following calendar year; the next line adds that year back.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table directly. parseRFC3339 checks the month before
// calling this.
unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

std::string formatTime(const Time& t, bool withFraction) {
  if (!t.set) return "";
  // The offset is added so that the date and clock fields show local time; the suffix written at
  // the end lets a reader undo it.
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t days = local / 86400, secs = local % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. With local =
  // -1, days 0 and secs -1 become day -1 and 86399, printed as 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out = buf;
  if (withFraction && t.nanos > 0) {
    // Padding to nine digits keeps the leading zeros that give the fraction its value. 500000000
    // prints as ".500000000" and is trimmed to ".5"; the trimming stops before the dot because
    // nanos is above 0 and so has a nonzero digit.
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    // The sign is split off first so that hours and minutes are both computed from a positive
    // number: -5400 gives "-01:30".
    int off = t.offsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

std::string typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}

// Builds the message shared by the field readers, for example "json: cannot read string into field
// id of type uint64". It names the JSON type but leaves out the value.
Error typeError(std::string_view key, const Json& v, std::string_view want) {
  return Error("json: cannot read " + typeName(v) + " into field " + std::string(key) + " of type " +
               std::string(want));
}

template <class J>
std::string dumpAny(const J& j) {
  try {
    return j.dump(-1, ' ', false, J::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";  // not reached with the replace handler
  }
}

}  // namespace

// ---- Time -------------------------------------------------------------------

Time Time::fromUnix(int64_t seconds, int32_t n, int32_t offset) {
  // The values are stored unchecked, so the caller must keep n within 0..999999999. Marking the
  // result as set is what tells the 1970 epoch apart from an unset time.
  Time t;
  t.unixSeconds = seconds;
  t.nanos = n;
  t.offsetSeconds = offset;
  t.set = true;
  return t;
}

Time Time::fromSystem(std::chrono::system_clock::time_point tp, int32_t offset) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  int64_t s = ns / 1000000000, n = ns % 1000000000;
  // nanos must not be negative, so a time before 1970 borrows a second. A quarter second before
  // the epoch gives s = 0, n = -250000000, which becomes s = -1, n = 750000000.
  if (n < 0) {
    n += 1000000000;
    --s;
  }
  return fromUnix(s, static_cast<int32_t>(n), offset);
}

Time Time::local(std::chrono::system_clock::time_point tp) {
  time_t secs = std::chrono::system_clock::to_time_t(tp);
  struct tm tmv {};
  int32_t off = 0;
  // The offset is looked up for this very instant, so daylight saving is that of tp and not of
  // today. If the lookup fails, the offset stays 0 and the time is written as UTC.
  if (localtime_r(&secs, &tmv)) off = static_cast<int32_t>(tmv.tm_gmtoff);
  return fromSystem(tp, off);
}

Time Time::localNow() { return local(std::chrono::system_clock::now()); }

std::chrono::system_clock::time_point Time::systemTime() const {
  using namespace std::chrono;
  // The zone offset is lost here, and fractions finer than the system clock's tick are cut off. A
  // default, unset Time comes out as the 1970 epoch, so callers need to check isSet() first.
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(unixSeconds) + nanoseconds(nanos)));
}

bool Time::sameInstant(const Time& o) const {
  // Unlike operator==, which also compares the offsets, this treats 12:00Z and 13:00+01:00 as
  // equal.
  if (!set || !o.set) return set == o.set;
  return unixSeconds == o.unixSeconds && nanos == o.nanos;
}

bool Time::before(const Time& o) const {
  // Comparing nanos directly also works before 1970, because nanos counts forward from unixSeconds
  // even when that is negative. The set flags are not looked at.
  return unixSeconds < o.unixSeconds || (unixSeconds == o.unixSeconds && nanos < o.nanos);
}

std::string formatRFC3339(const Time& t) { return formatTime(t, true); }
std::string formatRFC3339Seconds(const Time& t) { return formatTime(t, false); }

// Reads the text left to right with a cursor i. The two lambdas below advance it only when they
// match, and a mismatch in a required part ends in the same error.
Result<Time> parseRFC3339(std::string_view s) {
  const Error bad("parsing time \"" + sanitizeUtf8(s) + "\": not an RFC 3339 time");
  size_t i = 0;
  auto digits = [&](size_t n, int64_t& out) {
    // The length is checked before any character is read, so text that is cut short fails instead
    // of running past the end.
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int64_t y, mo, d, h, mi, sec;
  if (!digits(4, y) || !lit('-') || !digits(2, mo) || !lit('-') || !digits(2, d)) return bad;
  if (!(lit('T') || lit('t'))) return bad;
  if (!digits(2, h) || !lit(':') || !digits(2, mi) || !lit(':') || !digits(2, sec)) return bad;
  // The order matters: the month range is tested before daysInMonth uses the month as an index. A
  // leap second written as :60 is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, static_cast<unsigned>(mo)) || h > 23 || mi > 59 || sec > 59)
    return bad;
  int64_t nanos = 0;
  if (lit('.')) {
    size_t start = i;
    // Each digit is worth a tenth of the one before, so ".5" gives 5 * 100000000 nanoseconds.
    // After nine digits scale reaches 0, and further digits are consumed but dropped without
    // rounding.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) {
        nanos += (s[i] - '0') * scale;
        scale /= 10;
      }
      ++i;
    }
    // A dot must be followed by at least one digit.
    if (i == start) return bad;
  }
  int64_t offset = 0;
  if (lit('Z') || lit('z')) {
    offset = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int64_t oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh > 23 || om > 59) return bad;
    // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad;
  }
  // Anything left after the zone, even a space, makes the whole text invalid.
  if (i != s.size()) return bad;
  int64_t local = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                  mi * 60 + sec;
  // The fields are local time, so subtracting the offset gives UTC: 1970-01-01T01:00:00+01:00 is
  // 3600 - 3600 = 0. The offset is kept with the result so it can be written back the same way.
  return Time::fromUnix(local - offset, static_cast<int32_t>(nanos), static_cast<int32_t>(offset));
}

// The set flags are tested first because before() ignores them. Two equal bounds are refused as
// well, since before() is strict.
Status AuditRange(const Time& from, const Time& to) {
  if (!from.set || !to.set || from.before(to)) return {};
  return Error("开始时间不能晚于结束时间");
}

// Declaring a destructor suppresses the implicit move operations, so std::move on these records
// makes a copy. Each copy wipes its own password when it is destroyed.
TermInput::~TermInput() { wipe(password); }
Credential::~Credential() { wipe(password); }

// ---- JSON readers -------------------------------------------------------------

namespace json {

// The result points into j and is valid only while j lives and is not changed. Without an exact
// match, the first key in the object's sorted order wins: looking up "id" among "ID" and "Id"
// finds "ID".
const nlohmann::json* find(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it != j.end()) return &*it;
  for (auto i = j.begin(); i != j.end(); ++i)
    if (equalFoldAscii(i.key(), key)) return &*i;
  return nullptr;
}

// Null passes because find() returns nothing for it, so its fields then read as missing and take
// their zero values.
Status expectObject(const nlohmann::json& j, std::string_view what) {
  if (j.is_object() || j.is_null()) return {};
  return Error("json: cannot read " + typeName(j) + " into " + std::string(what));
}

Status readString(const nlohmann::json& j, std::string_view key, std::string& out) {
  // Resetting first means a missing key, a null and a wrong type all leave the output empty and
  // not holding an old value. The other readers follow the same pattern.
  out.clear();
  const nlohmann::json* v = find(j, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeError(key, *v, "string");
  out = v->get_ref<const std::string&>();
  return {};
}

Status readUint(const nlohmann::json& j, std::string_view key, uint64_t& out) {
  out = 0;
  const nlohmann::json* v = find(j, key);
  if (!v || v->is_null()) return {};
  // This test must come first: is_number_integer() is also true for unsigned values, and reading a
  // large one as int64_t would change it.
  if (v->is_number_unsigned()) {
    out = v->get<uint64_t>();
    return {};
  }
  // Covers non-negative numbers stored as signed, as happens when the JSON value was built in code
  // from an int. Negative numbers and floats, even 1.0, fall through to the error.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(v->get<int64_t>());
    return {};
  }
  return typeError(key, *v, "uint64");
}

Status readInt(const nlohmann::json& j, std::string_view key, int64_t& out) {
  out = 0;
  const nlohmann::json* v = find(j, key);
  if (!v || v->is_null()) return {};
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    // The parser stores non-negative integers as unsigned, so values above the signed range arrive
    // here. 9223372036854775808 is refused rather than turning negative.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return typeError(key, *v, "int64");
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  return typeError(key, *v, "int64");
}

Status readBool(const nlohmann::json& j, std::string_view key, bool& out) {
  out = false;
  const nlohmann::json* v = find(j, key);
  if (!v || v->is_null()) return {};
  // Numbers and strings are not converted, so 1 and "true" are both errors.
  if (!v->is_boolean()) return typeError(key, *v, "bool");
  out = v->get<bool>();
  return {};
}

Status readTime(const nlohmann::json& j, std::string_view key, Time& out) {
  out = Time{};
  const nlohmann::json* v = find(j, key);
  if (!v || v->is_null()) return {};
  // An empty string passes this test but then fails to parse, so "no time" has to arrive as null,
  // a missing key or the zero instant.
  if (!v->is_string()) return typeError(key, *v, "time");
  auto t = parseRFC3339(v->get_ref<const std::string&>());
  if (!t) return t.error();
  // The zero instant, 0001-01-01T00:00:00Z in any offset, is how a service
  // writes "no time": it reads as unset.
  constexpr int64_t kZeroInstant = -62135596800;
  // The comparison is made after the offset was removed, so 0001-01-01T08:00:00+08:00 counts too.
  // out was reset above and stays unset.
  if (t->unixSeconds == kZeroInstant && t->nanos == 0) return {};
  out = *t;
  return {};
}

}  // namespace json

// ---- Encoding -----------------------------------------------------------------

std::string dumpJson(const OrderedJson& j) { return dumpAny(j); }
// The two overloads serve two distinct types: OrderedJson writes keys in the order they were
// inserted, while plain json writes them sorted.
std::string dumpJson(const nlohmann::json& j) { return dumpAny(j); }

namespace {

// Reads four hex digits of either case and returns -1 when fewer than four characters remain or
// one is not a hex digit.
int hexValue(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The text with every \u escape of a surrogate that has no partner turned
// into \ufffd; nullopt when there is none. The parser would refuse the whole
// reply for one such escape, which other clients write for cut emoji.
std::optional<std::string> replaceLoneSurrogates(std::string_view s) {
  if (s.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string out;
  // End of the part of s already handled, either copied to out or replaced.
  size_t copied = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) continue;
    if (s[i + 1] != 'u') {
      ++i;  // a two-character escape, \" and \\ among them
      continue;
    }
    int v = hexValue(s, i + 2);
    // The -1 for bad hex digits lands here as well, so a malformed escape is left as it is for the
    // parser to report.
    if (v < 0xD800 || v > 0xDFFF) {
      i += 1;
      continue;
    }
    // A pair takes twelve characters, i to i + 11: a high half D800..DBFF followed directly by a
    // low half DC00..DFFF.
    if (v <= 0xDBFF && i + 11 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      int low = hexValue(s, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    out.append(s.substr(copied, i - copied));
    out += "\\ufffd";
    copied = i + 6;
    i += 5;
  }
  // A replacement sets copied to at least 6, so 0 means that nothing was changed.
  if (copied == 0) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

}  // namespace

Result<nlohmann::json> parseJson(std::string_view text) {
  try {
    // Declared outside the if because text becomes a view into this string and is still used by
    // the lines below.
    std::optional<std::string> valid;
    if (!isValidUtf8(text)) text = *(valid = sanitizeUtf8(text));
    if (auto fixed = replaceLoneSurrogates(text)) return nlohmann::json::parse(*fixed);
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string msg = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!msg.empty() && msg[0] == '[') {
      size_t close = msg.find("] ");
      if (close != std::string::npos) msg = msg.substr(close + 2);
    }
    return Error("json: " + msg);
  }
}

// A list of pairs that each start with a string becomes a JSON object. The keys here and in the
// encoders below have to match those in the fromJson chains.
OrderedJson toJson(const User& v) {
  return OrderedJson{{"id", v.id}, {"email", v.email}, {"name", v.name}};
}

OrderedJson toJson(const Team& v) {
  return OrderedJson{{"id", v.id},
                     {"name", v.name},
                     {"owner_id", v.ownerId},
                     {"owner_name", v.ownerName},
                     {"is_owner", v.isOwner},
                     {"create_time", v.createTime},
                     {"default", v.isDefault},
                     {"admin", v.admin},
                     {"term_admin", v.termAdmin},
                     {"member_scale", v.memberScale}};
}

OrderedJson toJson(const Term& v) {
  return OrderedJson{{"id", v.id}, {"mark", v.mark}, {"ip", v.ip}, {"port", v.port}, {"user", v.user}};
}

// Carries the password in plain form, unlike the encoder for Term, so the result should not end up
// in a log.
OrderedJson toJson(const TermInput& v) {
  return OrderedJson{{"mark", v.mark}, {"ip", v.ip}, {"port", v.port}, {"user", v.user}, {"password", v.password}};
}

OrderedJson toJson(const Credential& v) {
  return OrderedJson{{"ip", v.ip}, {"port", v.port}, {"user", v.user}, {"password", v.password}};
}

OrderedJson toJson(const Member& v) {
  return OrderedJson{{"id", v.id},
                     {"name", v.name},
                     {"email", v.email},
                     {"owner", v.owner},
                     {"phone", v.phone},
                     {"user_title", v.userTitle},
                     {"create_time", v.createTime},
                     {"modify_time", v.modifyTime}};
}

OrderedJson toJson(const PermHolder& v) {
  return OrderedJson{
      {"id", v.id}, {"user_id", v.userId}, {"name", v.name}, {"type", v.type}, {"read_only", v.readOnly}};
}

OrderedJson toJson(const PermSection& v) {
  // Starting from array() makes an empty list encode as [] instead of null.
  OrderedJson holders = OrderedJson::array();
  for (const auto& h : v.holders) holders.push_back(toJson(h));
  return OrderedJson{
      {"code", v.code}, {"key", v.key}, {"title", v.title}, {"desc", v.desc}, {"holders", std::move(holders)}};
}

OrderedJson toJson(const PermView& v) {
  OrderedJson sections = OrderedJson::array(), members = OrderedJson::array();
  for (const auto& s : v.sections) sections.push_back(toJson(s));
  for (const auto& m : v.members) members.push_back(toJson(m));
  return OrderedJson{{"sections", std::move(sections)}, {"members", std::move(members)}};
}

OrderedJson toJson(const Session& v) {
  OrderedJson teams = OrderedJson::array();
  for (const auto& t : v.teams) teams.push_back(toJson(t));
  return OrderedJson{{"token", v.token}, {"user", toJson(v.user)}, {"teams", std::move(teams)}};
}

static OrderedJson timeJson(const Time& t) {
  // An unset time is written as null and not as the "" that formatRFC3339 gives, because readTime
  // reads null as unset but rejects an empty string.
  if (!t.set) return nullptr;
  return formatRFC3339(t);
}

OrderedJson toJson(const CommandInput& v) {
  // Built key by key, since output and output_set may be left out; started_at is written even when
  // unset, as null.
  OrderedJson j = OrderedJson::object();
  j["command"] = v.command;
  if (!v.output.empty()) j["output"] = v.output;
  if (v.outputSet) j["output_set"] = true;
  j["started_at"] = timeJson(v.startedAt);
  return j;
}

OrderedJson toJson(const CommandRecord& v) {
  return OrderedJson{{"id", v.id},
                     {"user_id", v.userId},
                     {"user_name", v.userName},
                     {"term_id", v.termId},
                     {"mark", v.mark},
                     {"ip", v.ip},
                     {"ssh_user", v.sshUser},
                     {"command", v.command},
                     {"output", v.output},
                     {"output_state", v.outputState},
                     {"started_at", timeJson(v.startedAt)}};
}

OrderedJson toJson(const ClientInfo& v) {
  return OrderedJson{{"system", v.system},
                     {"arch", v.arch},
                     {"version", v.version},
                     {"timezone", v.timezone},
                     {"model", v.model}};
}

// ---- Decoding -----------------------------------------------------------------

namespace {

// Runs the field readers in order and stops at the first failure.
struct Reader {
  // Held by reference, so the JSON value must outlive the Reader.
  const Json& j;
  Status status;
  explicit Reader(const Json& in, std::string_view what) : j(in), status(json::expectObject(in, what)) {}
  Reader& str(std::string_view k, std::string& o) { return step(json::readString(j, k, o)); }
  Reader& u64(std::string_view k, uint64_t& o) { return step(json::readUint(j, k, o)); }
  Reader& i64(std::string_view k, int64_t& o) { return step(json::readInt(j, k, o)); }
  Reader& flag(std::string_view k, bool& o) { return step(json::readBool(j, k, o)); }
  Reader& time(std::string_view k, Time& o) { return step(json::readTime(j, k, o)); }
  template <class T>
  Reader& list(std::string_view k, std::vector<T>& o) {
    // readList stops at the first bad item and may leave earlier ones in o. The enclosing fromJson
    // then clears its whole record, so a caller does not see a partial list.
    return step(json::readList(j, k, o));
  }
  template <class T>
  Reader& obj(std::string_view k, T& o) {
    return step(json::readObject(j, k, o));
  }
  Reader& step(Status s) {
    // The field reader has run before its status gets here, so fields after a failure are still
    // read; what is kept is the first error.
    if (status && !s) status = std::move(s);
    return *this;
  }
};

}  // namespace

// The chain is pasted straight after r, so it must start with a dot and can use the names v and r.
// The second reset keeps a half-filled record from reaching the caller, and what names the record
// when the input is not an object.
#define KELVARO_DECODE(T, what, chain)   \
  Status fromJson(const Json& j, T& v) { \
    v = T{};                             \
    Reader r(j, what);                   \
    if (!r.status) return r.status;      \
    r chain;                             \
    if (!r.status) v = T{};              \
    return r.status;                     \
  }

KELVARO_DECODE(User, "user", .u64("id", v.id).str("email", v.email).str("name", v.name))
KELVARO_DECODE(Team, "team",
               .u64("id", v.id)
                   .str("name", v.name)
                   .u64("owner_id", v.ownerId)
                   .str("owner_name", v.ownerName)
                   .flag("is_owner", v.isOwner)
                   .i64("create_time", v.createTime)
                   .flag("default", v.isDefault)
                   .flag("admin", v.admin)
                   .flag("term_admin", v.termAdmin)
                   .i64("member_scale", v.memberScale))
// 0 is "no host" all through the program (the host form, the card being
// connected, command reporting): a host that carries it is refused like any
// other identifier that cannot be one.
Status fromJson(const Json& j, Term& v) {
  v = Term{};
  Reader r(j, "term");
  if (!r.status) return r.status;
  r.u64("id", v.id).str("mark", v.mark).str("ip", v.ip).i64("port", v.port).str("user", v.user);
  // Tested only when the fields read well, so a type error is reported in preference to this one.
  // A missing id and a null record both end up with id 0 and are refused here.
  if (r.status && v.id == 0) r.status = Error("term: id: 0 names no host");
  if (!r.status) v = Term{};
  return r.status;
}
// A missing port reads as 0 and a missing password as an empty string; neither counts as an error
// at this stage.
KELVARO_DECODE(TermInput, "term input",
               .str("mark", v.mark).str("ip", v.ip).i64("port", v.port).str("user", v.user).str("password",
                                                                                                   v.password))
KELVARO_DECODE(Credential, "credential",
               .str("ip", v.ip).i64("port", v.port).str("user", v.user).str("password", v.password))
KELVARO_DECODE(Member, "member",
               .u64("id", v.id)
                   .str("name", v.name)
                   .str("email", v.email)
                   .flag("owner", v.owner)
                   .str("phone", v.phone)
                   .str("user_title", v.userTitle)
                   .i64("create_time", v.createTime)
                   .i64("modify_time", v.modifyTime))
KELVARO_DECODE(PermHolder, "permission holder",
               .u64("id", v.id)
                   .u64("user_id", v.userId)
                   .str("name", v.name)
                   .str("type", v.type)
                   .flag("read_only", v.readOnly))
KELVARO_DECODE(PermSection, "permission section",
               .i64("code", v.code)
                   .str("key", v.key)
                   .str("title", v.title)
                   .str("desc", v.desc)
                   .list("holders", v.holders))
KELVARO_DECODE(PermView, "permission view", .list("sections", v.sections).list("members", v.members))
KELVARO_DECODE(Session, "session", .str("token", v.token).obj("user", v.user).list("teams", v.teams))
KELVARO_DECODE(CommandInput, "command input",
               .str("command", v.command)
                   .str("output", v.output)
                   .flag("output_set", v.outputSet)
                   .time("started_at", v.startedAt))
KELVARO_DECODE(CommandRecord, "command record",
               .u64("id", v.id)
                   .u64("user_id", v.userId)
                   .str("user_name", v.userName)
                   .u64("term_id", v.termId)
                   .str("mark", v.mark)
                   .str("ip", v.ip)
                   .str("ssh_user", v.sshUser)
                   .str("command", v.command)
                   .str("output", v.output)
                   .i64("output_state", v.outputState)
                   .time("started_at", v.startedAt))
KELVARO_DECODE(ClientInfo, "client info",
               .str("system", v.system)
                   .str("arch", v.arch)
                   .str("version", v.version)
                   .str("timezone", v.timezone)
                   .str("model", v.model))

#undef KELVARO_DECODE

}  // namespace kelvaro::service
