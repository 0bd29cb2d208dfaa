#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/http.h"
#include "base/text.h"
#include "config/config.h"

namespace kelvaro::config {

namespace {

std::mutex defaultMu;
std::string& defaultURL() {
  static std::string url = "http://127.0.0.1:7070";
  return url;
}

struct Fetch {
  std::string statusText;  // of the last response: "200 OK"
  long status = 0;
  std::string body;
  bool cut = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  if (auto status = httpStatusText(std::string_view(data, size * n))) {
    // A new response (after a redirect) starts over.
    f->statusText = std::move(*status);
    f->body.clear();
    f->cut = false;
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  // Stopping at the cap is not an error: the cut is reported by the flag.
  return appendCapped(f->body, std::string_view(data, size * n), kEndpointsBodyLimit, f->cut) ? size * n : 0;
}

// The document's serviceURL, following the service's reading rules: keys
// match without regard to case, unknown keys are ignored, null is empty.
// A parse failure says what and where in words of our own: the parser's own
// text quotes the input it last read, which for a document cut at the limit
// can be most of a megabyte of whatever the site served.
Result<std::string> decodeDocument(const std::string& body, bool cut) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(isValidUtf8(body) ? body : sanitizeUtf8(body));
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte <= body.size()) return Error("decode endpoints: invalid JSON at byte " + std::to_string(e.byte));
    if (cut)
      return Error("decode endpoints: the document is cut at " + std::to_string(kEndpointsBodyLimit) +
                   " bytes and is not complete JSON");
    return Error("decode endpoints: unexpected end of JSON at byte " + std::to_string(body.size()));
  } catch (const nlohmann::json::exception&) {
    return Error("decode endpoints: invalid JSON");
  }
  if (doc.is_null()) return std::string();
  if (!doc.is_object()) return Error("decode endpoints: the document is not a JSON object");
  const nlohmann::json* v = nullptr;
  if (auto it = doc.find("serviceURL"); it != doc.end()) {
    v = &*it;
  } else {
    for (auto it2 = doc.begin(); it2 != doc.end(); ++it2)
      if (equalFoldAscii(it2.key(), "serviceURL")) {
        v = &*it2;
        break;
      }
  }
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return Error("decode endpoints: serviceURL is not a string");
  return v->get<std::string>();
}

}  // namespace

std::string DefaultServiceURL() {
  std::lock_guard lock(defaultMu);
  return defaultURL();
}


bool isServiceURL(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  // scheme ":" "//" authority, both non-empty.
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(url[0])) return false;
  for (char c : url.substr(0, colon))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (startsWith(authority, "[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    port = authority.substr(close + 1);
    if (!port.empty() && port[0] != ':') return false;
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c);
  }
  if (!port.empty())
    for (char c : port.substr(1))
      if (c < '0' || c > '9') return false;
  if (host.empty()) return false;
  // Whatever passes must also be a URL that the HTTP layer can take apart.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  std::string text(url);
  return curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

Result<std::string> fetchRemoteEndpoints(const std::string& address, std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Error(address + ": cannot make an HTTP request");
  Fetch f;
  char errbuf[CURL_ERROR_SIZE] = {0};
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Loopback is never sent through a proxy from the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // A redirect may not leave HTTPS once the document is asked over it.
  const bool secure = equalFoldAscii(address.substr(0, 8), "https://");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &f);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && f.cut)) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return Error(address + ": " + text);
  }
  if (f.status != 200) return Error(address + ": " + f.statusText);
  return decodeDocument(f.body, f.cut);
}

Status loadRemoteEndpoints(const std::string& address, std::chrono::milliseconds timeout) {
  auto url = fetchRemoteEndpoints(address, timeout);
  if (!url) return url.error();
  std::string value(trimSpace(*url));
  if (value.empty()) return {};
  // A document value the client would refuse would stop every start; keep the default instead.
  if (!isServiceURL(value)) return Error("endpoints: serviceURL is not a valid URL");
  std::lock_guard lock(defaultMu);
  defaultURL() = value;
  return {};
}

Status LoadRemoteEndpoints() { return loadRemoteEndpoints(EndpointsURL(), kEndpointsTimeout); }

}  // namespace kelvaro::config
