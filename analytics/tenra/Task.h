/*
 * Erases a callable's type by pairing raw storage with a pointer to a static table of functions
 * made for that type. The constructor fills the storage and picks the table; calls, moves and
 * destruction then go through the table. A null table pointer is what marks a task as empty, and
 * the storage is not read in that state.
 */
#pragma once
// tenra::task<R(Args...)>: a move-only, type-erased callable. Small callables
// are kept in place, larger ones on the heap. Calling an empty task throws
// std::bad_function_call.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace tenra {
inline namespace v1 {

template <typename Signature>
class task;

template <typename R, typename... Args>
class task<R(Args...)> {
  static constexpr size_t kInPlace = 6 * sizeof(void*);

  // A callable whose move may throw goes on the heap whatever its size, because moving a task is
  // noexcept: there only the pointer changes hands and the callable itself is not moved.
  template <typename F>
  static constexpr bool fitsInPlace = sizeof(F) <= kInPlace &&
                                      alignof(F) <= alignof(std::max_align_t) &&
                                      std::is_nothrow_move_constructible<F>::value;

  struct Operations {
    R (*invoke)(void* self, Args&&... args);
    void (*moveTo)(void* from, void* to) noexcept;  // in place only
    void (*destroy)(void* self) noexcept;
    bool inPlace;
  };

  template <typename F>
  static const Operations* operationsFor() {
    if constexpr (fitsInPlace<F>) {
      static const Operations ops{
          [](void* self, Args&&... args) -> R {
            return std::invoke(*static_cast<F*>(self), std::forward<Args>(args)...);
          },
          [](void* from, void* to) noexcept {
            new (to) F(std::move(*static_cast<F*>(from)));
            static_cast<F*>(from)->~F();
          },
          [](void* self) noexcept { static_cast<F*>(self)->~F(); },
          true};
      return &ops;
    } else {
      static const Operations ops{
          [](void* self, Args&&... args) -> R {
            return std::invoke(**static_cast<F**>(self), std::forward<Args>(args)...);
          },
          nullptr, [](void* self) noexcept { delete *static_cast<F**>(self); }, false};
      return &ops;
    }
  }

 public:
  task() noexcept = default;
  task(std::nullptr_t) noexcept {}

  // The is_same test keeps a task of the same type out of this template, so moving one uses the
  // move constructor instead of wrapping a task in a task.
  template <typename F, typename D = std::decay_t<F>,
            typename = std::enable_if_t<!std::is_same<D, task>::value &&
                                        std::is_invocable_r<R, D&, Args...>::value>>
  task(F&& f) {  // NOLINT: converts like std::function
    if constexpr (fitsInPlace<D>) {
      new (&storage_) D(std::forward<F>(f));
    } else {
      *reinterpret_cast<D**>(&storage_) = new D(std::forward<F>(f));
    }
    ops_ = operationsFor<D>();
  }

  task(task&& other) noexcept { take(other); }
  task& operator=(task&& other) noexcept {
    // Without this test, a self-move would destroy the callable in reset() and leave the task
    // empty.
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  task(const task&) = delete;
  task& operator=(const task&) = delete;
  ~task() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  R operator()(Args... args) {
    if (!ops_) throw std::bad_function_call();
    return ops_->invoke(&storage_, std::forward<Args>(args)...);
  }

 private:
  void reset() noexcept {
    if (ops_) {
      ops_->destroy(&storage_);
      ops_ = nullptr;
    }
  }
  // Needs this task to be empty, as after construction or reset(); a callable still held would be
  // overwritten without being destroyed.
  void take(task& other) noexcept {
    if (!other.ops_) return;
    if (other.ops_->inPlace) {
      other.ops_->moveTo(&other.storage_, &storage_);
    } else {
      *reinterpret_cast<void**>(&storage_) = *reinterpret_cast<void**>(&other.storage_);
    }
    ops_ = other.ops_;
    // Cleared without calling destroy: moveTo has already ended the in-place source, and a heap
    // callable now belongs to this task, so destroying it here would end it twice.
    other.ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char storage_[kInPlace];
  const Operations* ops_ = nullptr;
};

}  // namespace v1
}  // namespace tenra
