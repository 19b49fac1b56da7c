#include "checks/scope_maps.hpp"

namespace quilm::db {

namespace {

std::string_view first_part(std::string_view key) { return key.substr(0, key.find('.')); }

std::string_view last_part(std::string_view key) {
  std::size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

const std::vector<std::uint32_t>* candidates(const TextIndex<std::vector<std::uint32_t>>& index,
                                             std::string_view part) {
  auto it = index.find(part);
  return it == index.end() ? nullptr : &it->second;
}

bool ends_with_column(std::string_view key, std::string_view name) {
  return key.size() > name.size() && key.ends_with(name) &&
         key[key.size() - name.size() - 1] == '.';
}

bool starts_with_relation(std::string_view key, std::string_view relation) {
  return key.size() > relation.size() && key.starts_with(relation) && key[relation.size()] == '.';
}

}  // namespace

void ColumnMap::index_key(std::string_view key) {
  auto position = static_cast<std::uint32_t>(map_.size() - 1);
  by_first_part_[std::string(first_part(key))].push_back(position);
  by_last_part_[std::string(last_part(key))].push_back(position);
}

const ColumnMap::Entry* ColumnMap::first_with_column(std::string_view name) const {
  const auto* positions = candidates(by_last_part_, last_part(name));
  if (!positions) return nullptr;
  for (std::uint32_t p : *positions) {
    if (ends_with_column(map_.at(p).first, name)) return &map_.at(p);
  }
  return nullptr;
}

const ColumnMap::Entry* ColumnMap::first_ending_with(std::string_view suffix) const {
  const auto* positions = candidates(by_last_part_, last_part(suffix));
  if (!positions) return nullptr;
  for (std::uint32_t p : *positions) {
    if (map_.at(p).first.ends_with(suffix)) return &map_.at(p);
  }
  return nullptr;
}

std::vector<const ColumnMap::Entry*> ColumnMap::with_relation(std::string_view relation) const {
  std::vector<const Entry*> out;
  const auto* positions = candidates(by_first_part_, first_part(relation));
  if (!positions) return out;
  for (std::uint32_t p : *positions) {
    if (starts_with_relation(map_.at(p).first, relation)) out.push_back(&map_.at(p));
  }
  return out;
}

bool ColumnMap::has_relation(std::string_view relation) const {
  const auto* positions = candidates(by_first_part_, first_part(relation));
  if (!positions) return false;
  for (std::uint32_t p : *positions) {
    if (starts_with_relation(map_.at(p).first, relation)) return true;
  }
  return false;
}

}  // namespace quilm::db
