// One record kept in memory and in its file: loaded once, read by copy, and changed only through
// update(), which applies the change and saves the result. The saving rule lives here alone.
//
// Locks: dataMu guards the record and the loaded flag; saveMu orders the saves. update() takes
// saveMu first and dataMu inside it, and nothing takes them the other way round, so the two can never
// deadlock. Two saves at once would race for the same temporary and target names (on Windows the
// loser's replace falls back to removing the target first, leaving a moment with no file at all);
// serialised, saves also reach the file in the order their changes reached memory, so the file never
// ends up older than memory.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "base/error.h"

namespace haldo {

template <class T>
class savedRecord {
 public:
  using loadFn = std::function<result<T>()>;
  using saveFn = std::function<error(const T&)>;

  savedRecord(loadFn load, saveFn save) : load_(std::move(load)), save_(std::move(save)) {}

  // Loads the record unless it is loaded already. dataMu is held across the whole load, so concurrent
  // first callers wait and one of them loads. A failed load is tried again by the next call.
  error ensure() {
    std::lock_guard lock(dataMu_);
    return loadLocked();
  }

  bool loaded() {
    std::lock_guard lock(dataMu_);
    return loaded_;
  }

  // A copy of the record, loading it first: one taking of dataMu for both.
  result<T> get() {
    std::lock_guard lock(dataMu_);
    if (auto err = loadLocked()) return err;
    return record_;
  }

  // Loads the record, applies `change` to it and saves the result; returns the record as saved, or the
  // load's or the save's error (and then no record). A failed save keeps the change in memory: the
  // file keeps its old content until a later save succeeds.
  template <class Change>
  result<T> update(Change&& change) {
    if (auto err = ensure()) return err;
    std::lock_guard saveLock(saveMu_);
    T copy;
    {
      std::lock_guard lock(dataMu_);
      change(record_);
      copy = record_;
    }
    if (error err = save_(copy)) return err;
    return copy;
  }

 private:
  // Called with dataMu held.
  error loadLocked() {
    if (loaded_) return {};
    result<T> loaded = load_();
    if (!loaded.ok()) return loaded.err();
    record_ = std::move(*loaded);
    loaded_ = true;
    return {};
  }

  loadFn load_;
  saveFn save_;
  std::mutex saveMu_;  // taken before dataMu_, never after it
  std::mutex dataMu_;
  T record_{};
  bool loaded_ = false;
};

}  // namespace haldo
