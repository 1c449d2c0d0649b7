// Asio's TLS implementation, compiled once for the targets that use it.
#include <utility>
#include <boost/asio/ssl/impl/src.hpp>
