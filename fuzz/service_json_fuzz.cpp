// Service replies as they come off the wire: any text through the JSON reader
// and every record decoder. No crash, no exception, and whatever decodes
// writes out as JSON that decodes to the same record again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/records.h"

using namespace kelvaro::service;

namespace {

void require(bool ok) {
  if (!ok) abort();
}

// Decode, encode, decode again: the second encoding equals the first.
template <class T>
void roundTrip(const nlohmann::json& j) {
  T v{};
  if (!fromJson(j, v)) return;
  std::string once = dumpJson(toJson(v));
  auto again = parseJson(once);
  require(again.ok());
  T w{};
  require(fromJson(*again, w).ok());
  require(dumpJson(toJson(w)) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parseRFC3339(text.substr(0, 64));
  auto j = parseJson(text);
  if (!j) return 0;
  // Every record at the top, then the reads the client does on its envelopes.
  roundTrip<User>(*j);
  roundTrip<Team>(*j);
  roundTrip<Term>(*j);
  roundTrip<TermInput>(*j);
  roundTrip<Credential>(*j);
  roundTrip<Member>(*j);
  roundTrip<PermHolder>(*j);
  roundTrip<PermSection>(*j);
  roundTrip<PermView>(*j);
  roundTrip<Session>(*j);
  roundTrip<CommandInput>(*j);
  roundTrip<CommandRecord>(*j);
  roundTrip<ClientInfo>(*j);
  if (json::expectObject(*j, "reply")) {
    std::vector<Team> teams;
    std::vector<Member> members;
    std::vector<Term> terms;
    std::vector<CommandRecord> commands;
    (void)json::readList(*j, "teams", teams);
    (void)json::readList(*j, "members", members);
    (void)json::readList(*j, "terms", terms);
    (void)json::readList(*j, "commands", commands);
    std::string s;
    uint64_t id = 0;
    (void)json::readString(*j, "version", s);
    (void)json::readUint(*j, "id", id);
    if (const nlohmann::json* e = json::find(*j, "error"); e && e->is_string()) (void)dumpJson(*e);
  }
  return 0;
}
