/*
 * Keeps credentials in a map and lets a test make reads, writes or removals fail. One mutex guards
 * the map, the failure messages and the counters, and each method holds it for its whole body, so
 * threads can share a store. The calls of the store interface check their failure message before
 * they touch the map, while item and put ignore those messages and leave the counters alone.
 */
#include "platform/credential_store_double.hpp"

namespace vantrel::platform {

using base::fail;

base::Result<std::optional<StoredCredential>> MemoryCredentialStore::read(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (read_failure_) return fail(*read_failure_);
  auto found = items_.find(target);
  // A missing target is a success that holds an empty optional, so callers can tell it from a
  // failed read.
  if (found == items_.end()) return std::optional<StoredCredential>();
  return std::optional<StoredCredential>(found->second);
}

base::Status MemoryCredentialStore::write(const std::string& target, const StoredCredential& credential) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so writes() includes attempts that failed and left the item
  // as it was.
  ++writes_;
  if (write_failure_) return fail(*write_failure_);
  items_[target] = credential;
  return {};
}

base::Status MemoryCredentialStore::remove(const std::string& target) {
  std::lock_guard lock(mutex_);
  ++removes_;
  if (remove_failure_) return fail(*remove_failure_);
  // Erasing an absent key does nothing, so removing the same target twice succeeds and counts two.
  items_.erase(target);
  return {};
}

void MemoryCredentialStore::fail_reads(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(message);
}

void MemoryCredentialStore::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(message);
}

void MemoryCredentialStore::fail_removes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  remove_failure_ = std::move(message);
}

std::optional<StoredCredential> MemoryCredentialStore::item(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(target);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

void MemoryCredentialStore::put(const std::string& target, StoredCredential credential) {
  std::lock_guard lock(mutex_);
  items_[target] = std::move(credential);
}

int MemoryCredentialStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int MemoryCredentialStore::removes() const {
  std::lock_guard lock(mutex_);
  return removes_;
}

}  // namespace vantrel::platform
