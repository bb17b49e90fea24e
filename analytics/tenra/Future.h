#pragma once
// Futures of the tenra library: a shared state that a packaged task fills
// and a future reads without blocking (get_try). The packaged task only
// refers to the state weakly: when every future is gone the work is dropped
// unrun. A packaged task destroyed before it ran breaks its promise.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "analytics/tenra/Task.h"

namespace tenra {
inline namespace v1 {

class future_error : public std::logic_error {
 public:
  explicit future_error(int code) : std::logic_error(text(code)), code_(code) {}
  int code() const noexcept { return code_; }
  // Codes other than 1 to 3 give a fixed text, never a null one, so callers
  // may append it to a std::string.
  const char* what() const noexcept override { return text(code_); }

 private:
  static const char* text(int code) noexcept {
    switch (code) {
      case 1: return "broken promise";
      case 2: return "reduction failed";
      case 3: return "no state";
      default: return "unknown future error";
    }
  }
  int code_;
};

namespace detail {

template <typename R>
class shared_base {
 public:
  using value_type = std::conditional_t<std::is_void<R>::value, bool, R>;

  virtual ~shared_base() = default;

  template <typename... V>
  void set_value(V&&... value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return;
    if constexpr (!std::is_void<R>::value) result_.emplace(std::forward<V>(value)...);
    ready_.store(true, std::memory_order_release);
  }
  void set_exception(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return;
    exception_ = std::move(e);
    ready_.store(true, std::memory_order_release);
  }

  bool is_ready() const { return ready_.load(std::memory_order_acquire); }

  // Empty while not ready; rethrows a stored exception.
  std::optional<value_type> get_try() const {
    if (!is_ready()) return std::nullopt;
    if (exception_) std::rethrow_exception(exception_);
    if constexpr (std::is_void<R>::value) {
      return true;
    } else {
      return *result_;
    }
  }

  std::atomic<uint64_t> promises{1};

 private:
  std::conditional_t<std::is_void<R>::value, bool, std::optional<R>> result_{};
  std::exception_ptr exception_;
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
};

// The runnable side a packaged task reaches, whatever the result type.
template <typename... Args>
class runnable {
 public:
  virtual ~runnable() = default;
  virtual void run(Args... args) = 0;
  virtual void abandon() = 0;
};

template <typename Signature>
class shared;

template <typename R, typename... Args>
class shared<R(Args...)> : public shared_base<R>, public runnable<Args...> {
 public:
  explicit shared(task<R(Args...)> work) : work_(std::move(work)) {}

  void run(Args... args) override {
    task<R(Args...)> work;
    {
      std::lock_guard<std::mutex> lock(taskMutex_);
      work = std::move(work_);  // empties the stored task: a second call does nothing
    }
    if (!work) return;
    try {
      if constexpr (std::is_void<R>::value) {
        work(std::forward<Args>(args)...);
        this->set_value();
      } else {
        this->set_value(work(std::forward<Args>(args)...));
      }
    } catch (...) {
      this->set_exception(std::current_exception());
    }
  }

  void abandon() override {
    if (this->promises.fetch_sub(1) != 1) return;
    bool neverRan;
    {
      std::lock_guard<std::mutex> lock(taskMutex_);
      neverRan = static_cast<bool>(work_);
      work_ = nullptr;
    }
    if (neverRan) this->set_exception(std::make_exception_ptr(future_error(1)));
  }

 private:
  std::mutex taskMutex_;
  task<R(Args...)> work_;
};

}  // namespace detail

template <typename R>
class future {
 public:
  using value_type = typename detail::shared_base<R>::value_type;

  future() = default;
  explicit future(std::shared_ptr<detail::shared_base<R>> state) : state_(std::move(state)) {}

  // True when the future has a shared state.
  bool valid() const { return static_cast<bool>(state_); }
  bool is_ready() const { return state_ && state_->is_ready(); }
  // Empty while not ready (false for void); rethrows a stored exception.
  // A future without a state throws future_error 3.
  std::optional<value_type> get_try() const {
    if (!state_) throw future_error(3);
    return state_->get_try();
  }

 private:
  std::shared_ptr<detail::shared_base<R>> state_;
};

template <typename... Args>
class packaged_task {
 public:
  packaged_task() = default;
  explicit packaged_task(std::weak_ptr<detail::runnable<Args...>> state)
      : state_(std::move(state)) {}
  packaged_task(packaged_task&&) noexcept = default;
  packaged_task& operator=(packaged_task&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  packaged_task(const packaged_task&) = delete;
  packaged_task& operator=(const packaged_task&) = delete;
  ~packaged_task() { release(); }

  void operator()(Args... args) {
    if (auto state = state_.lock()) state->run(std::forward<Args>(args)...);
  }

 private:
  void release() {
    if (auto state = state_.lock()) state->abandon();
    state_.reset();
  }
  std::weak_ptr<detail::runnable<Args...>> state_;
};

// A shared state for `f`: the packaged task that runs it and the future of its result.
template <typename Executor, typename F>
auto package(const Executor&, F&& f) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto state = std::make_shared<detail::shared<R()>>(task<R()>(std::forward<F>(f)));
  std::weak_ptr<detail::runnable<>> weak = state;
  return std::make_pair(packaged_task<>(std::move(weak)),
                        future<R>(std::shared_ptr<detail::shared_base<R>>(std::move(state))));
}

// Runs `f` on `executor`; the future of its result.
template <typename Executor, typename F>
auto async(const Executor& executor, F&& f) {
  auto [work, result] = package(executor, std::forward<F>(f));
  executor(task<void()>(std::move(work)));
  return std::move(result);
}

// A future ready with `value` before it is returned.
template <typename T, typename Executor>
future<std::decay_t<T>> make_ready_future(T&& value, const Executor&) {
  using R = std::decay_t<T>;
  auto state = std::make_shared<detail::shared<R()>>(task<R()>());
  state->set_value(std::forward<T>(value));
  return future<R>(std::shared_ptr<detail::shared_base<R>>(std::move(state)));
}

}  // namespace v1
}  // namespace tenra
