#include "platform/folder_seams.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace haldo::platform {

namespace {

std::atomic<bool> hookSet{false};
std::mutex hookMu;
std::shared_ptr<const folderOpenHook> hookNow;
std::atomic<entryRecordHook> recordHook{nullptr};

}  // namespace

void setFolderOpenHook(folderOpenHook hook) {
  std::lock_guard lock(hookMu);
  hookNow = hook ? std::make_shared<const folderOpenHook>(std::move(hook)) : nullptr;
  hookSet.store(hookNow != nullptr);
}

void beforeFolderOpen(std::string_view path) {
  if (!hookSet.load(std::memory_order_relaxed)) return;
  std::shared_ptr<const folderOpenHook> hook;
  {
    std::lock_guard lock(hookMu);
    hook = hookNow;
  }
  if (hook) (*hook)(path);
}

void setEntryRecordHook(entryRecordHook hook) { recordHook.store(hook); }

entryRecordHook currentEntryRecordHook() { return recordHook.load(); }

}  // namespace haldo::platform
