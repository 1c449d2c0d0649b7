/*
 * Turns an instance id into a client that holds the path of that instance's socket, or throws when
 * the path cannot be resolved or stat fails on it.
 */
#include "orvane/server/legacy_client.hpp"

#include <sys/stat.h>

#include "orvane/ipc/socket_path.hpp"

namespace orvane::server {

IpcClient IpcClient::create(const core::InstanceId& instance) {
  std::filesystem::path path;
  try {
    path = ipc::discover_veltan_socket(instance.as_str());
  } catch (const ipc::SocketPathError& e) {
    throw IpcClientError::directory(std::string("Socket path resolution: ") + e.what());
  }
  struct stat st {};
  // stat shows that something exists at the path, not that a server is listening on it.
  if (::stat(path.c_str(), &st) != 0) throw IpcClientError::socket_not_found(path);
  return IpcClient(std::move(path));
}

}  // namespace orvane::server
