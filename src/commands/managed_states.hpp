#pragma once
// The shared objects that commands receive by type (the audio state, the
// account, the updates), each registered once at start-up.
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace vantrel::commands {

class ManagedStates {
 public:
  // Registers `state` as the one T; false when a T is registered already.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The registered T, or null.
  template <typename T>
  std::shared_ptr<T> find() const {
    const auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vantrel::commands
