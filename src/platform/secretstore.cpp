/*
 * Keeps the session token through libsecret's synchronous calls, so each method blocks its caller
 * until the service answers. All calls share one schema, which ties lookup, storing and clearing
 * to the same set of items. Storing clears that set first, and library errors are turned into
 * Error values in one place.
 */
#include "platform/secretstore.h"

#include <libsecret/secret.h>

namespace kelvaro::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.kelvaro.Session",
      SECRET_SCHEMA_NONE,
      {{"url", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of err: the message is copied into msg before the free, and a null err gets a
// generic text.
Error takeError(GError* err, const char* what) {
  std::string msg = std::string(what) + ": " + (err && err->message ? err->message : "secret service error");
  if (err) g_error_free(err);
  return Error(msg);
}

class SecretServiceStore final : public TokenStore {
 public:
  Result<std::string> get(const std::string& url) override {
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "url", url.c_str(), nullptr);
    if (err) return takeError(err, "secret store");
    // A null password without an error means no item matched, which is a normal empty result.
    std::string out = pw ? pw : "";
    if (pw) secret_password_free(pw);  // wipes the copy
    return out;
  }

  Status put(const std::string& url, const std::string& token) override {
    // Storing replaces only an item with the same url, so tokens of other URLs must be cleared
    // first. If the store then fails, the old token is already gone.
    if (Status s = clearAll(); !s) return s;
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kelvaro session",
                                             token.c_str(), nullptr, &err, "url", url.c_str(), nullptr);
    if (err) return takeError(err, "secret store");
    if (!ok) return Error("secret store: not stored");
    return {};
  }

  Status clearAll() override {
    GError* err = nullptr;
    // No attributes: every item of the schema.
    secret_password_clear_sync(schema(), nullptr, &err, nullptr);
    if (err) return takeError(err, "secret store");
    return {};
  }
};

}  // namespace

std::shared_ptr<TokenStore> secretServiceStore() { return std::make_shared<SecretServiceStore>(); }

}  // namespace kelvaro::platform
