// Build-time settings, the remote endpoints document and version comparison.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvaro::config {

inline constexpr std::string_view AppVersion = "1.3.1";

// The vendor's web site (an HTTPS origin), set at build time.
std::string_view OfficialSite();

// The service URL that start-up falls back to: plain HTTP on 127.0.0.1:7070,
// or the endpoints document's serviceURL once LoadRemoteEndpoints applied it.
std::string DefaultServiceURL();

// OfficialSite without surrounding blanks and trailing "/", + "/endpoints.json".
std::string EndpointsURL();
// The same rule for any site address.
std::string endpointsURLFor(std::string_view site);

// Address check shared with the service client: it must parse as
// scheme "://" host, with neither empty.
bool isServiceURL(std::string_view url);

inline constexpr std::chrono::milliseconds kEndpointsTimeout{5000};
inline constexpr size_t kEndpointsBodyLimit = 1 << 20;

// Fetches EndpointsURL() with a 5 s overall time-out and applies it.
Status LoadRemoteEndpoints();
// The same for any address and time-out; a non-blank serviceURL becomes
// DefaultServiceURL, a blank one changes nothing.
Status loadRemoteEndpoints(const std::string& address, std::chrono::milliseconds timeout = kEndpointsTimeout);
// The document's serviceURL, untrimmed.
Result<std::string> fetchRemoteEndpoints(const std::string& address, std::chrono::milliseconds timeout);

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  bool operator==(const Version&) const = default;
};
// Nothing when the text is no version.
std::optional<Version> parseVersion(std::string_view text);
// a is older than b; false when either is no version.
bool VersionLess(std::string_view a, std::string_view b);

}  // namespace kelvaro::config
