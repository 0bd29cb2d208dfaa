// The file session of one host: opening it (credential, a connection of its
// own, the first listing), listing folders, and the counters that drop late
// results. Every network step runs without mu; every result is written under
// mu only after its generation (and sequence) still match.
#include "base/text.h"
#include "desktop/shell/app.h"
#include "desktop/shell/files.h"

namespace kelvaro::desktop {

namespace {

// The volatile writes cannot be optimised away as dead stores. They must come before clear(),
// which sets the size to 0, and they reach this string only, not copies made from it.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

// Blocks on the credential request and the dial, so it belongs in a background task, as retryFiles
// runs it.
void App::openFiles(uint64_t host) {
  int64_t g;
  FileConnPtr old;
  std::string tok;
  uint64_t team;
  {
    std::lock_guard lock(mu);
    old = detachFilesLocked();
    // Read after the detach and under the same lock, so g stands for the session being opened
    // here.
    g = fileGen;
    fileOn = true;
    fileLoading = true;
    fileErr.clear();
    fileEntries = {};
    filePath = "/";
    fileListed = "/";
    fileHost = host;
    page = Page::Files;
    fileTitle.clear();
    for (const auto& t : terms)
      if (t.id == host) fileTitle = t.mark;
    fileDetail.clear();
    tok = token;
    team = teamID;
  }
  if (old) spawn([old] { old->Close(); });
  invalidate();

  if (!client) {
    failFiles(g, kNoConnection);
    return;
  }
  auto cred = client->Credential(service::deadlineIn(kRequestDeadline), tok, team, host);
  wipe(tok);
  if (!cred) {
    failFiles(g, cred.error());
    return;
  }
  auto conn = fileDial(cred->ip, static_cast<int>(cred->port), cred->user, cred->password);
  // Wiped before the result is examined, so a failed dial leaves no password in cred either.
  wipe(cred->password);
  if (!conn) {
    failFiles(g, conn.error());
    return;
  }
  int64_t s = 0;
  bool current;
  {
    std::lock_guard lock(mu);
    // Another host may have been opened during the request and the dial; the connection is stored
    // only if the generation is still ours.
    current = fileGen == g;
    if (current) {
      if (fileTitle.empty()) fileTitle = cred->ip;
      fileDetail = cred->user + "@" + cred->ip;
      fileConn = *conn;
      s = ++fileSeq;
    }
  }
  if (!current) {
    // The session it was made for is gone.
    (*conn)->Close();
    return;
  }
  refreshFiles(s);
}

// Leaves fileRedial as it is: after a failed redial the flag stays set, and retryFiles dials again
// in the same folder. Clearing fileDialing is what lets that next attempt in.
void App::failFiles(int64_t gen, const Error& err) {
  {
    std::lock_guard lock(mu);
    if (fileGen != gen) return;
    fileLoading = false;
    fileDialing = false;
    fileErr = err.message();
  }
  invalidate();
}

void App::openFilePath(const std::string& path) {
  FileConnPtr conn;
  bool redial;
  {
    std::lock_guard lock(mu);
    conn = fileOn ? fileConn : nullptr;
    redial = fileOn && fileRedial;
  }
  // Alive() is asked without mu, which is why the state is checked again under the second lock
  // below.
  if (redial || (conn && !conn->Alive())) return redialFiles(path, conn);
  int64_t s;
  {
    std::lock_guard lock(mu);
    if (!fileOn || !fileConn) return;
    filePath = cleanRemote(path);
    fileLoading = true;
    fileErr.clear();
    fileEditOn = false;
    // The new number makes a listing still under way for the previous folder stale, so it cannot
    // overwrite this one.
    s = ++fileSeq;
  }
  invalidate();
  refreshFiles(s);
}

void App::reloadFiles() {
  int64_t s;
  {
    std::lock_guard lock(mu);
    if (!fileOn || !fileConn) return;
    fileLoading = true;
    fileErr.clear();
    s = ++fileSeq;
  }
  invalidate();
  refreshFiles(s);
}

// Three ways on: a redial that did not succeed is repeated, an existing connection is reloaded or
// replaced, and a host that never got a connection is opened from the start.
void App::retryFiles() {
  bool on, redial;
  FileConnPtr conn;
  uint64_t host;
  std::string path;
  {
    std::lock_guard lock(mu);
    on = fileOn;
    redial = fileRedial;
    conn = fileConn;
    host = fileHost;
    path = filePath;
  }
  if (!on) return;
  if (redial) {
    spawn([this, path] { redialFiles(path, nullptr); });
  } else if (conn) {
    // A connection that dropped is dialed again; the folder stays.
    spawn([this, conn, path] {
      if (conn->Alive()) reloadFiles();
      else redialFiles(path, conn);
    });
  } else if (host != 0) {
    spawn([this, host] { openFiles(host); });
  }
}

// Replaces the connection but keeps the session's generation and folder. dead is the connection
// the caller found dropped; if fileConn is another one by now, there is nothing to do.
void App::redialFiles(const std::string& path, const FileConnPtr& dead) {
  int64_t g;
  FileConnPtr old;
  std::string tok;
  uint64_t team, host;
  {
    std::lock_guard lock(mu);
    if (!fileOn || fileDialing) return;
    if (!fileRedial && fileConn != dead) return;  // dialed again meanwhile
    fileDialing = true;
    // Stays set until a new connection is stored, since fileConn is empty meanwhile and would not
    // show that a redial is due.
    fileRedial = true;
    old = std::move(fileConn);
    fileConn.reset();
    g = fileGen;
    filePath = cleanRemote(path);
    fileLoading = true;
    fileErr.clear();
    fileEditOn = false;
    ++fileSeq;
    host = fileHost;
    tok = token;
    team = teamID;
  }
  if (old) spawn([old] { old->Close(); });
  invalidate();
  if (!client) {
    failFiles(g, kNoConnection);
    return;
  }
  auto cred = client->Credential(service::deadlineIn(kRequestDeadline), tok, team, host);
  wipe(tok);
  if (!cred) {
    failFiles(g, cred.error());
    return;
  }
  auto conn = fileDial(cred->ip, static_cast<int>(cred->port), cred->user, cred->password);
  wipe(cred->password);
  if (!conn) {
    failFiles(g, conn.error());
    return;
  }
  int64_t s = 0;
  bool current;
  {
    std::lock_guard lock(mu);
    current = fileGen == g;
    if (current) {
      fileDialing = fileRedial = false;
      fileDetail = cred->user + "@" + cred->ip;
      fileConn = *conn;
      s = ++fileSeq;
    }
  }
  if (!current) {
    (*conn)->Close();
    return;
  }
  refreshFiles(s);
}

// The folder is read from filePath, not passed in. If a newer request changed it before this lock,
// seq no longer matches and the result is dropped.
void App::refreshFiles(int64_t seq) {
  FileConnPtr conn;
  std::string path;
  int64_t g;
  {
    std::lock_guard lock(mu);
    conn = fileConn;
    path = filePath;
    g = fileGen;
  }
  if (!conn) return;
  auto listed = conn->ReadDir(path);
  {
    std::lock_guard lock(mu);
    if (fileGen == g && fileSeq == seq) {
      fileLoading = false;
      // Set on failure too, so fileListed and fileEntries always change together; downloads take
      // their folder from it.
      fileListed = path;
      if (!listed) {
        fileErr = listed.error().message();
        fileEntries = {};
      } else {
        fileErr.clear();
        fileEntries = fileItems(*listed);
      }
    }
  }
  invalidate();
}

}  // namespace kelvaro::desktop
