// The file session's view of its SSH connection: the remote operations the
// file manager runs, behind an interface so that tests can stand in a fake.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sshsess/sshsess.h"

namespace kelvaro::desktop {

class FileConn {
 public:
  virtual ~FileConn() = default;
  virtual void Close() = 0;
  // False once the connection is known to be gone (closed, or the SSH
  // session dropped); a dead one is dialed again, never reused.
  virtual bool Alive() { return true; }
  virtual Result<std::vector<sshsess::FileEntry>> ReadDir(const std::string& path) = 0;
  virtual Status Mkdir(const std::string& path) = 0;
  // Creates an empty file; an existing one is never touched: then the
  // error is of kind ErrExists.
  virtual Status CreateNew(const std::string& path) = 0;
  // Never replaces an existing target.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  virtual Status Remove(const std::string& path) = 0;
  virtual Status RemoveAll(const std::string& path) = 0;  // a link as the link
  // Writes in place (mode, owner and links kept); every byte and the close checked.
  virtual Status WriteFile(const std::string& path, std::string_view bytes) = 0;
  // The local file is replaced only by a complete copy.
  virtual Status Download(const std::string& remote, const std::string& local) = 0;
  virtual Result<std::string> ReadFileLimited(const std::string& path, int64_t limit) = 0;
  // A replaced remote file is replaced only by a complete copy.
  virtual sshsess::UploadResult UploadAll(const std::vector<sshsess::UploadJob>& jobs,
                                          const sshsess::UploadProgress& progress) = 0;
  virtual sshsess::DownloadResult DownloadDir(const std::string& remote, const std::string& local,
                                              const sshsess::DownloadProgress& progress) = 0;
};
using FileConnPtr = std::shared_ptr<FileConn>;

inline const ErrorKind& ErrExists = sshsess::ErrExists;

// Opens the session's connection. The password is the caller's to wipe.
using FileDialer = std::function<Result<FileConnPtr>(const std::string& ip, int port, const std::string& user,
                                                     const std::string& password)>;

// The real one over sshsess::Dial.
FileDialer sshFileDialer();
FileConnPtr wrapSshConn(sshsess::ConnPtr c);

}  // namespace kelvaro::desktop
