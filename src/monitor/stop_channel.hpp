#pragma once

#include <deque>

#include <asio/any_io_executor.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/basic_concurrent_channel.hpp>
#include <asio/experimental/channel_error.hpp>

namespace kr::monitor {

// Asio 1.22 cannot choose traits for the one-argument signature
// void(error_code): two of its partial specialisations match equally well.
// These are the traits later Asio versions pick for that signature.
struct StopChannelTraits {
  template <class... NewSignatures>
  struct rebind {
    using other = StopChannelTraits;
  };
  template <class Element>
  struct container {
    using type = std::deque<Element>;
  };
  using receive_cancelled_signature = void(asio::error_code);
  template <class F>
  static void invoke_receive_cancelled(F f) {
    const asio::error_code error = asio::experimental::error::channel_cancelled;
    std::move(f)(error);
  }
  using receive_closed_signature = void(asio::error_code);
  template <class F>
  static void invoke_receive_closed(F f) {
    const asio::error_code error = asio::experimental::error::channel_closed;
    std::move(f)(error);
  }
};

// Capacity 1, messages carry no data. The sending end is used on the bridge's
// thread while the loop waits on a runtime thread, so it is the thread-safe
// variant of the channel.
using StopChannel =
    asio::experimental::basic_concurrent_channel<asio::any_io_executor, StopChannelTraits,
                                                 void(asio::error_code)>;

}  // namespace kr::monitor
