#pragma once
// The client handle of the older line protocol: the socket of one running instance.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvane/core/model/instance_id.hpp"

namespace orvane::server {

class IpcClientError : public std::runtime_error {
 public:
  enum class Kind { SocketNotFound, Connection, Io, Parse, Serialize, Server, UnexpectedResponse, Directory };
  /// "Socket not found: {path}"
  static IpcClientError socket_not_found(const std::filesystem::path& path) {
    return {Kind::SocketNotFound, "Socket not found: " + path.string()};
  }
  static IpcClientError connection(std::string_view t) { return {Kind::Connection, "Connection error: " + std::string(t)}; }
  static IpcClientError io(std::string_view t) { return {Kind::Io, "IO error: " + std::string(t)}; }
  static IpcClientError parse(std::string_view t) { return {Kind::Parse, "Parse error: " + std::string(t)}; }
  static IpcClientError serialize(std::string_view t) { return {Kind::Serialize, "Serialize error: " + std::string(t)}; }
  static IpcClientError server(std::string_view t) { return {Kind::Server, "Server error: " + std::string(t)}; }
  static IpcClientError unexpected_response() { return {Kind::UnexpectedResponse, "Unexpected response from server"}; }
  static IpcClientError directory(std::string_view t) { return {Kind::Directory, "Directory error: " + std::string(t)}; }
  Kind kind() const noexcept { return kind_; }

 private:
  IpcClientError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
};

class IpcClient {
 public:
  /// The instance's socket: the variable named after its id, else "{id}.sock" in the socket
  /// directory. Opens nothing. Throws IpcClientError (SocketNotFound when the file is missing).
  static IpcClient create(const core::InstanceId& instance);

  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }

 private:
  explicit IpcClient(std::filesystem::path path) : socket_path_(std::move(path)) {}
  std::filesystem::path socket_path_;
};

}  // namespace orvane::server
