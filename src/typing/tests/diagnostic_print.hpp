// Readable diagnostics in test failures: message, range, severity, code and the payload's variant.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "typing/diagnostic.hpp"

namespace quilm::typing {

inline void PrintTo(const Diagnostic& d, std::ostream* out) {
  *out << "{" << testing::PrintToString(d.message) << " bytes " << d.range.start << "-"
       << d.range.end << " severity " << static_cast<int>(d.severity) << " code " << static_cast<int>(d.code);
  if (d.data) *out << " data #" << d.data->index();
  *out << "}";
}

}  // namespace quilm::typing
