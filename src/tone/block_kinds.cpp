/*
 * Finds the position of a kind, parameter, choice or option by its name, with one shared scan that
 * differs only in the field it compares.
 */
#include "tone/block_kinds.hpp"

namespace vantrel::tone {

namespace {

// Linear scan in order, first exact match: names repeat across kinds, never within one.
template <typename Row, typename Key>
std::optional<std::size_t> position_of(std::span<const Row> rows, std::string_view name, Key key) noexcept {
  // An empty table, such as the cabinet's parameters, skips the loop and gives no position.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (key(rows[i]) == name) return i;
  }
  return std::nullopt;
}

}  // namespace

BlockKind block_kind_of(std::string_view name) noexcept {
  auto found =
      position_of(std::span<const KindDef>(BLOCK_KINDS), name, [](const KindDef& k) { return k.name; });
  // The row index is itself the kind: "amp" is found at 3, which is kinds::amp. The cast loses
  // nothing while the table has fewer than 256 rows, and 255 must stay unused by a row.
  return found ? static_cast<BlockKind>(*found) : NO_BLOCK_KIND;
}

std::optional<std::size_t> find_param(const KindDef& kind, std::string_view name) noexcept {
  return position_of(kind.params, name, [](const ParamDef& p) { return p.name; });
}

std::optional<std::size_t> find_choice(const KindDef& kind, std::string_view name) noexcept {
  return position_of(kind.choices, name, [](const ChoiceDef& c) { return c.name; });
}

std::optional<std::size_t> find_option(const ChoiceDef& choice, std::string_view value) noexcept {
  return position_of(choice.options, value, [](const OptionDef& o) { return o.value; });
}

}  // namespace vantrel::tone
