// The one frame of a changing request: busy claimed with the token and the
// current team copied in the same step, the service call under a fresh
// deadline, an error to the banner, the follow-ups on success in the same
// task, and busy released at the end of the caller's scope.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "desktop/shell/app.h"

namespace kelvaro::desktop {

// A claim of busy with what was copied under the same lock.
struct requestClaim {
  busyClaim busy;
  std::string token;
  uint64_t team = 0;
  explicit operator bool() const { return static_cast<bool>(busy); }
};

// Claims busy; empty when another request holds it.
inline requestClaim claimRequest(App& a) {
  std::string tok;
  uint64_t team = 0;
  busyClaim b = a.claimBusy(&tok, &team);
  return requestClaim{std::move(b), std::move(tok), team};
}

// Runs `call(deadline, token, team)` on a held claim; without a client the
// answer is kNoConnection. An error goes to the banner; an answer runs
// `then` (with the answer's value, if it has one). False when the request
// failed. The claim stays held: the caller's scope ends it.
template <class Call, class Then>
bool runRequest(App& a, const requestClaim& c, Call&& call, Then&& then) {
  using R = std::decay_t<decltype(call(requestDeadline(), c.token, c.team))>;
  R r = a.client ? call(requestDeadline(), c.token, c.team) : R(kNoConnection);
  if (!r) {
    a.bannerMsg(&r.error(), "");
    return false;
  }
  if constexpr (std::is_same_v<R, Status>)
    then();
  else
    then(std::move(*r));
  return true;
}

// The same without follow-ups.
template <class Call>
bool runRequest(App& a, const requestClaim& c, Call&& call) {
  return runRequest(a, c, std::forward<Call>(call), [](auto&&...) {});
}

// Claims busy and runs the request on the claim, which ends when this
// returns. False when another request held busy (nothing was sent).
template <class Call, class Then>
bool request(App& a, Call&& call, Then&& then) {
  requestClaim c = claimRequest(a);
  if (!c) return false;
  runRequest(a, c, std::forward<Call>(call), std::forward<Then>(then));
  return true;
}

}  // namespace kelvaro::desktop
