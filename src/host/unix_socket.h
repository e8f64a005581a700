#pragma once
// A unix stream socket at a path of any length.  sockaddr_un holds 107
// bytes; a longer path (a deep temporary folder, say) is reached through its
// folder, opened as a descriptor, so the socket's name is what counts, not
// the folder's.

#include <string>

namespace host {

// Binds, or connects, the socket fd at path: 0, or -1 with errno set
// (ENAMETOOLONG when even the name alone does not fit).
int BindUnix(int fd, const std::string& path);
int ConnectUnix(int fd, const std::string& path);

}  // namespace host
