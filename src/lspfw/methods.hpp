// The table of protocol methods the framework routes: the standard requests and notifications an
// editor may send, plus the two the framework handles itself ($/cancelRequest and exit).
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quilm::lspfw {

enum class MethodKind { Request, Notification };

struct MethodInfo {
  std::string_view name;
  MethodKind kind;
};

std::span<const MethodInfo> standard_methods();
std::optional<MethodKind> standard_method_kind(std::string_view name);

}  // namespace quilm::lspfw
