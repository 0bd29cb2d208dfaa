// Page URL, query encoding and SIDs of the bridge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "termtypes/terminal.h"

namespace kelvaro::termview {

// Query values are form-encoded with kelvaro::queryEscape / queryUnescape.

// The key/value pairs of a raw query in their order; pairs that do not
// decode are left out.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs parseQuery(std::string_view rawQuery);
// The first value of key, or nullopt when the key is not there.
std::optional<std::string> firstValue(const QueryPairs& q, std::string_view key);

// Splits a request target into path and raw query (without "?" and "#...").
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target);

// 32 lower-case hex digits from 16 secure random bytes.
Result<std::string> newSID();

// Splits at ",", trims blanks around each piece and drops empty pieces.
std::vector<std::string> splitSIDs(std::string_view s);
// The SIDs of a page URL's first sid value; none for a URL without a query.
std::vector<std::string> sidsFromPage(std::string_view url);

// A title as the page URL and the session carry it: every LF -> blank.
std::string cleanTitle(std::string_view title);

// The query of the page URL for panes with these SIDs (same order).
std::string pageQuery(const std::vector<Pane>& panes, const std::vector<std::string>& sids);

}  // namespace kelvaro::termview
