#pragma once
// "First of several to finish": runs several branches at once and gives the index and result of
// the first to complete; the others are asked to stop.
//
// A branch is a callable returning `boost::asio::awaitable<R>`, called with a `std::stop_token`
// (or with nothing, if it takes none). When the first branch ends, the token of every other branch
// is triggered; `first_of` returns once they have all ended, so branches may safely use what the
// caller owns. A branch therefore has to honour its token: the waits of the primitives here take
// it, `sleep_for` takes it, and an I/O object is stopped with a `std::stop_callback` that cancels
// or closes it. All branches run on one strand, and the stop requests are made from that strand,
// so such a callback may touch the branch's I/O objects directly:
//
//   std::stop_callback cancel(stop, [&] { socket.cancel(); });
//   if (stop.stop_requested()) co_return ...;   // stopped before the callback was registered
//   co_await socket.async_read_some(...);
//
// If the first branch to end threw, `first_of` rethrows that exception; what the others throw
// after being stopped is discarded.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "orvane/core/runtime/detail/park.hpp"

namespace orvane::core {

template <class R>
using FirstValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

/// Which branch ended first (`index`) and its result (the alternative of the same index).
template <class... R>
struct FirstResult {
  std::size_t index;
  std::variant<FirstValue<R>...> value;

  template <std::size_t I>
  auto& get() {
    return std::get<I>(value);
  }
};

template <class F>
concept FirstOfBranch = std::is_invocable_v<F&, std::stop_token> || std::is_invocable_v<F&>;

/// Waits for `d`. Returns true when the time passed, false when `stop` ended the wait first.
boost::asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d,
                                       std::stop_token stop = {});

namespace detail {

template <class A>
struct AwaitableValue;
template <class T, class E>
struct AwaitableValue<boost::asio::awaitable<T, E>> {
  using type = T;
};

template <class F, bool = std::is_invocable_v<F&, std::stop_token>>
struct BranchCall {
  using type = std::invoke_result_t<F&, std::stop_token>;
};
template <class F>
struct BranchCall<F, false> {
  using type = std::invoke_result_t<F&>;
};

template <class F>
using BranchValue = typename AwaitableValue<typename BranchCall<F>::type>::type;

template <class F>
auto call_branch(F& f, std::stop_token token) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) return f(std::move(token));
  else return f();
}

template <class Result>
struct FirstOfState {
  explicit FirstOfState(std::size_t n) : remaining(n) {}

  std::mutex m;
  std::size_t remaining;
  bool decided = false;
  std::optional<Result> result;
  std::exception_ptr error;
  std::stop_source stop;
  Parker* parent = nullptr;

  // Records a branch's end; the first one also stops the others.
  template <class Set>
  void finish(Set&& set) {
    bool first;
    {
      std::lock_guard lock(m);
      first = !decided;
      if (first) {
        decided = true;
        set(*this);
      }
      if (--remaining == 0 && parent) parent->unpark();
    }
    if (first) stop.request_stop();
  }
};

template <std::size_t I, class Result, class F>
boost::asio::awaitable<void> run_branch(std::shared_ptr<FirstOfState<Result>> st, F f) {
  using R = BranchValue<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await call_branch(f, st->stop.get_token());
      st->finish([](FirstOfState<Result>& s) {
        s.result.emplace(Result{I, decltype(Result::value)(std::in_place_index<I>)});
      });
    } else {
      R v = co_await call_branch(f, st->stop.get_token());
      st->finish([&v](FirstOfState<Result>& s) {
        s.result.emplace(Result{I, decltype(Result::value)(std::in_place_index<I>, std::move(v))});
      });
    }
  } catch (...) {
    auto e = std::current_exception();
    st->finish([&e](FirstOfState<Result>& s) { s.error = e; });
  }
}

}  // namespace detail

/// Runs the branches; `outer` stops them all when triggered (the result is then that of the
/// first branch to end after it).
template <FirstOfBranch... Fs>
boost::asio::awaitable<FirstResult<detail::BranchValue<Fs>...>> first_of(std::stop_token outer,
                                                                         Fs... branches) {
  static_assert(sizeof...(Fs) > 0, "first_of needs at least one branch");
  using Result = FirstResult<detail::BranchValue<Fs>...>;
  using State = detail::FirstOfState<Result>;

  auto ex = co_await boost::asio::this_coro::executor;
  auto strand = boost::asio::make_strand(ex);
  auto st = std::make_shared<State>(sizeof...(Fs));

  detail::TaskParker parker;
  struct Detach {
    State& s;
    ~Detach() {
      std::lock_guard lock(s.m);
      s.parent = nullptr;
    }
  } detach{*st};

  // An outside stop is passed on from the strand, like the branches' own.
  auto pass_on = [st, strand] {
    boost::asio::post(strand, [st] { st->stop.request_stop(); });
  };
  std::stop_callback<decltype(pass_on)> outer_cb(outer, pass_on);

  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (boost::asio::co_spawn(strand, detail::run_branch<I, Result>(st, std::move(branches)),
                           boost::asio::detached),
     ...);
  }(std::index_sequence_for<Fs...>{});

  auto arm = [&] {
    std::lock_guard lock(st->m);
    if (st->remaining == 0) parker.unpark(); else st->parent = &parker;
  };
  co_await parker.park(arm);

  std::lock_guard lock(st->m);
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(*st->result);
}

// The result type is left to the body: clang forms a written one before the constraint rules a
// call with a leading std::stop_token out, and fails there.
template <FirstOfBranch... Fs>
auto first_of(Fs... branches) {
  return first_of(std::stop_token{}, std::move(branches)...);
}

}  // namespace orvane::core
