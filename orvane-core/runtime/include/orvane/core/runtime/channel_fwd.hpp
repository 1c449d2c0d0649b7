#pragma once
// The channel's sender and receiver types by name only, for headers that hold pointers or
// references to them: the channel itself pulls in Asio.

namespace orvane::core {

template <class T>
class Sender;
template <class T>
class UnboundedSender;
template <class T>
class DropOldestSender;
template <class T>
class Receiver;

}  // namespace orvane::core
