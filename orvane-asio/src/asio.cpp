// Asio's and Beast's implementation, compiled once for the whole tree.
#include <utility>
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
