// The desktop's secret store for the session token: the Secret Service
// (GNOME Keyring, KWallet) over D-Bus, through libsecret.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace kelvaro::platform {

// Keeps at most one token, filed under the service URL it belongs to.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The token stored for exactly this URL; "" when there is none.
  virtual Result<std::string> get(const std::string& url) = 0;
  // Replaces whatever was stored with this one token.
  virtual Status put(const std::string& url, const std::string& token) = 0;
  // Removes every stored token.
  virtual Status clearAll() = 0;
};

// The Secret Service of the session bus. Every call fails when none answers.
std::shared_ptr<TokenStore> secretServiceStore();

}  // namespace kelvaro::platform
