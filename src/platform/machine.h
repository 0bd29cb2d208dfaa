// Facts about this machine that the service is told at sign-in: its time
// zone as the system states it, and what the machine is.
#pragma once

#include <optional>
#include <string>

namespace kelvaro::platform {

// The local zone's IANA name ("" when TZ decides or it cannot be told).
std::string localZoneName();
// TZ as set, nullopt when unset.
std::optional<std::string> tzVariable();
// The abbreviation of the zone in force now ("CST"), "" when unknown.
std::string localZoneAbbreviation();

// The operating system's name as the service spells it.
std::string systemName();
// The processor family as the service spells it ("amd64", "arm64"), else the
// kernel's own name for it.
std::string cpuArch();
// The maker's model name (DMI product name), at most 256 bytes of valid
// UTF-8 without surrounding space; "" when unknown.
std::string deviceModel();

}  // namespace kelvaro::platform
