// Errors are values: an `error` is empty on success, or holds a text, an optional system code and an
// optional wrapped cause. Sentinel errors are recognised by identity (`is`), also through wrapping.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

// Reading the value of a failed result is a fault of the caller, never an outcome to go on with: it
// would be a value nobody produced. The process ends at once with the error's text on standard error
// rather than answer from it.
[[noreturn]] inline void readOfFailedResult(const error& err) noexcept {
  std::fprintf(stderr, "value read from a failed result: %s\n", err.text().c_str());
  std::fflush(stderr);
  std::abort();
}

// A value or an error, never both: after a failure there is no value to read (`value`, `*` and `->`
// end the process, see readOfFailedResult). A result made from an empty error is a failure too, so
// that `ok()` is true exactly when a value is there.
template <class T>
class [[nodiscard]] result {
 public:
  result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  result(error err) : err_(err ? std::move(err) : error("no value")) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  const error& err() const { return err_; }
  T& value() { return checked(); }
  const T& value() const { return checked(); }
  T& operator*() { return checked(); }
  const T& operator*() const { return checked(); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

 private:
  T& checked() {
    if (!value_) readOfFailedResult(err_);
    return *value_;
  }
  const T& checked() const {
    if (!value_) readOfFailedResult(err_);
    return *value_;
  }

  std::optional<T> value_;
  error err_;
};

}  // namespace haldo
