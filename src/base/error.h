// Errors are values: an `error` is empty on success, or holds a text, an optional system code and an
// optional wrapped cause. Sentinel errors are recognised by identity (`is`), also through wrapping.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace haldo {

class [[nodiscard]] error {
 public:
  error() = default;  // success
  explicit error(std::string text, int systemCode = 0)
      : data_(std::make_shared<const data>(data{std::move(text), systemCode, nullptr})) {}

  // A new error whose text is `prefix` followed by the cause's text; the cause stays recognisable.
  static error wrap(std::string prefix, const error& cause) {
    error e;
    e.data_ = std::make_shared<const data>(data{std::move(prefix) + cause.text(), cause.systemCode(), cause.data_});
    return e;
  }

  // A new error with a text of its own that keeps `cause` recognisable (`is`) behind it.
  static error withCause(std::string text, const error& cause) {
    error e;
    e.data_ = std::make_shared<const data>(data{std::move(text), cause.systemCode(), cause.data_});
    return e;
  }

  // True when this holds an error (reads like Go's `err != nil`).
  explicit operator bool() const { return data_ != nullptr; }
  bool failed() const { return data_ != nullptr; }

  const std::string& text() const {
    static const std::string empty;
    return data_ ? data_->text : empty;
  }
  // errno on POSIX, GetLastError()/WSA code on Windows; 0 when the error did not come from the system.
  int systemCode() const { return data_ ? data_->systemCode : 0; }
  // The wrapped cause; an empty error when there is none.
  error cause() const {
    error e;
    if (data_) e.data_ = data_->cause;
    return e;
  }

  // Identity test through the chain of causes.
  bool is(const error& sentinel) const {
    if (!sentinel.data_) return !data_;
    for (const data* d = data_.get(); d; d = d->cause.get())
      if (d == sentinel.data_.get()) return true;
    return false;
  }

 private:
  struct data {
    std::string text;
    int systemCode;
    std::shared_ptr<const data> cause;
  };
  std::shared_ptr<const data> data_;
};

// A value or an error.
template <class T>
class [[nodiscard]] result {
 public:
  result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  result(error err) : err_(std::move(err)) {}     // NOLINT
  result(T value, error err) : value_(std::move(value)), err_(std::move(err)) {}

  bool ok() const { return !err_; }
  const error& err() const { return err_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_{};
  error err_;
};

}  // namespace haldo
